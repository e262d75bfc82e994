// The provider (`dspTmp`, `dspMain`, ...): makes a data packet of all rows of
// its dataset (an open query or stored procedure) and applies change packets
// to the dataset's table with generated INSERT, UPDATE and DELETE statements.
//
// Packets: one field per column (or exactly the persistent fields, in their
// order), provider flags per field (default pfInUpdate | pfInWhere; a
// persistent field's own flags; overrides set with setFieldFlags), then one
// nested field per linked detail query, named after the query, holding the
// detail rows of each master row.
//
// Applying a change packet:
//   - the table is the one set with setTableName, else the first table after
//     FROM in the dataset's statement (a detail's from its own statement);
//   - INSERT writes the non-null fields with pfInUpdate; UPDATE writes the
//     changed fields with pfInUpdate; UPDATE and DELETE find the row by the
//     pfInWhere fields compared with their old values (a null or empty old
//     value as IS NULL; binary and memo fields are never compared). Flags are
//     the packet's, narrowed by what the provider knows of a field (persistent
//     fields, overrides): a client cannot widen them;
//   - every value is bound; table and column names are checked and quoted;
//   - an UPDATE or DELETE that finds no row fails the change with "Record not
//     found or changed by another user"; one whose condition matches several
//     rows changes none of them and fails with "Update affected more than 1
//     record.";
//   - nested changes follow their master row (deleted nested rows go first
//     when the master is deleted); a master that fails takes its nested
//     changes with it;
//   - a failed change is counted and returned with its message; the apply
//     stops once the count exceeds maxErrors (-1: never). When the connection
//     has no transaction open the provider runs one of its own and commits
//     only when the count stays within maxErrors (maxErrors 0: the first
//     error stops the apply and nothing remains). Inside the caller's
//     transaction it begins, commits and rolls back nothing;
//   - an exception escaping an event handler ends the apply: the provider's
//     own transaction is rolled back and the exception reaches the caller.
#pragma once

#include "platform/db/field_type.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/packet.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::db {
class Connection;
class Dataset;
class Query;
class Field;
}  // namespace oriel::db

namespace oriel::packet {

enum class UpdateKind { Modify, Insert, Delete };

// What the update-error handler wants done with the failed change.
enum class ErrorResponse {
    Skip,     // count it, return it with its error, go on (the default)
    Abort,    // count it and stop; the provider's own transaction is rolled back
    Merge,    // try once more, finding the row by its pfInKey fields only
    Correct,  // try once more with the new values the handler set (setNewValue)
    Ignore,   // not an error: neither counted nor returned
};

struct ApplyResult {
    int errorCount = 0;
    // The failed changes, shaped like the change packet with one more field
    // at each level, ERROR_MESSAGE (string), holding each failed row's error.
    Packet errors;
};

// The packet field for a column of an open dataset (type, width, default flags).
// A string's WIDTH counts UTF-8 bytes: a column (or persistent field)
// declared with n characters gets stringWidthFor(n), an unsized text 4000;
// the writer raises it further to the longest value a packet carries.
Field packetFieldFor(const db::Field& column);
// Bytes for n characters: 3n, room for n characters of the Basic
// Multilingual Plane (all Chinese text in use) in UTF-8.
int stringWidthFor(int characters);
// The dataset field type a packet field type stands for (i4 -> ftInteger,
// dateTime -> ftDateTime, nested -> ftDataSet, ...).
db::FieldType dbFieldTypeOf(FieldType type);

class Provider {
public:
    struct Events {
        std::function<void(Provider&)> beforeGetRecords;
        std::function<void(Provider&, const Packet& delta)> beforeApplyUpdates;
        // `delta` is positioned on the change (for a modification on its new
        // values, with old values at hand). Setting `applied` skips the
        // provider's own statement.
        std::function<void(const std::string& table, ClientDataSet& delta, UpdateKind kind, bool& applied)>
            beforeUpdateRecord;
        std::function<void(const std::string& table, ClientDataSet& delta, UpdateKind kind)> afterUpdateRecord;
        // Called for a change that failed; throwing ends the whole apply.
        std::function<ErrorResponse(const std::exception& error, ClientDataSet& delta, UpdateKind kind)>
            onUpdateError;
    };

    explicit Provider(std::string name);
    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    const std::string& name() const { return name_; }

    // The dataset (nullptr: none). Pointing at another dataset forgets the
    // flag overrides.
    void setDataSet(db::Dataset* dataset);
    db::Dataset* dataSet() const;

    // The fields the packet carries, in this order; empty: every column.
    void setPersistentFields(std::vector<Field> fields);
    // The table changes go to; empty: derived from the statement.
    void setTableName(std::string table);

    // Provider flags of a field for the packets made from now on (and as the
    // limit when applying). They last until clearFieldFlags() or another
    // dataset.
    void setFieldFlags(std::string_view field, int flags);
    void clearFieldFlags();
    // The flags the next packet gives the field.
    int fieldFlags(std::string_view field) const;

    // Links a detail query: before each master row is read, every parameter
    // of `detail` that names a master field takes that field's value. Its rows
    // go into the nested field named detail.name(). Returns the detail's
    // settings (persistent fields, table, flags, its own details).
    Provider& addDetail(db::Query& detail);

    // Opens the dataset if it is closed and returns up to maxRows rows (-1:
    // all) from the first, with metadata. DataSetError "<name>: Missing data
    // provider or data packet" without a dataset.
    Packet getRecords(int maxRows = -1);

    // encodeXml(getRecords(maxRows)), the same text and errors, without the
    // packet in between: cells go from the dataset's text into the XML.
    std::string getRecordsXml(int maxRows = -1);

    // Packet by packet, as a client fetches: up to `count` rows (-1: all
    // that are left) after those the previous calls returned, as long as
    // the dataset stays open on the same result. A call that returns fewer
    // rows than asked has reached the end: the next one starts again from
    // the first row. resetPaging() starts again at once.
    Packet getNextRecords(int count);
    void resetPaging() { pageSerial_ = 0; pagePosition_ = 0; }

    ApplyResult applyUpdates(const Packet& delta, int maxErrors);

    Events events;

private:
    struct Detail;
    class Resolver;
    friend class Resolver;

    // How one level of a packet is read: its fields (nested ones last), the
    // dataset column of each own field, and the plans of its details.
    struct Plan {
        std::vector<Field> fields;
        std::vector<int> columns;
        std::vector<Plan> details;
    };
    Plan plan(db::Dataset& ds);
    void readRows(db::Dataset& ds, const Plan& plan, int maxRows, std::vector<Row>& out, int start = 0);
    Packet readPacket(const int* position, int maxRows);
    bool applyAsBatch(db::Connection& connection, Packet& work);
    std::string tableName() const;
    Provider* detailFor(std::string_view nestedField) const;
    int limitFlags(std::string_view field, int packetFlags) const;
    [[noreturn]] void missingDataSet() const;

    std::string name_;
    db::Dataset* dataset_ = nullptr;
    std::vector<Field> persistent_;
    std::string table_;
    std::map<std::string, int> flagOverrides_;  // key: field name upper-cased
    std::vector<std::unique_ptr<Detail>> details_;
    std::uint64_t pageSerial_ = 0;  // the dataset's open the position belongs to
    int pagePosition_ = 0;          // rows already returned by getNextRecords
};

}  // namespace oriel::packet
