// Confirm: a ward client has moved a material transfer bill on (or back) in
// its dataset and sends the change log of that edit (vData). The new header
// and line states are written and each line's quantity moves in the
// departments' stock (DEPSTOCK), all in one transaction.
//
// What moves follows the bill kind and each line's old and new state:
//   kinds 1 to 3 move in two steps: 0 -> 10 takes the quantity out of the
//     sending department, 10 -> 20 (or 15 -> 25) puts it into the receiving
//     one, and each step back (10 -> 0, 20 -> 10, 25 -> 15) undoes its step;
//   kinds 4 and 5 move at once: a line leaving state 0 takes the quantity from
//     the sending department (where it holds the material) into the receiving
//     one, a line returning to state 0 moves it back.
// A line whose change is none of these (its state unchanged, or a pair the
// rules do not know) refuses the whole confirmation, so every line of a
// confirmation moves its stock exactly once and nothing is carried over from
// one line to the next.
//
// Exactly once, also between clients: the header is written only while it
// holds the state the client read (it keeps that state when the log carries
// no new one), each line only while it holds its old state. The confirmation
// that finds either changed, or finds no such bill or line, is refused with
// "单号:<bill> 的资料已改变，请刷新资料在操作!!" and nothing of it remains; so
// a repeated or concurrent confirmation moves nothing, for every kind.
//
// Stock and bill agree: the materials, quantities, units and prices that
// move, and the bill's departments and kinds, are the stored ones, read under
// the row locks. A change log that differs from them (a quantity edited along
// with the state, which Confirm would not save; a bill someone changed since
// it was read) is refused with the same text.
//
// Concurrent confirmations that share stock rows change them in the order of
// department and material and so never wait for each other in a circle; see
// transfer_stock.h.
//
// Outcomes: true once committed. A refusal rolls back and writes its text,
// result false. Any other failure rolls back with result false: kinds 4 and 5
// write "<message>.", kinds 1 to 3 leave v_Error as passed. Another bill kind
// changes nothing and answers false, v_Error as passed. Reading the log's
// header happens before the transaction and is not guarded: a packet that
// cannot be loaded, or a header without one of its fields, is a COM failure.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/errors.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/packet_variant.h"
#include "server/module/com_args.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"
#include "ward/transfer_stock.h"

