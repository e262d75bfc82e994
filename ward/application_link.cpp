#include "ward/application_link.h"

#include <string>

#include "platform/automation/errors.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"

namespace oriel {
namespace {

// clang-format off
constexpr const char* kLockApplication = "SELECT RELBILL FROM MATAPLP WHERE  BILLID =:BILLID FOR UPDATE";
constexpr const char* kLink = "UPDATE  MATAPLP SET STATE =:STATE ,RELBILL =:RELBILL WHERE  BILLID =:BILLID";
constexpr const char* kUnlink = "UPDATE  MATAPLP SET STATE =:STATE ,RELBILL = null WHERE  BILLID =:BILLID AND RELBILL =:TRANBILL";
// clang-format on
constexpr std::int32_t kLinked = 20;
constexpr std::int32_t kFree = 0;

// A header record of a transfer bill in state 0 made from an application
// bill: that application bill's number, else 0.
std::int32_t ApplicationOf(packet::ClientDataSet& delta) {
    const std::int32_t state = delta.fieldByName("state").asInteger();
    if (!delta.findField("BILLDATE")) return 0;  // a line record
    const std::int32_t relabill = delta.fieldByName("relabill").asInteger();
    return state == 0 && relabill > 0 ? relabill : 0;
}

std::string TakenText(std::int32_t application, std::int32_t other) {
    return "申请单:" + std::to_string(application) + " 已生成调拨单:" + std::to_string(other) + "，不能重复引用!!";
}

}  // namespace

void dspMainBeforeUpdateRecord(TPublicServer& server, packet::ClientDataSet& delta, packet::UpdateKind kind,
                               bool& /*applied*/) {
    server.relatedBillId = 0;
    if (kind == packet::UpdateKind::Modify) return;
    const std::int32_t application = ApplicationOf(delta);
    if (application == 0) return;
    if (kind == packet::UpdateKind::Insert) {
        // Locked until the save ends, so nobody links it in between.
        SetStatement(server.qryTmp, kLockApplication);
        server.qryTmp.paramByName("BILLID").setValue(Value(application));
        server.qryTmp.open();
        const std::int32_t billId = delta.fieldByName("Billid").asInteger();
        const std::int32_t linked = server.qryTmp.isEmpty() ? 0 : server.qryTmp.fieldByName("RELBILL").asInteger();
        if (linked > 0 && linked != billId) throw Error(TakenText(application, linked));
    }
    server.relatedBillId = application;
}

void dspMainAfterUpdateRecord(TPublicServer& server, packet::ClientDataSet& delta, packet::UpdateKind kind) {
    const std::int32_t application = server.relatedBillId;
    server.relatedBillId = 0;
    if (application == 0) return;
    const std::int32_t billId = delta.fieldByName("Billid").asInteger();
    db::Query& query = server.qryTmp;
    if (kind == packet::UpdateKind::Insert) {
        SetStatement(query, kLink);
        query.paramByName("STATE").setValue(Value(kLinked));
        query.paramByName("RELBILL").setValue(Value(billId));
    } else {
        SetStatement(query, kUnlink);
        query.paramByName("STATE").setValue(Value(kFree));
        query.paramByName("TRANBILL").setValue(Value(billId));
    }
    query.paramByName("BILLID").setValue(Value(application));
    query.execSql();
}

}  // namespace oriel
