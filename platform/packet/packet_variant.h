// A packet in a VARIANT: a byte array (VT_ARRAY | VT_UI1) of its XML bytes.
#pragma once

#include "platform/automation/variant.h"
#include "platform/packet/packet.h"

namespace oriel::packet {

Variant ToVariant(const Packet& packet);
// A packet already written as XML (Provider::getRecordsXml) in a VARIANT.
Variant XmlVariant(std::string_view xml);
// Follows VT_BYREF. PacketError for any other type than a byte array, or
// for bytes that are not a packet.
Packet FromVariant(const VARIANT& value);

}  // namespace oriel::packet
