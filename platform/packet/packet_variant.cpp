#include "platform/packet/packet_variant.h"

#include "platform/packet/codec.h"

#include <cstring>
#include <new>

namespace oriel::packet {

namespace {

// The byte array a VARIANT holds directly or through one reference; nullptr
// for anything else (left to the general path and its messages).
SAFEARRAY* byteArrayOf(const VARIANT& value) {
    const VARIANT& v = value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal ? *value.pvarVal : value;
    if (v.vt == (VT_ARRAY | VT_UI1)) return v.parray;
    if (v.vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v.pparray) return *v.pparray;
    return nullptr;
}

}  // namespace

// The XML goes straight into the array: packets run to tens of megabytes, and
// every extra copy of them costs as much as writing them.
Variant ToVariant(const Packet& packet) { return XmlVariant(encodeXml(packet)); }

Variant XmlVariant(std::string_view xml) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(xml.size()));
    if (!array) throw std::bad_alloc();
    if (!xml.empty()) std::memcpy(array->pvData, xml.data(), xml.size());
    Variant out;
    out.vt = VT_ARRAY | VT_UI1;
    out.parray = array;
    return out;
}

Packet FromVariant(const VARIANT& value) {
    if (SAFEARRAY* array = byteArrayOf(value); array && SafeArrayGetDim(array) == 1) {
        VARTYPE element = VT_EMPTY;
        if (SUCCEEDED(SafeArrayGetVartype(array, &element)) && element == VT_UI1)
            return decodeXml(std::string_view(static_cast<const char*>(array->pvData), SafeArrayElementCount(array)));
    }
    Variant v;
    if (FAILED(VariantCopyInd(&v, &value)))
        throw PacketError("a data packet travels as a byte array, not as " + VarTypeName(value.vt));
    if (v.vt != (VT_ARRAY | VT_UI1))
        throw PacketError("a data packet travels as a byte array, not as " + VarTypeName(v.vt));
    return fromBytes(v.toBytes());
}

}  // namespace oriel::packet
