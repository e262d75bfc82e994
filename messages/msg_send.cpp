// MsgSend: sends one message to a list of departments (pi_ToDeps) or, when
// that list is empty, of staff members (pi_ToStfs): one MESSAGES row per
// recipient, each numbered from SEQ_MESSAGES, all in one transaction.
//
// A list is decimal identifiers each closed by ";" ("3;17;42;"), trimmed of
// blanks first. An item that is not a decimal number fails the whole send
// with the conversion message, and so does an empty one: two ";" in a row,
// or a rest that no ";" closes ("12" alone). Every turn of the walk takes
// one item and its ";" off the list, so the walk ends, and no recipient is
// ever made up from text that is not a number. A failure rolls back every
// row of the send and reports "<message>." in pv_Error.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/convert.h"
#include "platform/automation/errors.h"
#include "platform/automation/oledate.h"
#include "server/module/error_forms.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

constexpr const char* kNoAddress = "消息地址为空！";
constexpr const char* kNoNumber = "生成消息号失败！";
constexpr const char* kInsert =
    "INSERT INTO MESSAGES  (ID,SENDER,SENDTM,TODEP,TOSTF,READTM,EXETM,MSGKD,SUBJECT,DETAIL)  VALUES  "
    "(:ID,:SENDER,:SENDTM,:TODEP,:TOSTF,'','',:MSGKD,:SUBJECT,:DETAIL) ";

// An identifier of the list: leading blanks, a sign and decimal digits. The
// hexadecimal forms the integer conversion also knows are refused with its
// message.
std::int32_t Recipient(std::string_view item) {
    std::string_view digits = item;
    while (!digits.empty() && IsBlankOrControl(digits.front())) digits.remove_prefix(1);
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    for (char c : digits)
        if (c < '0' || c > '9') throw ConvertError::invalidInteger(item);
    return StrToInt(item);  // empty, or beyond 32 bits: the conversion message
}

}  // namespace

HRESULT TPublicServer::MsgSend(LONG32 pi_Sender, BSTR pi_ToDeps, BSTR pi_ToStfs, LONG32 pi_MsgKd, BSTR pi_Subject,
                               BSTR pi_Detail, BSTR* pv_Error) {
    return safecall([&] {
        TransactionWithMessage(*this, pv_Error, [&] {
            const std::string toDeps(TrimBlanksAndControls(Text(pi_ToDeps)));
            const std::string toStfs(TrimBlanksAndControls(Text(pi_ToStfs)));
            if (toDeps.empty() && toStfs.empty()) throw Error(kNoAddress);
            const bool toDepartments = !toDeps.empty();
            std::string_view list = toDepartments ? toDeps : toStfs;

            while (!list.empty()) {
                // Without its ";" the rest is an empty item, which no
                // conversion accepts.
                const std::size_t end = list.find(';');
                const bool closed = end != std::string_view::npos;
                const std::int32_t recipient = Recipient(closed ? list.substr(0, end) : std::string_view());
                list = closed ? list.substr(end + 1) : std::string_view();

                SetStatement(qryTmp, "SELECT SEQ_MESSAGES.NEXTVAL GETID FROM DUAL");
                qryTmp.open();
                if (qryTmp.isEmpty()) throw Error(kNoNumber);
                const std::int32_t id = qryTmp.fieldByName("GETID").asInteger();

                SetStatement(qryTmp, kInsert);
                qryTmp.paramByName("ID").setValue(Value(id));
                qryTmp.paramByName("SENDER").setValue(Value(pi_Sender));
                qryTmp.paramByName("SENDTM").setValue(Value(OleDateNow()));
                qryTmp.paramByName("TODEP").setValue(Value(toDepartments ? recipient : 0));
                qryTmp.paramByName("TOSTF").setValue(Value(toDepartments ? 0 : recipient));
                qryTmp.paramByName("MSGKD").setValue(Value(pi_MsgKd));
                qryTmp.paramByName("SUBJECT").setValue(Value(Text(pi_Subject)));
                qryTmp.paramByName("DETAIL").setValue(Value(Text(pi_Detail)));
                qryTmp.execSql();
            }
        });
    });
}

}  // namespace oriel
