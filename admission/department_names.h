// Display names of departments for the descriptions of department changes.
#pragma once

#include <string>

#include "server/com/interfaces.h"

namespace oriel {

class TPublicServer;

// The NAME of department `depId` read on qryTmp; empty when DEPT has no row.
std::string DepartmentName(TPublicServer& server, LONG32 depId);

// "住院号:<inid> <old name>改为<new name>".
std::string DepartmentChange(TPublicServer& server, LONG32 inid, LONG32 oldDep, LONG32 newDep);

}  // namespace oriel
