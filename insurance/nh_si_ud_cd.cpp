// NhSiUdCd: brings the hospital's copies of the bureau's three catalogues
// (drugs, treatment items, service facilities) up to date with the entries
// the bureau changed since the given date ("17"), and records the date as
// ADMISSION/NHSIUDDATE. Entries are matched by their bureau code and only
// rows the hospital has are updated. Everything is one transaction: one bad
// entry, or one code the hospital does not know, keeps nothing.
//
// The bureau is asked on a second server object made in the caller's object
// context (in-process callers without a context use this object). Its reply
// buffer is large enough for whole catalogues: a first download of thousands
// of entries would never fit the few kilobytes a single page holds, and a
// reply that fills the buffer is taken as cut off and applied to nothing.
// An update that finds no row is the unknown code, so each entry costs one
// statement.
#include "insurance/delimited_text.h"
#include "insurance/si_gateway.h"
#include "insurance/si_request.h"
#include "platform/automation/object_context.h"
#include "platform/text/encoding.h"
#include "server/module/com_args.h"
#include "server/module/public_server.h"
#include "server/module/statement_steps.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

// Room for the reply of one whole catalogue.
constexpr LONG32 kCatalogueReplySize = 8 * 1024 * 1024;

struct Catalogue {
    int number;
    std::size_t fields;
    const char* update;
    const char* params[8];  // the markers of fields 2.. in order, then the key (field 1)
    const char* unknownCode;
};

// clang-format off
const Catalogue kCatalogues[] = {
    {1, 8, "Update NhSiMed Set AKA061=:pAKA061,AKA062=:pAKA062,AKA063=:pAKA063, AKA065=:pAKA065,AKA069=:pAKA069,AKA070=:pAKA070,AKA074=:pAKA074,AAE035=:pAAE035 where AKA060=:pAKA060",
     {"pAKA061", "pAKA062", "pAKA063", "pAKA065", "pAKA069", "pAKA070", "pAKA074", "pAKA060"},
     "在社保药品表找不到要更新数据的医保码：AKA060="},
    {2, 4, "Update NhSiDs Set AKA091=:pAKA091,AKA063=:pAKA063,AKA065=:pAKA065,AAE035=:pAAE035 where AKA090=:pAKA090",
     {"pAKA091", "pAKA063", "pAKA065", "pAKA090"},
     "在社保诊疗项目表找不到要更新数据的医保码：AKA090="},
    {3, 3, "Update NhSiSc Set AKA102=:pAKA102,AKA063=:pAKA063,AAE035=:pAAE035 where AKA100=:pAKA100",
     {"pAKA102", "pAKA063", "pAKA100"},
     "在社保服务设施表找不到要更新数据的医保码：AKA100="},
};
// clang-format on

class UpdateAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Abandon(BSTR* pvValue, const std::string& message) {
    SetText(pvValue, message);
    throw UpdateAbandoned(message);
}

std::string Joined(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
    return line;
}

// The second object the bureau is asked through; released with the scope.
struct BureauObject {
    IPublicServer* object = nullptr;
    IPublicServer& orOwn(IPublicServer& own) { return object ? *object : own; }
    ~BureauObject() {
        if (object) object->Release();
    }
};

}  // namespace

HRESULT TPublicServer::NhSiUdCd(DATE piInDate, BSTR* pvValue, LONG32* pvIsOk) {
    return safecall([&] {
        *pvIsOk = -1;
        int applied = 0;
        if (!adoc.keepConnection()) adoc.setKeepConnection(true);
        ensureConnected();
        const OleDate date{piInDate};
        BureauObject second;
        try {
            adoc.beginTrans();
            if (IObjectContext* context = GetObjectContext()) {
                HRESULT hr = context->CreateInstance(CLSID_PublicServer, IID_IPublicServer,
                                                     reinterpret_cast<void**>(&second.object));
                if (FAILED(hr) || !second.object) throw std::runtime_error("不能在对象上下文中创建第二个服务对象");
            }
            IPublicServer& bureau = second.orOwn(*this);

            for (const Catalogue& catalogue : kCatalogues) {
                SiReply reply = SendSiRequest(
                    bureau, SiRequest({"17", std::to_string(catalogue.number), SiDate(date)}), kCatalogueReplySize);
                if (reply.refused()) Abandon(pvValue, reply.value);
                if (text::Utf8ToGbk(reply.value).size() >= static_cast<std::size_t>(kCatalogueReplySize))
                    Abandon(pvValue, "社保目录数据超出接收缓冲区，可能不完整，未更新。");
                if (TrimBlanksAndControls(reply.value).empty()) continue;

                SetStatement(qryTmp, catalogue.update);
                for (const std::string& record : SplitDelimited(TrimBlanksAndControls(reply.value), '$')) {
                    if (TrimBlanksAndControls(record).empty()) continue;
                    const std::vector<std::string> fields = SplitDelimited(record, '|');
                    if (fields.size() != catalogue.fields) Abandon(pvValue, "格式不匹配：" + Joined(fields));
                    for (std::size_t f = 1; f < fields.size(); ++f)
                        qryTmp.paramByName(catalogue.params[f - 1]).setValue(Value(std::string(TrimBlanksAndControls(fields[f]))));
                    qryTmp.paramByName(catalogue.params[catalogue.fields - 1])
                        .setValue(Value(std::string(TrimBlanksAndControls(fields[0]))));
                    qryTmp.paramByName("pAAE035").setValue(Value(date));
                    if (qryTmp.execSql() == 0) Abandon(pvValue, catalogue.unknownCode + fields[0]);
                    ++applied;
                }
            }

            SetStatement(qryTmp, "UPdate SysParam set Value=:pValue where Upper(modcode)='ADMISSION' and "
                                 "Upper(prmcode)='NHSIUDDATE'");
            qryTmp.paramByName("pValue").setValue(Value(SiDate(date)));
            qryTmp.execSql();

            adoc.commitTrans();
            SetText(pvValue, "更新完毕,更新记录数：" + std::to_string(applied));
            *pvIsOk = 1;
        } catch (const std::exception& e) {
            RollbackIfOpen(adoc);
            *pvIsOk = -1;
            if (TrimBlanksAndControls(Text(*pvValue)).empty()) SetText(pvValue, std::string("更新数据出错。") + e.what());
        }
    });
}

}  // namespace oriel
