#include "bureau-sim/business.h"

#include <chrono>
#include <map>
#include <optional>

#include "bureau-sim/seed.h"
#include "platform/text/encoding.h"

namespace oriel::bureau {
namespace {

// A refusal on its way out of a business handler; UTF-8 text.
struct Refusal {
    std::string text;
};

[[noreturn]] void Refuse(std::string text) { throw Refusal{std::move(text)}; }

// A value from the request as it may be quoted back: at most 40 characters.
std::string Echo(const std::string& utf8) {
    std::size_t chars = 0, i = 0;
    while (i < utf8.size()) {
        if (chars == 40) return utf8.substr(0, i) + "…";
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return utf8;
}

std::vector<std::string> Split(const std::string& utf8, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = utf8.find(separator, start);
        fields.push_back(utf8.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

bool IsVisit(const std::string& visit) {
    if (visit.size() < 3 || visit.size() > 12 || visit.compare(0, 2, "ZY") != 0) return false;
    for (std::size_t i = 2; i < visit.size(); ++i)
        if (visit[i] < '0' || visit[i] > '9') return false;
    return true;
}

void RequireDate(const std::string& value, const std::string& what) {
    if (!IsDate(value)) Refuse(what + "不正确：" + Echo(value) + "（应为yyyy-mm-dd）");
}

void RequireInsured(Database& db, const std::string& sicode) {
    Statement s = db.prepare("SELECT 1 FROM insured WHERE sicode = ?1");
    if (!s.bind(1, sicode).step()) Refuse("查无此参保人，社保号：" + Echo(sicode));
}

std::optional<std::string> ActiveSerial(Database& db, const std::string& visit) {
    Statement s = db.prepare("SELECT serial FROM registrations WHERE visit = ?1 AND state = 'active'");
    if (!s.bind(1, visit).step()) return std::nullopt;
    return s.text(0);
}

// "01": fields 2 visit, 3 SI number, 5 admission date, 6 diagnosis,
// 8 disease kind, 9 staff. Answers the new serial number followed by "|".
std::string Register(Database& db, const std::vector<std::string>& f) {
    const std::string& visit = f[1];
    if (!IsVisit(visit)) Refuse("住院号不正确：" + Echo(visit) + "（应为ZY加住院流水号）");
    RequireInsured(db, f[2]);
    RequireDate(f[4], "入院日期");
    if (auto serial = ActiveSerial(db, visit))
        Refuse("该住院号已有有效的入院登记，不能重复登记：" + visit + "，交易流水号" + *serial);

    const std::int64_t number = std::stoll(db.scalar("SELECT value FROM meta WHERE key = 'next_serial'").value());
    char serial[32];
    std::snprintf(serial, sizeof serial, "SB%06lld", static_cast<long long>(number));
    db.prepare("UPDATE meta SET value = ?1 WHERE key = 'next_serial'").bind(1, std::to_string(number + 1)).run();
    db.prepare(
          "INSERT INTO registrations (serial, visit, sicode, indate, diagnosis, kind, staff, state, registered)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'active', ?8)")
        .bind(1, std::string_view(serial))
        .bind(2, visit)
        .bind(3, f[2])
        .bind(4, f[4])
        .bind(5, f[5])
        .bind(6, f[7])
        .bind(7, f[8])
        .bind(8, NowText())
        .run();
    return std::string(serial) + "|";
}

// "99": field 2 the serial number of a registration, 3 its business code
// (only "01" can be cancelled), 4 the operator.
std::string Cancel(Database& db, const std::vector<std::string>& f) {
    const std::string& serial = f[1];
    if (f[2] != "01") Refuse("只能撤销入院登记（业务01）的交易，不能撤销业务：" + Echo(f[2]));
    Statement s = db.prepare("SELECT state FROM registrations WHERE serial = ?1");
    if (!s.bind(1, serial).step()) Refuse("找不到交易流水号：" + Echo(serial));
    if (s.text(0) != "active") Refuse("该交易已经撤销，不能重复撤销：" + serial);
    Statement update = db.prepare(
        "UPDATE registrations SET state = 'cancelled', cancelled = ?2, cancel_staff = ?3"
        " WHERE serial = ?1 AND state = 'active'");
    update.bind(1, serial).bind(2, NowText()).bind(3, f[3]).run();
    if (db.changes() != 1) Refuse("该交易已经撤销，不能重复撤销：" + serial);
    return "撤销成功";
}

// "05": field 2 visit, 3 SI number, 4 disease kind, 5 admission date,
// 6 diagnosis, 7 to 9 kept as sent, 10 the mask of fields 3 to 9 that changed.
std::string Change(Database& db, const std::vector<std::string>& f, const std::string& request) {
    const std::string& visit = f[1];
    const std::string& mask = f[9];
    bool wellFormed = mask.size() == 7;
    for (char c : mask) wellFormed = wellFormed && (c == '0' || c == '1');
    if (!wellFormed) Refuse("变更标志不正确：" + Echo(mask) + "（应为7位，每位0或1）");
    if (!f[4].empty() || mask[2] == '1') RequireDate(f[4], "入院日期");
    const auto serial = ActiveSerial(db, visit);
    if (!serial) Refuse("该住院号没有有效的入院登记，不能变更：" + Echo(visit));
    if (mask[0] == '1') RequireInsured(db, f[2]);

    // Fields 3 to 6 that the mask marks replace the registered values.
    static const char* const columns[] = {"sicode", "kind", "indate", "diagnosis"};
    for (int i = 0; i < 4; ++i) {
        if (mask[i] != '1') continue;
        db.prepare(std::string("UPDATE registrations SET ") + columns[i] + " = ?1 WHERE serial = ?2")
            .bind(1, f[2 + i])
            .bind(2, *serial)
            .run();
    }
    db.prepare("INSERT INTO changes (serial, visit, mask, fields, at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, *serial)
        .bind(2, visit)
        .bind(3, mask)
        .bind(4, request)
        .bind(5, NowText())
        .run();
    return "变更成功";
}

// "17": field 2 the catalogue (1 drugs, 2 treatment items, 3 facilities),
// 3 the date: every record changed on or after it.
std::string Catalogue(Database& db, const std::vector<std::string>& f) {
    static const std::map<std::string, int> numbers = {{"1", 1}, {"2", 2}, {"3", 3}};
    auto number = numbers.find(f[1]);
    if (number == numbers.end()) Refuse("目录类别不正确：" + Echo(f[1]) + "（应为1、2或3）");
    RequireDate(f[2], "目录更新日期");
    static const char* const selects[] = {
        "",
        "SELECT code, f2, f3, f4, f5, f6, f7, f8 FROM catalogue WHERE catno = 1 AND changed >= ?1 ORDER BY code",
        "SELECT code, f2, f3, f4 FROM catalogue WHERE catno = 2 AND changed >= ?1 ORDER BY code",
        "SELECT code, f2, f3 FROM catalogue WHERE catno = 3 AND changed >= ?1 ORDER BY code",
    };
    Statement s = db.prepare(selects[number->second]);
    s.bind(1, f[2]);
    std::string reply;
    while (s.step()) {
        std::string record;
        for (int i = 0; i < kCatalogueFields[number->second]; ++i) {
            if (i > 0) record += '|';
            record += QuoteItem(s.text(i), "|$");
        }
        if (!reply.empty()) reply += '$';
        reply += QuoteItem(record, "$");
    }
    return reply;
}

// The fields each business code has.
const std::map<std::string, std::size_t>& FieldCounts() {
    static const std::map<std::string, std::size_t> counts = {{"01", 14}, {"99", 4}, {"05", 10}, {"17", 3}};
    return counts;
}

Answer Business(Database& db, const std::string& request) {
    try {
        std::string utf8;
        try {
            utf8 = text::GbkToUtf8(request);
        } catch (const text::EncodingError&) {
            Refuse("请求不是有效的GBK文本");
        }
        const std::vector<std::string> f = Split(utf8, '|');
        auto expected = FieldCounts().find(f[0]);
        if (expected == FieldCounts().end()) Refuse("未知的业务类型：" + Echo(f[0]));
        if (f.size() != expected->second)
            Refuse("业务" + f[0] + "的字段个数不正确：应为" + std::to_string(expected->second) + "个，收到" +
                   std::to_string(f.size()) + "个");

        std::string reply;
        if (f[0] == "01") reply = Register(db, f);
        else if (f[0] == "99") reply = Cancel(db, f);
        else if (f[0] == "05") reply = Change(db, f, utf8);
        else reply = Catalogue(db, f);

        std::string gbk = text::Utf8ToGbk(reply);
        if (gbk.size() + 1 > kReplyCapacity)
            Refuse("目录数据共" + std::to_string(gbk.size()) + "字节，超出接口缓冲区（" +
                   std::to_string(kReplyCapacity - 1) + "字节），请用更近的日期下载");
        return {0, std::move(gbk)};
    } catch (const Refusal& refusal) {
        return {-1, text::Utf8ToGbk(refusal.text)};
    }
}

}  // namespace

Answer HandleRequest(State& state, const std::string& request) {
    Answer answer;
    state.db().immediate([&] {
        // A refused request keeps nothing it may have written before it was
        // refused; its journal entry stays.
        state.db().exec("SAVEPOINT business");
        answer = Business(state.db(), request);
        state.db().exec(answer.result < 0 ? "ROLLBACK TO business" : "RELEASE business");
        if (answer.result < 0) state.db().exec("RELEASE business");
        state.journal(request, answer.reply, answer.result);
    });
    return answer;
}

std::string BusinessCode(const std::string& request) { return request.substr(0, request.find('|')); }

std::string QuoteItem(std::string_view item, std::string_view separators) {
    bool quote = false;
    for (char c : item) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b <= 32 || c == '"' || separators.find(c) != std::string_view::npos) quote = true;
    }
    if (!quote) return std::string(item);
    std::string quoted = "\"";
    for (char c : item) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

bool IsDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    auto number = [&](std::size_t at, std::size_t length) { return std::stoi(std::string(text.substr(at, length))); };
    using namespace std::chrono;
    return year_month_day(year(number(0, 4)), month(number(5, 2)), day(number(8, 2))).ok();
}

}  // namespace oriel::bureau
