#include "platform/packet/packet.h"

#include <charconv>

namespace oriel::packet {

const std::string* Packet::param(std::string_view name) const {
    for (const auto& p : params)
        if (p.name == name) return &p.value;
    return nullptr;
}

void Packet::setParam(std::string name, std::string value) {
    for (auto& p : params)
        if (p.name == name) {
            p.value = std::move(value);
            return;
        }
    params.push_back({std::move(name), std::move(value)});
}

bool Packet::isDelta() const {
    if (const auto* d = param(kDeltaParam); d && *d == "1") return true;
    for (const auto& r : rows)
        if (r.state != RowState::Plain) return true;
    return false;
}

std::optional<std::size_t> findField(const std::vector<Field>& fields, std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (equalsIgnoreCase(fields[i].name, name)) return i;
    return std::nullopt;
}

std::vector<std::size_t> nestedFieldPositions(const std::vector<Field>& fields) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].isNested()) out.push_back(i);
    return out;
}

std::string fieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::Int16: return "i2";
        case FieldType::Int32: return "i4";
        case FieldType::Int64: return "i8";
        case FieldType::Double: return "r8";
        case FieldType::Money: return "r8/Money";
        case FieldType::Fixed: return "fixed";
        case FieldType::String: return "string";
        case FieldType::WideString: return "string.uni";
        case FieldType::Boolean: return "boolean";
        case FieldType::Date: return "date";
        case FieldType::Time: return "time";
        case FieldType::DateTime: return "dateTime";
        case FieldType::Binary: return "bin.hex/Binary";
        case FieldType::Memo: return "bin.hex/Text";
        case FieldType::Graphic: return "bin.hex/Graphics";
        case FieldType::Nested: return "nested";
    }
    return "?";
}

bool validRowState(int state) {
    switch (state) {
        case 0: case 1: case 2: case 4: case 8: case 64: return true;
        default: return false;
    }
}

std::vector<ChangeLogEntry> parseChangeLog(std::string_view text, std::size_t rowCount) {
    std::vector<int> numbers;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
            ++i;
            continue;
        }
        int n = 0;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), n);
        if (ec != std::errc() || n < 0 || (end != text.data() + text.size() && *end != ' ' && *end != '\t' &&
                                           *end != '\n' && *end != '\r'))
            throw PacketError("CHANGE_LOG holds '" + std::string(text) + "', not a list of numbers");
        numbers.push_back(n);
        i = static_cast<std::size_t>(end - text.data());
    }
    if (numbers.size() % 3 != 0)
        throw PacketError("CHANGE_LOG holds " + std::to_string(numbers.size()) + " numbers, not a list of triples");
    std::vector<ChangeLogEntry> out;
    out.reserve(numbers.size() / 3);
    for (std::size_t k = 0; k < numbers.size(); k += 3) {
        ChangeLogEntry e{numbers[k], numbers[k + 1], static_cast<RowState>(numbers[k + 2])};
        // An entry of zeros names nothing: Free Pascal leaves one for a
        // change that cancelled itself (a row inserted and deleted again).
        if (e.record == 0 && e.original == 0) continue;
        if (e.record < 1 || static_cast<std::size_t>(e.record) > rowCount ||
            static_cast<std::size_t>(e.original) > rowCount)
            throw PacketError("CHANGE_LOG names record " + std::to_string(e.record) + " (original " +
                              std::to_string(e.original) + ") but the packet has " + std::to_string(rowCount) +
                              " rows");
        if (!validRowState(numbers[k + 2]) || e.kind == RowState::Plain)
            throw PacketError("CHANGE_LOG names the unknown change kind " + std::to_string(numbers[k + 2]));
        out.push_back(e);
    }
    return out;
}

std::string formatChangeLog(const std::vector<ChangeLogEntry>& log) {
    std::string out;
    for (const auto& e : log) {
        if (!out.empty()) out += ' ';
        out += std::to_string(e.record) + ' ' + std::to_string(e.original) + ' ' +
               std::to_string(static_cast<int>(e.kind));
    }
    return out;
}

}  // namespace oriel::packet
