// WriteActionLog: one row of ActionLog per correction, written on its own
// query so it never disturbs the caller's scratch queries, inside the
// caller's transaction (it begins and ends none itself).
//
// Every value is bound. The descriptions carry what clients typed (patient
// names, outpatient numbers) and names read from the database, so a quote in
// them is stored as it stands and nothing in them is ever read as SQL.
#include "admission/action_log.h"

#include "server/module/com_args.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"

namespace oriel {

void WriteActionLog(TPublicServer& server, LONG32 ActStf, std::string_view ActCode, LONG32 DepID, LONG32 BedID,
                    LONG32 PatID, std::string_view Dspt, BSTR* Error) {
    server.ensureConnected();
    db::Query& log = server.qryTmpActLog;
    try {
        log.close();
        log.sql().clear();
        log.sql().add("INSERT INTO ActionLog (ActTm,ActStf,ActCode,DepID,BedID,PatID,Dspt) ");
        log.sql().add(" VALUES (SYSDATE, :ActStf, :ActCode, :DepID, :BedID, :PatID, :Dspt)");
        log.paramByName("ActStf").setValue(Value(ActStf));
        log.paramByName("ActCode").setValue(Value(std::string(ActCode)));
        log.paramByName("DepID").setValue(Value(DepID));
        log.paramByName("BedID").setValue(Value(BedID));
        log.paramByName("PatID").setValue(Value(PatID));
        log.paramByName("Dspt").setValue(Value(std::string(Dspt)));
        log.execSql();
    } catch (const std::exception&) {
        SetText(Error, kActionLogFailed);
    }
}

}  // namespace oriel
