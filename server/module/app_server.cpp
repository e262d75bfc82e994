// IAppServer: the data-packet protocol over the object's published
// providers. Each call holds the object's lock and, under a transaction
// server, completes or aborts the object context.
#include <mutex>

#include "platform/automation/errors.h"
#include "platform/packet/packet_variant.h"
#include "platform/packet/provider.h"
#include "server/module/com_args.h"
#include "server/module/provider_params.h"
#include "server/module/provider_set.h"
#include "server/module/public_server.h"

namespace oriel {
namespace {

// Options of AS_GetRecords. grMetaData (1) is not consulted: packets always
// carry their metadata, so a client dataset can always load them.
constexpr LONG32 grReset = 2;

// Fetch options of AS_RowRequest.
constexpr LONG32 foRecord = 1;
constexpr LONG32 foDetails = 4;

void completeContext(bool success) {
    if (IObjectContext* context = GetObjectContext()) success ? context->SetComplete() : context->SetAbort();
}

// Whether a client sent parameter values (a non-empty array).
bool carriesParams(const VARIANT* params) {
    if (!params) return false;
    const Variant list(*params);
    return list.isArray() && list.count() > 0;
}

}  // namespace

template <typename Body>
HRESULT TPublicServer::appServerCall(Body&& body) noexcept {
    std::lock_guard<std::recursive_mutex> hold(appServerLock_);
    bool success = true;
    HRESULT hr = safecall([&] { success = body(); });
    completeContext(SUCCEEDED(hr) && success);
    return hr;
}

// Prepares a provider's dataset for a request: the client's statement text
// (dspCommanText only) and parameters; on `reset` the dataset is closed, to
// be opened afresh by the request.
void TPublicServer::prepareProvider(packet::Provider& provider, BSTR commandText, VARIANT* params, bool reset) {
    std::string command = Text(commandText);
    if (!command.empty()) {
        if (!providers->allowsCommandText(provider)) throw Error("CommandText changes are not allowed");
        qryCommanText.close();
        qryCommanText.setSql(command);
    }
    db::Dataset* dataset = provider.dataSet();
    if (!dataset) return;
    if (params) AssignProviderParams(*params, dataset->params());
    if (reset || !command.empty()) dataset->close();
}

HRESULT TPublicServer::AS_GetProviderNames(VARIANT* Result) {
    return appServerCall([&] {
        std::vector<Variant> names;
        for (const auto& name : providers->names()) names.emplace_back(name);
        SetVariant(Result, Variant(names));
        return true;
    });
}

HRESULT TPublicServer::AS_GetRecords(BSTR ProviderName, LONG32 Count, LONG32* RecsOut, LONG32 Options,
                                     BSTR CommandText, VARIANT* Params, VARIANT*, VARIANT* Result) {
    return appServerCall([&] {
        packet::Provider& provider = providers->byName(Text(ProviderName));
        // Packet by packet: each call returns the rows after those already
        // sent, until the client asks for a reset, sends parameters or a
        // statement. A fetch that reaches the end closes what the provider
        // opened, so that the next one reads the database again.
        const bool reset = (Options & grReset) != 0 || carriesParams(Params) || !Text(CommandText).empty();
        prepareProvider(provider, CommandText, Params, reset);
        if (reset) provider.resetPaging();
        const LONG32 wanted = Count < 0 ? -1 : Count;
        packet::Packet data = provider.getNextRecords(wanted);
        const bool ended = wanted < 0 || static_cast<LONG32>(data.rows.size()) < wanted;
        if (ended && provider.dataSet() && !providers->servesCurrentData(provider)) provider.dataSet()->close();
        if (RecsOut) *RecsOut = static_cast<LONG32>(data.rows.size());
        if (Params && provider.dataSet()) SetVariant(Params, PackProviderParams(provider.dataSet()->params()));
        SetVariant(Result, packet::ToVariant(data));
        return true;
    });
}

HRESULT TPublicServer::AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, LONG32 MaxErrors, LONG32* ErrorCount,
                                       VARIANT*, VARIANT* Result) {
    return appServerCall([&] {
        packet::Provider& provider = providers->byName(Text(ProviderName));
        packet::Packet delta = packet::FromVariant(Delta);
        packet::ApplyResult applied = provider.applyUpdates(delta, MaxErrors);
        if (ErrorCount) *ErrorCount = applied.errorCount;
        SetVariant(Result, applied.errorCount > 0 ? packet::ToVariant(applied.errors) : Variant::Null());
        return MaxErrors < 0 || applied.errorCount <= MaxErrors;
    });
}

HRESULT TPublicServer::AS_DataRequest(BSTR ProviderName, VARIANT, VARIANT* Result) {
    return appServerCall([&] {
        providers->byName(Text(ProviderName));
        SetVariant(Result, Variant::Null());
        return true;
    });
}

HRESULT TPublicServer::AS_GetParams(BSTR ProviderName, VARIANT*, VARIANT* Result) {
    return appServerCall([&] {
        packet::Provider& provider = providers->byName(Text(ProviderName));
        db::Dataset* dataset = provider.dataSet();
        SetVariant(Result, dataset ? PackProviderParams(dataset->params()) : Variant(std::vector<Variant>{}));
        return true;
    });
}

// The client sends a packet holding the row it wants: its values of the
// fields used to find rows (pfInWhere) identify the row; the answer is a
// packet with that row, with its nested details when asked for. A request
// that gives no value of such a field identifies no row, and a row that
// differs in one of them is not the row: either way the answer holds no row,
// never some other row.
HRESULT TPublicServer::AS_RowRequest(BSTR ProviderName, VARIANT Row, LONG32 RequestType, VARIANT*,
                                     VARIANT* Result) {
    return appServerCall([&] {
        packet::Provider& provider = providers->byName(Text(ProviderName));
        packet::Packet wanted = packet::FromVariant(Row);
        packet::Packet data = provider.getRecords(-1);
        packet::Packet answer;
        answer.fields = data.fields;
        answer.params = data.params;
        if (!wanted.rows.empty() && (RequestType & (foRecord | foDetails))) {
            const packet::Row& key = wanted.rows.front();
            for (const auto& row : data.rows) {
                bool same = true;
                int compared = 0;
                for (std::size_t f = 0; f < wanted.fields.size() && f < key.values.size(); ++f) {
                    if (key.values[f].isNull() || !(provider.fieldFlags(wanted.fields[f].name) & packet::pfInWhere)) continue;
                    auto at = packet::findField(data.fields, wanted.fields[f].name);
                    if (!at || !(row.values[*at] == key.values[f])) same = false;
                    ++compared;
                }
                if (same && compared > 0) {
                    answer.rows.push_back(row);
                    if (!(RequestType & foDetails))
                        for (auto& nested : answer.rows.back().details) nested.clear();
                    break;
                }
            }
        }
        SetVariant(Result, packet::ToVariant(answer));
        return true;
    });
}

HRESULT TPublicServer::AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT* Params, VARIANT*) {
    return appServerCall([&] {
        packet::Provider& provider = providers->byName(Text(ProviderName));
        prepareProvider(provider, CommandText, Params, true);
        db::Dataset* dataset = provider.dataSet();
        if (!dataset) throw Error(provider.name() + ": Missing DataSet property");
        if (auto* query = dynamic_cast<db::Query*>(dataset)) query->execSql();
        else if (auto* proc = dynamic_cast<db::StoredProc*>(dataset)) proc->execProc();
        if (Params) SetVariant(Params, PackProviderParams(dataset->params()));
        return true;
    });
}

}  // namespace oriel
