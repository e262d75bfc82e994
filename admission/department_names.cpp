/*
 * Builds the action-log text of a department change from DEPT names, reading each name with its
 * own statement on the server's shared qryTmp, so any statement open on that query beforehand is
 * replaced.
 */
#include "admission/department_names.h"

#include "server/module/public_server.h"
#include "server/module/statement_steps.h"

namespace oriel {

std::string DepartmentName(TPublicServer& server, LONG32 depId) {
    db::Query& query = server.qryTmp;
    SetStatement(query, "SELECT NAME FROM DEPT WHERE ID = :pId");
    query.paramByName("pId").setValue(Value(depId));
    query.open();
    return query.isEmpty() ? std::string() : query.fieldByName("Name").asString();
}

std::string DepartmentChange(TPublicServer& server, LONG32 inid, LONG32 oldDep, LONG32 newDep) {
    // Read into its own string first, so the old name is always looked up before the new one.
    const std::string oldName = DepartmentName(server, oldDep);
    return "住院号:" + std::to_string(inid) + " " + oldName + "改为" + DepartmentName(server, newDep);
}

}  // namespace oriel
