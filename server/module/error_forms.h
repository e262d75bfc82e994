// How methods turn failures into their error text. Every form runs its
// guarded steps inside the method's safecall; what happens outside the guard
// (making sure of the connection, beginning the transaction) is not caught
// here and so ends the call as a COM failure.
#pragma once

#include <exception>
#include <string>

#include "server/module/com_args.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"

namespace oriel {

// The steps in a transaction of their own, committed at the end; a failure
// rolls it back (a rollback that fails too changes nothing for the caller)
// and is handed to `failed`.
template <typename Steps, typename Failed>
void InOwnTransaction(TPublicServer& server, Steps& steps, Failed&& failed) {
    server.ensureConnected();
    server.adoc.beginTrans();
    try {
        steps();
        server.adoc.commitTrans();
    } catch (const std::exception& e) {
        RollbackIfOpen(server.adoc);
        failed(e);
    }
}

// Form A: one transaction; success leaves the error text as passed; a failure
// rolls back and writes "<message>.".
template <typename Steps>
void TransactionWithMessage(TPublicServer& server, BSTR* errorText, Steps&& steps) {
    InOwnTransaction(server, steps, [&](const std::exception& e) { SetText(errorText, std::string(e.what()) + "."); });
}

// Form B: the error text is cleared on entry; a failure rolls back and, unless
// a business check already wrote a message, writes the method's fixed one
// (`onFailure` may compose it from the exception, or undo an outside step).
template <typename Steps, typename OnFailure>
void TransactionWithFallback(TPublicServer& server, BSTR* errorText, Steps&& steps, OnFailure&& onFailure) {
    SetText(errorText, "");
    InOwnTransaction(server, steps, [&](const std::exception& e) {
        if (Text(*errorText).empty()) SetText(errorText, onFailure(e));
    });
}

// Form C: no transaction; any failure writes the method's fixed message.
template <typename Steps>
void GuardedWithMessage(BSTR* errorText, const std::string& message, Steps&& steps) {
    try {
        steps();
    } catch (const std::exception&) {
        SetText(errorText, message);
    }
}

}  // namespace oriel
