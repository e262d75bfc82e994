#include "platform/packet/packet_variant.h"

#include "platform/packet/codec.h"

namespace oriel::packet {

Variant ToVariant(const Packet& packet) { return Variant(toBytes(packet)); }

Packet FromVariant(const VARIANT& value) {
    Variant v;
    if (FAILED(VariantCopyInd(&v, &value)))
        throw PacketError("a data packet travels as a byte array, not as " + VarTypeName(value.vt));
    if (v.vt != (VT_ARRAY | VT_UI1))
        throw PacketError("a data packet travels as a byte array, not as " + VarTypeName(v.vt));
    return fromBytes(v.toBytes());
}

}  // namespace oriel::packet