namespace oriel {
namespace {

// clang-format off
constexpr const char* kHeaderState = "UPDATE MATTRANP  SET  STATE =:STATE  WHERE  BILLID =:BILLID  AND STATE =:OLDSTATE";
constexpr const char* kStoredHeader = "SELECT DEPFROM, DEPTO, BILLKD, MATKDID FROM MATTRANP WHERE BILLID =:BILLID";
constexpr const char* kStoredLines = "SELECT SNO, MATID, QTY, UNIT, PRICE, STATE FROM MATTRANC WHERE BILLID =:BILLID FOR UPDATE";
constexpr const char* kLineState = "UPDATE MATTRANC  SET  STATE =:State WHERE  BILLID =:BILLID AND SNO =:SNO AND STATE =:OLDSTATE";
// clang-format on

// A refusal of the confirmation, with the text the client gets.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Changed(std::int32_t billId) {
    return "单号:" + std::to_string(billId) + " 的资料已改变，请刷新资料在操作!!";
}

std::string NotAStep(std::int32_t billId, std::int32_t sno, std::int32_t from, std::int32_t to) {
    return "单号:" + std::to_string(billId) + " 序号:" + std::to_string(sno) + " 的状态由" + std::to_string(from) +
           "改为" + std::to_string(to) + "，不能确认!!";
}

// The header of the change log: the values the client read, with its new
// ones where the log carries them.
struct Header {
    std::int32_t billId, billKd, depFrom, depTo, matKdId, oldState, newState;
};

// The new value of the field on a log's new-values record, where it has one.
void TakeNew(packet::ClientDataSet& log, const char* field, std::int32_t& value) {
    const packet::DataField& f = log.fieldByName(field);
    if (!f.isNull()) value = f.asInteger();
}

Header ReadHeader(packet::ClientDataSet& log) {
    log.first();
    Header h{};
    h.billId = log.fieldByName("BillId").asInteger();
    h.billKd = log.fieldByName("BillKd").asInteger();
    h.depFrom = log.fieldByName("DepFrom").asInteger();
    h.depTo = log.fieldByName("DepTo").asInteger();
    h.matKdId = log.fieldByName("MatKdId").asInteger();
    h.oldState = log.fieldByName("State").asInteger();
    h.newState = h.oldState;
    if (log.rowState() == packet::RowState::Original) {
        log.next();
        TakeNew(log, "State", h.newState);
        TakeNew(log, "BillKd", h.billKd);
        TakeNew(log, "DepFrom", h.depFrom);
        TakeNew(log, "DepTo", h.depTo);
        log.first();
    }
    return h;
}

// A line of the change log: the stored line it changes and its new state.
struct LineChange {
    std::int32_t sno, oldState, newState, matId;
    double qty;
};

std::vector<LineChange> ReadLines(packet::ClientDataSet& log, std::int32_t billId) {
    std::vector<LineChange> lines;
    packet::ClientDataSet& body = log.fieldByName("qryBody").nestedDataSet();
    for (body.first(); !body.eof(); body.next()) {
        // Only a modified pair changes a stored line; an inserted or a deleted
        // line is not on the bill as stored.
        if (body.rowState() != packet::RowState::Original) throw Refused(Changed(billId));
        LineChange line{};
        line.sno = body.fieldByName("SNO").asInteger();
        line.matId = body.fieldByName("MatId").asInteger();
        line.qty = body.fieldByName("Qty").asFloat();
        line.oldState = body.fieldByName("State").asInteger();
        line.newState = line.oldState;
        body.next();
        TakeNew(body, "State", line.newState);
        TakeNew(body, "MatId", line.matId);
        if (!body.fieldByName("Qty").isNull()) line.qty = body.fieldByName("Qty").asFloat();
        lines.push_back(line);
    }
    return lines;
}

struct StoredLine {
    std::int32_t matId, state;
    double qty;
    std::string unit;
    double price;
};

// The bill's lines, locked until the transaction ends.
std::map<std::int32_t, StoredLine> LockLines(db::Query& query, std::int32_t billId) {
    SetStatement(query, kStoredLines);
    query.paramByName("BILLID").setValue(Value(billId));
    query.open();
    std::map<std::int32_t, StoredLine> lines;
    for (query.first(); !query.eof(); query.next())
        lines[query.fieldByName("SNO").asInteger()] = {
            query.fieldByName("MATID").asInteger(), query.fieldByName("STATE").asInteger(),
            query.fieldByName("QTY").asFloat(), query.fieldByName("UNIT").asString(),
            query.fieldByName("PRICE").asFloat()};
    return lines;
}

// Kinds 1 to 3: the department a step moves and its sign.
struct Step {
    std::int32_t from, to;
    bool receiving;  // DepTo, else DepFrom
    int sign;
};
constexpr Step kSteps[] = {{0, 10, false, -1}, {10, 0, false, +1}, {10, 20, true, +1},
                           {20, 10, true, -1}, {15, 25, true, +1}, {25, 15, true, -1}};

// The stock moves of one line.
std::vector<StockMove> MovesOf(const Header& bill, const LineChange& line, const StoredLine& stored) {
    StockMove move;
    move.matId = stored.matId;
    move.unit = stored.unit;
    move.price = stored.price;
    if (bill.billKd <= 3) {
        for (const Step& step : kSteps) {
            if (step.from != line.oldState || step.to != line.newState) continue;
            move.depId = step.receiving ? bill.depTo : bill.depFrom;
            move.qty = step.sign * stored.qty;
            return {move};
        }
    } else if ((line.oldState == 0) != (line.newState == 0)) {
        move.qty = line.newState == 0 ? -stored.qty : stored.qty;
        StockMove sending = move;
        sending.depId = bill.depFrom;
        sending.take = true;
        sending.create = false;  // a sending side without the material is left alone
        move.depId = bill.depTo;
        return {sending, move};
    }
    throw Refused(NotAStep(bill.billId, line.sno, line.oldState, line.newState));
}

// The confirmation inside its transaction; throws Refused for the client.
void ConfirmBill(TPublicServer& server, packet::ClientDataSet& log, const Header& bill) {
    db::Query& query = server.qryTmp;
    SetStatement(query, kHeaderState);
    query.paramByName("STATE").setValue(Value(bill.newState));
    query.paramByName("BILLID").setValue(Value(bill.billId));
    query.paramByName("OLDSTATE").setValue(Value(bill.oldState));
    if (query.execSql() != 1) throw Refused(Changed(bill.billId));

    // The header row is locked by its update now.
    SetStatement(query, kStoredHeader);
    query.paramByName("BILLID").setValue(Value(bill.billId));
    query.open();
    if (query.fieldByName("DEPFROM").asInteger() != bill.depFrom || query.fieldByName("DEPTO").asInteger() != bill.depTo ||
        query.fieldByName("BILLKD").asInteger() != bill.billKd || query.fieldByName("MATKDID").asInteger() != bill.matKdId)
        throw Refused(Changed(bill.billId));

    const std::vector<LineChange> lines = ReadLines(log, bill.billId);
    const std::map<std::int32_t, StoredLine> stored = LockLines(query, bill.billId);
    std::vector<StockMove> moves;
    for (const LineChange& line : lines) {
        const auto at = stored.find(line.sno);
        if (at == stored.end()) throw Refused(Changed(bill.billId));
        const StoredLine& s = at->second;
        if (s.state != line.oldState || s.matId != line.matId || s.qty != line.qty) throw Refused(Changed(bill.billId));
        for (StockMove& move : MovesOf(bill, line, s)) moves.push_back(std::move(move));
    }
    MoveStock(query, std::move(moves), bill.matKdId);

    for (const LineChange& line : lines) {
        SetStatement(query, kLineState);
        query.paramByName("State").setValue(Value(line.newState));
        query.paramByName("BILLID").setValue(Value(bill.billId));
        query.paramByName("SNO").setValue(Value(line.sno));
        query.paramByName("OLDSTATE").setValue(Value(line.oldState));
        if (query.execSql() != 1) throw Refused(Changed(bill.billId));
    }
}

}  // namespace

HRESULT TPublicServer::Confirm(VARIANT* vData, BSTR* v_Error, VARIANT_BOOL* Result) {
    return safecall([&] {
        if (Result) *Result = VARIANT_FALSE;
        ensureConnected();
        const Variant none;
        cdsTemp.close();
        cdsTemp.load(packet::FromVariant(vData ? *vData : static_cast<const VARIANT&>(none)));
        const Header bill = ReadHeader(cdsTemp);

        adoc.beginTrans();
        if (bill.billKd < 1 || bill.billKd > 5) {
            RollbackIfOpen(adoc);
            return;
        }
        try {
            ConfirmBill(*this, cdsTemp, bill);
            adoc.commitTrans();
            if (Result) *Result = VARIANT_TRUE;
        } catch (const Refused& refusal) {
            RollbackIfOpen(adoc);
            SetText(v_Error, refusal.what());
        } catch (const std::exception& e) {
            RollbackIfOpen(adoc);
            if (bill.billKd >= 4) SetText(v_Error, std::string(e.what()) + ".");
        }
    });
}

}  // namespace oriel
