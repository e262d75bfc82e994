// The client dataset, editing: edit, insert, append, post, cancel and delete
// on a data packet, each change logged in change order for the delta; the
// update events' new values on a change packet.
#include "platform/packet/client_dataset.h"

#include "platform/packet/client_dataset_records.h"
#include "platform/packet/value_coerce.h"

#include <algorithm>

namespace oriel::packet {

using detail::Level;
using detail::npos;
using detail::Record;

void DataField::setValue(const Value& value) {
    ClientDataSet& ds = *owner_;
    ds.requireData("modify");
    if (ds.state_ != ClientDataSet::State::Edit && ds.state_ != ClientDataSet::State::Insert)
        throw DataSetError(ds.name_ + ": Dataset not in edit or insert mode");
    const Field& f = definition();
    if (f.isNested()) throw DataSetError(ds.name_ + ": Field '" + f.name + "' is a nested dataset");
    if (f.readOnly) throw DataSetError("Field '" + f.name + "' cannot be modified");
    ds.buffer_[index_] = coerceToField(f, value);
}

void DataField::setNewValue(const Value& value) {
    ClientDataSet& ds = *owner_;
    if (!ds.changePacket_) {
        setValue(value);
        return;
    }
    Record* rec = ds.current();
    const Field& f = definition();
    if (!rec || (rec->state != RowState::Modified && rec->state != RowState::Inserted) || f.isNested())
        throw DataSetError(ds.name_ + ": Field '" + f.name + "' of this record cannot take a new value");
    rec->values[index_] = coerceToField(f, value);
    if (rec->state == RowState::Modified) rec->changed[index_] = true;
}

void ClientDataSet::edit() {
    requireData("modify");
    if (state_ == State::Edit || state_ == State::Insert) return;
    if (parent_) parent_->postPending();
    Record* rec = current();
    if (!rec) {
        append();
        return;
    }
    buffer_ = rec->values;
    state_ = State::Edit;
}

void ClientDataSet::insert() {
    requireData("insert");
    postPending();
    if (parent_) {
        parent_->postPending();
        if (!parent_->detailOwner()) throw DataSetError(name_ + ": the master dataset has no current record");
    }
    Level* lvl = level();
    insertAt_ = current() ? pos_ : lvl->records.size();
    buffer_.assign(fields_->size(), Value());
    state_ = State::Insert;
}

void ClientDataSet::append() {
    insert();
    insertAt_ = level()->records.size();
}

void ClientDataSet::post() {
    requireActive();
    if (state_ != State::Edit && state_ != State::Insert) return;
    for (auto& child : nested_)
        if (child->state_ == State::Edit || child->state_ == State::Insert) child->post();
    for (std::size_t i = 0; i < fields_->size(); ++i) {
        const Field& f = (*fields_)[i];
        if (f.required && !f.isNested() && buffer_[i].isNull())
            throw DataSetError("Field '" + f.name + "' must have a value");
    }
    Level* lvl = level();
    if (state_ == State::Edit) {
        Record* rec = current();
        state_ = State::Browse;
        if (buffer_ == rec->values) {
            buffer_.clear();
            return;
        }
        if (rec->state == RowState::Plain) {
            rec->original = std::move(rec->values);
            rec->state = RowState::Modified;
        }
        rec->values = std::move(buffer_);
        buffer_.clear();
        recordChanged(rec);
        return;
    }
    auto rec = std::make_unique<Record>();
    rec->state = RowState::Inserted;
    rec->values = std::move(buffer_);
    buffer_.clear();
    rec->details.resize(nested_.size());
    Record* raw = rec.get();
    lvl->records.insert(lvl->records.begin() + static_cast<std::ptrdiff_t>(insertAt_), std::move(rec));
    state_ = State::Browse;
    pos_ = insertAt_;
    bof_ = eof_ = false;
    recordChanged(raw);
    resetChildCursors();
}

void ClientDataSet::cancel() {
    requireActive();
    if (state_ == State::Edit || state_ == State::Insert) {
        state_ = State::Browse;
        buffer_.clear();
        resetChildCursors();
    }
}

void ClientDataSet::recordChanged(Record* rec) {
    if (!rec->logged) {
        level()->log.push_back(rec);
        rec->logged = true;
    }
    if (parent_) parent_->detailsChanged(seenParent_);
}

void ClientDataSet::detailsChanged(Record* owner) {
    owner->detailsChanged = true;
    if (!owner->logged) {
        level()->log.push_back(owner);
        owner->logged = true;
    }
    if (parent_) parent_->detailsChanged(seenParent_);
}

void ClientDataSet::deleteRecord() {
    requireData("delete");
    if (state_ == State::Insert || state_ == State::Edit) {
        const bool inserting = state_ == State::Insert;
        cancel();
        if (inserting) return;
    }
    if (parent_) parent_->postPending();
    Record* rec = current();
    if (!rec) throw DataSetError(name_ + ": Cannot perform this operation on an empty dataset");
    Level* lvl = level();
    if (rec->state == RowState::Inserted) {
        // Never saved: it leaves no trace in the change log.
        auto& log = lvl->log;
        log.erase(std::remove(log.begin(), log.end(), rec), log.end());
        lvl->records.erase(lvl->records.begin() + static_cast<std::ptrdiff_t>(pos_));
        if (parent_) parent_->detailsChanged(seenParent_);
    } else {
        rec->deleted = true;
        ++lvl->deleted;
        recordChanged(rec);
    }
    std::size_t p = nextVisible(pos_);
    if (p == npos) p = priorVisible(pos_);
    pos_ = p == npos ? 0 : p;
    eof_ = p == npos;
    bof_ = p == npos;
    resetChildCursors();
}

}  // namespace oriel::packet
