// The class factory of PublicServer, made when the library is loaded and kept
// for the life of the process; every CreateInstance makes a new object.
#pragma once

#include "platform/automation/dispatch.h"

namespace oriel {

IClassFactory& PublicServerFactory();
// Locks taken with LockServer, for DllCanUnloadNow.
long ServerLocks();

}  // namespace oriel
