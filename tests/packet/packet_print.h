// Packets print as their XML in test failures.
#pragma once

#include "platform/packet/codec.h"

#include <ostream>

namespace oriel::packet {

inline void PrintTo(const Packet& p, std::ostream* os) {
    try {
        *os << encodeXml(p);
    } catch (const PacketError& e) {
        *os << "<unprintable packet: " << e.what() << ">";
    }
}

inline void PrintTo(const Row& r, std::ostream* os) {
    *os << "RowState " << static_cast<int>(r.state) << " with " << r.values.size() << " values";
}

}  // namespace oriel::packet
