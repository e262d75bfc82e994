// The XML form of a packet (DATAPACKET Version="2.0", UTF-8); the layout and
// every choice it leaves open are in docs/packet-format.md.
#pragma once

#include "platform/packet/packet.h"

#include <string>
#include <string_view>

namespace oriel::packet {

// Writes the packet; PacketError when a value does not fit its field (a text
// value in an i4 field, text that is not UTF-8 or holds a NUL, ...).
std::string encodeXml(const Packet& packet);
void encodeXml(const Packet& packet, std::string& out);  // appends

// Reads a packet; PacketError with a message naming what is wrong.
Packet decodeXml(std::string_view xml);

// The byte form a packet travels in (the XML bytes).
Bytes toBytes(const Packet& packet);
Packet fromBytes(const Bytes& bytes);

}  // namespace oriel::packet
