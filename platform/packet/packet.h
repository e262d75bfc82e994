// The data packet: what a provider produces from a dataset and a client
// dataset loads, and the change packet (delta) a client sends back. The XML
// form is in codec.h; docs/packet-format.md describes it.
#pragma once

#include "platform/automation/value.h"
#include "platform/text/ascii.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::packet {

// Any packet that cannot be read or written: broken XML, a field type the
// format does not know, a value that does not fit its field, ...
class PacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class FieldType {
    Int16,       // i2
    Int32,       // i4
    Int64,       // i8
    Double,      // r8
    Money,       // r8, SUBTYPE="Money"
    Fixed,       // fixed: scaled decimal, WIDTH digits, DECIMALS after the point
    String,      // string, WIDTH bytes
    WideString,  // string.uni
    Boolean,     // boolean
    Date,        // date
    Time,        // time
    DateTime,    // dateTime
    Binary,      // bin.hex, SUBTYPE="Binary"
    Memo,        // bin.hex, SUBTYPE="Text" (the value is text)
    Graphic,     // bin.hex, SUBTYPE="Graphics"
    Nested,      // nested dataset: its own fields, rows inside the parent row
};

// Provider flags of a field.
enum ProviderFlag : int {
    pfInUpdate = 1,  // written when a change is saved
    pfInWhere = 2,   // used to find the row of a change
    pfInKey = 4,
    pfHidden = 8,
};
inline constexpr int kDefaultProviderFlags = pfInUpdate | pfInWhere;

struct Field {
    std::string name;
    FieldType type = FieldType::String;
    int width = 0;     // string: bytes; fixed: total digits
    int decimals = 0;  // fixed only
    bool required = false;
    bool readOnly = false;
    int providerFlags = kDefaultProviderFlags;
    std::vector<Field> fields;  // nested only

    bool isNested() const { return type == FieldType::Nested; }
    friend bool operator==(const Field&, const Field&) = default;
};

// RowState of a ROW. A plain data packet has 0 everywhere.
enum class RowState : int {
    Plain = 0,
    Original = 1,        // old values of a modified row; the Modified row follows
    Deleted = 2,
    Inserted = 4,
    Modified = 8,        // new values: only changed fields carry a value
    DetailUpdates = 64,  // the row itself is unchanged, its nested rows carry changes
};

struct Row {
    RowState state = RowState::Plain;
    // One value per field of the dataset, in field order; a nested field's
    // slot stays null (its rows are in `details`).
    std::vector<Value> values;
    // Modified rows only: which fields carry a new value (a field may change
    // to null). Empty for every other row.
    std::vector<bool> changed;
    // One row list per nested field, in the order of the nested fields;
    // empty when the dataset has no nested field.
    std::vector<std::vector<Row>> details;

    friend bool operator==(const Row&, const Row&) = default;
};

// A packet-level attribute of PARAMS (CHANGE_LOG, DATASET_DELTA, LCID, ...).
struct Param {
    std::string name;
    std::string value;
    friend bool operator==(const Param&, const Param&) = default;
};

// One entry of the CHANGE_LOG param: 1-based positions of ROW elements of the
// top level; `original` is the Original row of a modification, else 0.
struct ChangeLogEntry {
    int record = 0;
    int original = 0;
    RowState kind = RowState::Plain;
    friend bool operator==(const ChangeLogEntry&, const ChangeLogEntry&) = default;
};

struct Packet {
    std::vector<Field> fields;
    std::vector<Param> params;
    std::vector<Row> rows;

    // A change packet: DATASET_DELTA="1", or a top-level row with a RowState.
    bool isDelta() const;
    const std::string* param(std::string_view name) const;
    void setParam(std::string name, std::string value);

    friend bool operator==(const Packet&, const Packet&) = default;
};

inline constexpr const char* kChangeLogParam = "CHANGE_LOG";
inline constexpr const char* kDeltaParam = "DATASET_DELTA";

// Index of a field by name, letters compared without regard to case.
std::optional<std::size_t> findField(const std::vector<Field>& fields, std::string_view name);
// Positions (within `fields`) of the nested fields, in order.
std::vector<std::size_t> nestedFieldPositions(const std::vector<Field>& fields);

// Name of a type as fieldtype (and SUBTYPE) write it, for messages.
std::string fieldTypeName(FieldType type);
bool validRowState(int state);
// "integer", "text", ... for messages.
std::string valueKindName(Value::Kind kind);

// Parses and checks a CHANGE_LOG text against the packet's top-level rows:
// numbers, in triples, naming existing rows. An entry "0 0 k" names nothing
// and is left out.
std::vector<ChangeLogEntry> parseChangeLog(std::string_view text, std::size_t rowCount);
std::string formatChangeLog(const std::vector<ChangeLogEntry>& log);

// Names and keywords of the format: ASCII letters without regard to case.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) { return text::EqualsIgnoringAsciiCase(a, b); }

}  // namespace oriel::packet
