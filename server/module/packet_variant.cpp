#include "server/module/packet_variant.h"

#include "platform/packet/codec.h"

namespace oriel {

Variant PacketToVariant(const packet::Packet& packet) { return Variant(packet::toBytes(packet)); }

packet::Packet PacketFromVariant(const VARIANT& value) {
    Variant copy;
    VariantCopyInd(&copy, &value);
    if (copy.vt != (VT_ARRAY | VT_UI1)) {
        throw packet::PacketError("A data packet is expected (a byte array), not a value of type " + VarTypeName(copy.vt));
    }
    return packet::fromBytes(copy.toBytes());
}

}  // namespace oriel
