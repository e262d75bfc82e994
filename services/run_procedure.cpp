// RunProcedure: runs a stored procedure of the client's choice on stpPub, each
// run in a transaction of its own, and answers in o_Err with the procedure's
// rows (a packet), the value of its first output parameter, or 1.
//
// Without an output parameter the procedure is first opened for rows; when
// that fails (a procedure that returns no rows fails only once its missing
// result set is noticed) the attempt is rolled back and the procedure is
// executed a second time without rows. Work outside the transaction, such as
// sequence numbers, therefore happens twice.
//
// Every failure leaves a line in the diagnostic log (test_log.h). The
// attempt's transaction is rolled back before the line is written, so a log
// that cannot be written never leaves a transaction open; that failure then
// ends the call as a COM failure ("Unable to write to <file>"), o_Err
// unchanged, so a broken log is noticed instead of swallowed.
#include "platform/automation/variant.h"
#include "platform/packet/packet_variant.h"
#include "server/module/com_args.h"
#include "server/module/provider_set.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"
#include "services/bind_params.h"
#include "services/test_log.h"

namespace oriel {
namespace {

std::string failureText(const std::string& procedure, const std::string& message) {
    return "N_中间服务器调用存储过程失败！\r\n存储过程名：" + procedure + "\r\n" + message;
}

db::Parameter* firstOutput(db::Parameters& params) {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].direction() == db::pdOutput) return &params[i];
    return nullptr;
}

}  // namespace

HRESULT TPublicServer::RunProcedure(BSTR ProcName, VARIANT* Param, VARIANT* o_Err) {
    return safecall([&] {
        const std::string procedure = Text(ProcName);
        try {
            stpPub.setProcedureName(procedure);  // closes it
            stpPub.params().clear();
            BindParams(Param ? *Param : Variant(), stpPub.params());
            db::Parameter* output = firstOutput(stpPub.params());

            if (!output) {
                try {
                    ensureConnected();
                    adoc.beginTrans();
                    stpPub.open();
                    // The packet is made before the commit: should it fail, the
                    // rollback keeps the second attempt from doubling the work.
                    Variant rows = packet::XmlVariant(providers->dspStpPub.getRecordsXml());
                    if (adoc.inTransaction()) adoc.commitTrans();
                    SetVariant(o_Err, std::move(rows));
                    return;
                } catch (const std::exception& opening) {
                    RollbackIfOpen(adoc);
                    WriteTestLog(std::string("打开存储过程:") + opening.what());
                }
                try {
                    adoc.beginTrans();
                    stpPub.execProc();
                    if (adoc.inTransaction()) adoc.commitTrans();
                    SetVariant(o_Err, Variant(1));
                } catch (const std::exception& running) {
                    RollbackIfOpen(adoc);
                    WriteTestLog(std::string("RollbackTrans; //中断事务处理:") + running.what());
                    SetVariant(o_Err, Variant(failureText(procedure, running.what())));
                }
                return;
            }

            try {
                ensureConnected();
                adoc.beginTrans();
                stpPub.execProc();
                if (adoc.inTransaction()) adoc.commitTrans();
                SetVariant(o_Err, output->asVariant());
            } catch (const std::exception& running) {
                RollbackIfOpen(adoc);
                WriteTestLog(std::string("事务:") + running.what());
                SetVariant(o_Err, Variant(failureText(procedure, running.what())));
            }
        } catch (const LogWriteError&) {
            throw;  // from a handler above: the log cannot be written, a COM failure
        } catch (const std::exception& other) {
            RollbackIfOpen(adoc);
            WriteTestLog(std::string("Error:") + other.what());
        }
    });
}

}  // namespace oriel
