// Inside the client dataset (client_dataset*.cpp): the records it holds and
// what its three parts share. Not for use elsewhere.
#pragma once

#include "platform/packet/client_dataset.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace oriel::packet {
namespace detail {

struct Record;

struct Level {
    std::vector<std::unique_ptr<Record>> records;
    std::vector<Record*> log;  // changed records in change order (data packets)
    std::size_t deleted = 0;   // records hidden by deleteRecord
};

struct Record {
    RowState state = RowState::Plain;  // change packet: as loaded; data: Plain, Modified or Inserted
    std::vector<Value> values;
    std::vector<Value> original;  // data packets: values as loaded, once modified
    std::vector<bool> changed;    // change packets: Modified rows
    std::vector<Level> details;   // one per nested field
    bool deleted = false;
    bool logged = false;
    bool detailsChanged = false;
};


inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Deleted records stay (a delta needs their values) but are not shown.
inline bool visible(const Record& rec) { return !rec.deleted; }

// The records of a packet's rows, one level and its nested ones.
void buildLevel(Level& level, const std::vector<Field>& fields, std::vector<Row>& rows, bool changePacket);

}  // namespace detail
}  // namespace oriel::packet
