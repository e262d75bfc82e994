// The client dataset, loading and walking: a packet becomes records, the
// cursor moves over the visible ones and fields read the current record.
// Editing is in client_dataset_edit.cpp, the delta and merging in
// client_dataset_delta.cpp.
#include "platform/packet/client_dataset.h"

#include "platform/packet/client_dataset_records.h"
#include "platform/packet/codec.h"
#include "platform/packet/value_coerce.h"

#include <algorithm>

namespace oriel::packet {
namespace detail {

void buildLevel(Level& level, const std::vector<Field>& fields, std::vector<Row>& rows, bool changePacket) {
    const auto nested = nestedFieldPositions(fields);
    level.records.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Row& row = rows[r];
        if (row.values.size() != fields.size())
            throw PacketError("a row has " + std::to_string(row.values.size()) + " values for " +
                              std::to_string(fields.size()) + " fields");
        auto rec = std::make_unique<Record>();
        rec->state = changePacket ? row.state : RowState::Plain;
        if (changePacket && row.state == RowState::Modified) {
            if (r == 0 || rows[r - 1].state != RowState::Original)
                throw PacketError("a modified row (RowState 8) without its original row (RowState 1) before it");
            if (row.changed.size() != fields.size())
                throw PacketError("a modified row does not say which of its fields changed");
            rec->changed = std::move(row.changed);
        }
        if (changePacket && row.state == RowState::Original &&
            (r + 1 == rows.size() || rows[r + 1].state != RowState::Modified))
            throw PacketError("an original row (RowState 1) is not followed by its modified row (RowState 8)");
        rec->values = std::move(row.values);
        rec->details.resize(nested.size());
        if (!row.details.empty()) {
            if (row.details.size() != nested.size())
                throw PacketError("a row has " + std::to_string(row.details.size()) + " nested row lists for " +
                                  std::to_string(nested.size()) + " nested fields");
            for (std::size_t k = 0; k < nested.size(); ++k)
                buildLevel(rec->details[k], fields[nested[k]].fields, row.details[k], changePacket);
        }
        level.records.push_back(std::move(rec));
    }
}

}  // namespace detail

using detail::Level;
using detail::npos;
using detail::Record;
using detail::visible;

namespace {

const Value& nullValue() {
    static const Value v;
    return v;
}

}  // namespace

// ---- DataField -------------------------------------------------------------

const Field& DataField::definition() const { return (*owner_->fields_)[index_]; }

bool DataField::isNull() const { return owner_->cell(index_).isNull(); }
Value DataField::value() const { return owner_->cell(index_); }
std::string DataField::asString() const { return valueAsString(owner_->cell(index_)); }
std::int32_t DataField::asInteger() const { return valueAsInteger(owner_->cell(index_)); }
std::int64_t DataField::asLargeInt() const { return valueAsLargeInt(owner_->cell(index_)); }
double DataField::asFloat() const { return valueAsFloat(owner_->cell(index_)); }
OleDate DataField::asDateTime() const { return valueAsDateTime(owner_->cell(index_)); }
bool DataField::asBoolean() const { return valueAsBoolean(owner_->cell(index_)); }

Value DataField::oldValue() const {
    const Record* rec = owner_->current();
    if (!rec) return {};
    if (owner_->changePacket_) {
        if (rec->state == RowState::Modified) {
            // The Original row stands right before its Modified row.
            const auto& recs = owner_->level()->records;
            return recs[owner_->pos_ - 1]->values[index_];
        }
        if (rec->state == RowState::Inserted) return {};
        return rec->values[index_];
    }
    if (rec->state == RowState::Inserted) return {};
    if (rec->state == RowState::Modified) return rec->original[index_];
    return rec->values[index_];
}

bool DataField::isChanged() const {
    const Record* rec = owner_->current();
    if (!rec) return false;
    if (owner_->changePacket_) {
        if (rec->state == RowState::Modified) return rec->changed[index_];
        if (rec->state == RowState::Inserted) return !rec->values[index_].isNull();
        return false;
    }
    if (rec->state == RowState::Inserted || owner_->state_ == ClientDataSet::State::Insert)
        return !owner_->cell(index_).isNull();
    return owner_->cell(index_) != oldValue();
}

Value DataField::newValue() const {
    if (!isChanged()) return {};
    return owner_->cell(index_);
}

Value DataField::curValue() const {
    const Record* rec = owner_->current();
    if (owner_->changePacket_ && rec && rec->state == RowState::Modified && !rec->changed[index_])
        return oldValue();
    return owner_->cell(index_);
}

