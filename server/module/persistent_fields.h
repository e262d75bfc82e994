// The persistent fields of the datasets that have them: the packets of their
// providers carry exactly these fields, in this order. A field that is not
// saved has empty provider flags, so it is neither written nor used to find
// the row of a change.
#pragma once

#include <vector>

#include "platform/packet/packet.h"

namespace oriel::persistent {

std::vector<packet::Field> qryStaff();
std::vector<packet::Field> qryActStaff();
std::vector<packet::Field> qryMain();
std::vector<packet::Field> qryBody();
std::vector<packet::Field> qryMatAplP();
std::vector<packet::Field> qryMatAplC();

}  // namespace oriel::persistent
