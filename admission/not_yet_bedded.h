// Which stays may still change department: those not given a bed yet.
#pragma once

#include "server/com/interfaces.h"

namespace oriel {

// The observation ward, whose stays wait for a bed in state 20 instead of 10.
inline constexpr LONG32 kObservationWard = 103;
inline constexpr LONG32 kAdmitted = 10;
inline constexpr LONG32 kWaitingInObservation = 20;

// Admitted and not yet in a ward bed: state 10 anywhere, or state 20 in the
// observation ward.
inline bool NotYetBedded(LONG32 state, LONG32 ward) {
    return state == kAdmitted || (state == kWaitingInObservation && ward == kObservationWard);
}

}  // namespace oriel