ClientDataSet& DataField::nestedDataSet() const {
    const Field& f = definition();
    if (!f.isNested()) throw DataSetError(owner_->name_ + ": Field '" + f.name + "' is not a nested dataset");
    const auto nested = nestedFieldPositions(*owner_->fields_);
    const auto k = static_cast<std::size_t>(std::find(nested.begin(), nested.end(), index_) - nested.begin());
    return *owner_->nested_[k];
}

// ---- ClientDataSet ---------------------------------------------------------

ClientDataSet::ClientDataSet(std::string name) : name_(std::move(name)) {}

ClientDataSet::ClientDataSet(ClientDataSet* parent, std::size_t nestedOrdinal, std::string name)
    : name_(std::move(name)), parent_(parent), nestedOrdinal_(nestedOrdinal) {}

ClientDataSet::~ClientDataSet() = default;

void ClientDataSet::load(Packet packet) {
    if (parent_) throw DataSetError(name_ + ": a nested dataset is loaded through its parent");
    close();
    const bool changePacket = packet.isDelta();
    auto meta = std::make_shared<Packet>();
    meta->fields = std::move(packet.fields);
    meta->params = std::move(packet.params);
    auto root = std::make_unique<Level>();
    buildLevel(*root, meta->fields, packet.rows, changePacket);
    meta_ = std::move(meta);
    root_ = std::move(root);
    changePacket_ = changePacket;
    openOn(&meta_->fields);
    first();
}

void ClientDataSet::loadXml(std::string_view xml) { load(decodeXml(xml)); }
void ClientDataSet::loadBytes(const Bytes& bytes) { load(fromBytes(bytes)); }

void ClientDataSet::openOn(const std::vector<Field>* fields) {
    fields_ = fields;
    state_ = State::Browse;
    dataFields_.clear();
    nested_.clear();
    for (std::size_t i = 0; i < fields->size(); ++i) {
        dataFields_.push_back(DataField(this, i));
        const Field& f = (*fields)[i];
        if (f.isNested()) {
            auto child = std::unique_ptr<ClientDataSet>(new ClientDataSet(this, nested_.size(), f.name));
            child->changePacket_ = changePacket_;
            child->openOn(&f.fields);
            nested_.push_back(std::move(child));
        }
    }
    seenParent_ = nullptr;
    pos_ = 0;
    eof_ = bof_ = true;
}

void ClientDataSet::close() {
    state_ = State::Inactive;
    nested_.clear();
    dataFields_.clear();
    root_.reset();
    meta_.reset();
    fields_ = nullptr;
    buffer_.clear();
    pos_ = 0;
    eof_ = bof_ = true;
}

bool ClientDataSet::isChangePacket() const { return changePacket_; }

const std::vector<Field>& ClientDataSet::fields() const {
    static const std::vector<Field> none;
    return fields_ ? *fields_ : none;
}

DataField& ClientDataSet::field(std::size_t index) {
    requireActive();
    if (index >= dataFields_.size()) throw DataSetError(name_ + ": List index out of bounds (" + std::to_string(index) + ")");
    return dataFields_[index];
}

void ClientDataSet::requireActive() const {
    if (state_ == State::Inactive) throw DataSetError(name_ + ": Cannot perform this operation on a closed dataset");
}

void ClientDataSet::requireData(const char* action) const {
    requireActive();
    if (changePacket_) throw DataSetError(name_ + ": a change packet cannot " + std::string(action) + " its records");
}

Record* ClientDataSet::detailOwner() const {
    if (state_ == State::Insert) return nullptr;
    Record* rec = current();
    // Both records of a modified pair show the nested rows the pair carries.
    if (rec && changePacket_ && rec->state == RowState::Modified && pos_ > 0) {
        const bool own = std::any_of(rec->details.begin(), rec->details.end(),
                                     [](const Level& l) { return !l.records.empty(); });
        if (!own) return level()->records[pos_ - 1].get();
    }
    return rec;
}

Level* ClientDataSet::level() const {
    if (!parent_) return root_.get();
    Record* owner = parent_->detailOwner();
    return owner ? &owner->details[nestedOrdinal_] : nullptr;
}

void ClientDataSet::sync() const {
    if (!parent_ || state_ == State::Inactive) return;
    Record* owner = parent_->detailOwner();
    if (owner == seenParent_) return;
    seenParent_ = owner;
    auto* self = const_cast<ClientDataSet*>(this);
    self->buffer_.clear();
    self->state_ = State::Browse;
    const std::size_t p = nextVisible(0);
    pos_ = p == npos ? 0 : p;
    bof_ = true;
    eof_ = p == npos;
}

