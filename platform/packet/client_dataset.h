// The client dataset (`cdsTmp`, `cdsTemp`): holds a data packet or a change
// packet in memory and walks it; edits, inserts and deletes on a data packet
// are logged and come out as a change packet (delta()).
//
// A loaded change packet is walked record by record exactly as it travels: a
// modified row is two records, the old values (update status unmodified)
// followed by the new values (status modified) in which a field that did not
// change reads as null. On that second record oldValue() gives the old value,
// newValue() the new one, isChanged() whether the field changed (also to
// null), curValue() the value after the change. The nested rows of a
// modified pair are seen from both of its records. A change packet cannot be
// edited, except that update events may correct new values (setNewValue).
//
//   ClientDataSet cds("cdsTmp");
//   cds.load(packet);
//   for (cds.first(); !cds.eof(); cds.next())
//       if (cds.updateStatus() == UpdateStatus::Inserted) use(cds.fieldByName("ID").asInteger());
#pragma once

#include "platform/automation/errors.h"
#include "platform/packet/packet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::packet {

class DataSetError : public oriel::Error {
public:
    using oriel::Error::Error;
};

enum class UpdateStatus { Unmodified, Modified, Inserted, Deleted };

class ClientDataSet;
namespace detail {
struct Level;
struct Record;
}  // namespace detail

// A field of the dataset, read at the current record (in Edit and Insert
// state: the record being edited).
class DataField {
public:
    const std::string& name() const { return definition().name; }
    const Field& definition() const;
    FieldType dataType() const { return definition().type; }

    bool isNull() const;
    Value value() const;
    std::string asString() const;
    std::int32_t asInteger() const;
    std::int64_t asLargeInt() const;
    double asFloat() const;
    OleDate asDateTime() const;
    bool asBoolean() const;

    Value oldValue() const;
    Value newValue() const;
    Value curValue() const;
    bool isChanged() const;

    // Edit or Insert state only; the value is converted to the field's type.
    void setValue(const Value& value);
    void clear() { setValue(Value()); }
    // On a change packet's inserted or modified record (update events).
    void setNewValue(const Value& value);

    // The dataset of a nested field, following the current record.
    ClientDataSet& nestedDataSet() const;

private:
    friend class ClientDataSet;
    DataField(ClientDataSet* owner, std::size_t index) : owner_(owner), index_(index) {}
    ClientDataSet* owner_;
    std::size_t index_;
};

class ClientDataSet {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit ClientDataSet(std::string name = "ClientDataSet");
    ~ClientDataSet();
    ClientDataSet(const ClientDataSet&) = delete;
    ClientDataSet& operator=(const ClientDataSet&) = delete;

    const std::string& name() const { return name_; }

    // Loads and opens on the first record. A packet whose rows carry a
    // RowState (or DATASET_DELTA="1") is read as a change packet.
    void load(Packet packet);
    void loadXml(std::string_view xml);
    void loadBytes(const Bytes& bytes);
    void close();
    bool active() const { return state_ != State::Inactive; }
    State state() const { return state_; }
    bool isChangePacket() const;

    const std::vector<Field>& fields() const;
    std::size_t fieldCount() const { return fields().size(); }
    DataField& field(std::size_t index);

    void first();
    void next();
    void prior();
    void last();
    bool eof() const;
    bool bof() const;
    bool isEmpty() const;
    int recordCount() const;
    // 1-based position among the visible records, 0 when empty.
    int recNo() const;

    UpdateStatus updateStatus() const;
    // The record's RowState: tells the old values of a modified pair
    // (Original) from a row whose nested rows alone changed (DetailUpdates),
    // which both read as unmodified.
    RowState rowState() const;

    // Letters compared without regard to case. DataSetError
    // "<name>: Field 'X' not found".
    DataField& fieldByName(std::string_view name);
    DataField* findField(std::string_view name);

    // Editing a data packet. Moving the cursor posts a pending edit.
    void edit();
    void insert();  // before the current record
    void append();  // after the last record
    void post();
    void cancel();
    void deleteRecord();

    // Changes since loading (or the last mergeChangeLog), as a change packet:
    // in change order; a modified row as an Original/Modified pair whose
    // second row carries only the changed fields; an inserted row edited
    // later stays one insert; an inserted row deleted again is gone; a row
    // whose nested rows changed is a DetailUpdates row (or the modified pair)
    // with the nested changes inside; a deleted row carries its nested rows as
    // deleted rows.
    Packet delta() const;
    // Number of changed records delta() carries (top level).
    int changeCount() const;
    // Makes the changes part of the data: no change is pending afterwards.
    void mergeChangeLog();
    // The records as they now stand, as a data packet (a loaded change
    // packet comes back as it was loaded).
    Packet data() const;

private:
    friend class DataField;
    ClientDataSet(ClientDataSet* parent, std::size_t nestedOrdinal, std::string name);

    void openOn(const std::vector<Field>* fields);
    detail::Level* level() const;
    detail::Record* current() const;
    void sync() const;
    void requireActive() const;
    void requireData(const char* action) const;
    void postPending();
    void moveTo(std::size_t pos);
    std::size_t nextVisible(std::size_t from) const;  // first visible at or after `from`
    std::size_t priorVisible(std::size_t before) const;
    const Value& cell(std::size_t index) const;
    void recordChanged(detail::Record* rec);
    void detailsChanged(detail::Record* owner);
    detail::Record* detailOwner() const;  // the record whose nested rows children show
    void resetChildCursors();

    std::string name_;
    State state_ = State::Inactive;
    ClientDataSet* parent_ = nullptr;
    std::size_t nestedOrdinal_ = 0;
    // The root keeps the metadata and the records; a nested dataset points
    // into its parent's.
    std::shared_ptr<Packet> meta_;  // fields and params, no rows
    std::unique_ptr<detail::Level> root_;
    const std::vector<Field>* fields_ = nullptr;
    bool changePacket_ = false;

    // Cursor. A nested dataset notices when its parent moved (sync()).
    mutable detail::Record* seenParent_ = nullptr;
    mutable std::size_t pos_ = 0;
    mutable bool eof_ = true;
    mutable bool bof_ = true;

    std::vector<Value> buffer_;  // Edit / Insert
    std::size_t insertAt_ = 0;

    std::vector<DataField> dataFields_;
    std::vector<std::unique_ptr<ClientDataSet>> nested_;  // one per nested field
};

}  // namespace oriel::packet
