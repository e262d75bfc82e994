// SetParams: writes one system parameter of table sysparam, found by module
// and parameter code without regard to case. A new pair is inserted with all
// five values as given; an existing one (every row whose codes match) gets
// the new value only, keeping its name and description. No explicit
// transaction: each statement commits by itself. A failed write is reported
// in o_Result with the database's message; a failed lookup is a COM failure.
#include "server/module/com_args.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

// The statements as stored; their runs of blanks mean nothing to the database.
// clang-format off
constexpr const char* kLookup = " select *                           from sysparam                      where nls_upper(modcode)=:modcode    and nls_upper(prmcode)=:prmcode ";
constexpr const char* kInsert = " insert into sysparam                        ( modcode, prmcode, name, value, dspt)  values                                      (:modcode,:prmcode,:name,:value,:dspt) ";
constexpr const char* kUpdate = " update sysparam                    set value=:value                   where nls_upper(modcode)=:modcode    and nls_upper(prmcode)=:prmcode ";
// clang-format on

}  // namespace

HRESULT TPublicServer::SetParams(BSTR i_ModCode, BSTR i_PrmCode, BSTR i_Name, BSTR i_Value, BSTR i_Dspt,
                                 BSTR* o_Result) {
    return safecall([&] {
        SetText(o_Result, "");
        ensureConnected();
        const std::string modCode = Text(i_ModCode), prmCode = Text(i_PrmCode);

        // The codes are compared as nls_upper of the stored columns with the
        // given codes upper-cased here, ASCII letters only.
        SetStatement(qryTmp, kLookup);
        qryTmp.paramByName("modcode").setValue(Value(AsciiUpper(modCode)));
        qryTmp.paramByName("prmcode").setValue(Value(AsciiUpper(prmCode)));
        qryTmp.open();
        const bool exists = !qryTmp.isEmpty();

        try {
            if (!exists) {
                SetStatement(qryTmp, kInsert);
                qryTmp.paramByName("modcode").setValue(Value(modCode));
                qryTmp.paramByName("prmcode").setValue(Value(prmCode));
                qryTmp.paramByName("name").setValue(Value(Text(i_Name)));
                qryTmp.paramByName("value").setValue(Value(Text(i_Value)));
                qryTmp.paramByName("dspt").setValue(Value(Text(i_Dspt)));
            } else {
                SetStatement(qryTmp, kUpdate);
                qryTmp.paramByName("value").setValue(Value(Text(i_Value)));
                qryTmp.paramByName("modcode").setValue(Value(AsciiUpper(modCode)));
                qryTmp.paramByName("prmcode").setValue(Value(AsciiUpper(prmCode)));
            }
            qryTmp.execSql();
        } catch (const std::exception& e) {
            SetText(o_Result, e.what());
        }
    });
}

}  // namespace oriel