Record* ClientDataSet::current() const {
    sync();
    Level* lvl = level();
    if (!lvl || pos_ >= lvl->records.size()) return nullptr;
    Record* rec = lvl->records[pos_].get();
    return visible(*rec) ? rec : nullptr;
}

std::size_t ClientDataSet::nextVisible(std::size_t from) const {
    Level* lvl = level();
    if (!lvl) return npos;
    for (std::size_t i = from; i < lvl->records.size(); ++i)
        if (visible(*lvl->records[i])) return i;
    return npos;
}

std::size_t ClientDataSet::priorVisible(std::size_t before) const {
    Level* lvl = level();
    if (!lvl) return npos;
    for (std::size_t i = std::min(before, lvl->records.size()); i-- > 0;)
        if (visible(*lvl->records[i])) return i;
    return npos;
}

void ClientDataSet::resetChildCursors() {
    for (auto& child : nested_) {
        child->seenParent_ = nullptr;
        child->sync();
        child->resetChildCursors();
    }
}

void ClientDataSet::postPending() {
    for (auto& child : nested_)
        if (child->state_ == State::Edit || child->state_ == State::Insert) child->post();
    if (state_ == State::Edit || state_ == State::Insert) post();
}

bool ClientDataSet::eof() const {
    sync();
    return eof_;
}

bool ClientDataSet::bof() const {
    sync();
    return bof_;
}

void ClientDataSet::first() {
    requireActive();
    postPending();
    sync();
    const std::size_t p = nextVisible(0);
    pos_ = p == npos ? 0 : p;
    bof_ = true;
    eof_ = p == npos;
}

void ClientDataSet::last() {
    requireActive();
    postPending();
    sync();
    Level* lvl = level();
    const std::size_t p = priorVisible(lvl ? lvl->records.size() : 0);
    pos_ = p == npos ? 0 : p;
    eof_ = true;
    bof_ = p == npos;
}

void ClientDataSet::next() {
    requireActive();
    postPending();
    sync();
    const std::size_t p = current() ? nextVisible(pos_ + 1) : npos;
    if (p == npos) {
        eof_ = true;
    } else {
        pos_ = p;
        bof_ = eof_ = false;
    }
}

void ClientDataSet::prior() {
    requireActive();
    postPending();
    sync();
    const std::size_t p = current() ? priorVisible(pos_) : npos;
    if (p == npos) {
        bof_ = true;
    } else {
        pos_ = p;
        bof_ = eof_ = false;
    }
}

bool ClientDataSet::isEmpty() const { return recordCount() == 0; }

int ClientDataSet::recordCount() const {
    requireActive();
    sync();
    Level* lvl = level();
    if (!lvl) return 0;
    return static_cast<int>(lvl->records.size() - lvl->deleted);
}

int ClientDataSet::recNo() const {
    if (!current()) return 0;
    int n = 0;
    Level* lvl = level();
    for (std::size_t i = 0; i <= pos_; ++i)
        if (visible(*lvl->records[i])) ++n;
    return n;
}

RowState ClientDataSet::rowState() const {
    requireActive();
    if (state_ == State::Insert) return RowState::Inserted;
    const Record* rec = current();
    if (!rec) return RowState::Plain;
    if (changePacket_) return rec->state;
    if (rec->state == RowState::Plain && rec->detailsChanged) return RowState::DetailUpdates;
    return rec->state;
}

UpdateStatus ClientDataSet::updateStatus() const {
    requireActive();
    const Record* rec = current();
    if (state_ == State::Insert) return UpdateStatus::Inserted;
    if (!rec) return UpdateStatus::Unmodified;
    switch (rec->state) {
        case RowState::Modified: return UpdateStatus::Modified;
        case RowState::Inserted: return UpdateStatus::Inserted;
        case RowState::Deleted: return UpdateStatus::Deleted;
        default: return UpdateStatus::Unmodified;
    }
}

DataField* ClientDataSet::findField(std::string_view name) {
    requireActive();
    const auto i = packet::findField(*fields_, name);
    return i ? &dataFields_[*i] : nullptr;
}

DataField& ClientDataSet::fieldByName(std::string_view name) {
    if (DataField* f = findField(name)) return *f;
    throw DataSetError(name_ + ": Field '" + std::string(name) + "' not found");
}

const Value& ClientDataSet::cell(std::size_t index) const {
    if (state_ == State::Edit || state_ == State::Insert) return buffer_[index];
    const Record* rec = current();
    return rec ? rec->values[index] : nullValue();
}

}  // namespace oriel::packet
