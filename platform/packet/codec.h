// The XML form of a packet (DATAPACKET Version="2.0", UTF-8); the layout and
// every choice it leaves open are in docs/packet-format.md.
#pragma once

#include "platform/packet/packet.h"

#include <memory>
#include <string>
#include <string_view>

namespace oriel::packet {

// Writes the packet; PacketError when a value does not fit its field (a text
// value in an i4 field, text that is not UTF-8 or holds a character XML
// cannot carry, ...). A string field's WIDTH is written raised to the byte
// length of its longest value when that is longer.
std::string encodeXml(const Packet& packet);
void encodeXml(const Packet& packet, std::string& out);  // appends

// Reads a packet; PacketError with a message naming what is wrong.
Packet decodeXml(std::string_view xml);

// A flat packet's XML written a row at a time, for a provider that reads its
// dataset straight into XML: the same text and the same PacketErrors as
// encodeXml of the packet those rows make (no params, plain rows). Fields are
// checked and written by the constructor, so a string field's width must
// already hold the longest value to come (encodeXml raises it itself); cells
// go in field order, nulls left out.
class XmlRowWriter {
public:
    XmlRowWriter(const std::vector<Field>& fields, std::string& out, std::size_t expectedRows);
    ~XmlRowWriter();
    XmlRowWriter(const XmlRowWriter&) = delete;
    XmlRowWriter& operator=(const XmlRowWriter&) = delete;

    void beginRow();
    void cell(std::size_t field, const Value& value);
    // A text value and a decimal's text, written without making a Value.
    void textCell(std::size_t field, std::string_view text);
    void decimalCell(std::size_t field, std::string_view text);
    void endRow();
    void finish();

private:
    void checkFits(std::size_t field, std::size_t bytes) const;
    struct State;
    std::string& out_;
    std::unique_ptr<State> state_;
};

// The byte form a packet travels in (the XML bytes).
Bytes toBytes(const Packet& packet);
Packet fromBytes(const Bytes& bytes);

}  // namespace oriel::packet
