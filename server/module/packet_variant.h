// Data packets at the COM boundary: a VARIANT holding a byte array
// (VT_ARRAY | VT_UI1) of the packet's XML bytes.
#pragma once

#include "platform/automation/variant.h"
#include "platform/packet/packet.h"

namespace oriel {

Variant PacketToVariant(const packet::Packet& packet);
// PacketError for a VARIANT that is not a byte array or whose bytes are not a
// packet.
packet::Packet PacketFromVariant(const VARIANT& value);

}  // namespace oriel
