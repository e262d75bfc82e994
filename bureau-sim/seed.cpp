// The seed: insured persons, the demo stays' registrations and the three
// catalogues. Generated catalogue names are deliberately awkward for the
// "17" reply: blanks, double quotes, "|" and "$" inside values, and
// characters whose second GBK byte is 0x7C (the byte of "|"), so that a
// reader that splits bytes instead of characters, or ignores the quoting,
// gets the fields wrong. Most rows changed between 2020 and 2025; every
// hundredth row, and the demo codes, changed in early 2026, so that an
// update from the demo's last update date (2026-01-05) stays small.
#include "bureau-sim/seed.h"

#include <chrono>
#include <cstdio>

namespace oriel::bureau {
namespace {

using namespace std::chrono;

std::string DateText(sys_days day) {
    year_month_day ymd(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::string ChangedOn(int i) {
    if (i % 100 == 0) return DateText(sys_days(2026y / January / 10) + days((i / 100) * 3 % 60));
    return DateText(sys_days(2020y / January / 1) + days(i * 37 % 2190));
}

// Characters whose GBK form ends in 0x7C.
const char* const kTrail7C[] = {"鹼", "東", "質", "纜", "縷", "瑋", "脇", "觸", "飢", "遼"};

// What a generated name carries besides its plain text, by variant.
std::string Decorated(const std::string& plain, int i) {
    const std::string odd = kTrail7C[(i + i / 100) % 10];
    switch ((i * 7 + i / 100) % 6) {
    case 1: return plain + " 缓释";                       // a blank
    case 2: return "\"" + plain + "\"儿童";               // double quotes
    case 3: return odd + plain + odd;                      // 0x7C as a second byte, at both ends
    case 4: return plain + "|$复方";                       // the separators themselves
    case 5: return "\"" + odd + "\" " + plain;             // all at once
    default: return plain;
    }
}

CatalogueRow Drug(int i) {
    static const char* const bases[] = {"阿莫西林", "头孢克肟", "布洛芬",   "对乙酰氨基酚", "甲硝唑",   "奥美拉唑",
                                        "硝苯地平", "二甲双胍", "阿托伐他汀", "氯雷他定",   "维生素C", "葡萄糖",
                                        "左氧氟沙星", "氨溴索", "银黄",     "板蓝根"};
    static const char* const english[] = {"Amoxicillin",  "Cefixime",   "Ibuprofen", "Paracetamol",
                                          "Metronidazole", "Omeprazole", "Nifedipine", "Metformin",
                                          "Atorvastatin", "Loratadine", "Vitamin C", "Glucose",
                                          "Levofloxacin", "Ambroxol",   "Yinhuang",  "Banlangen"};
    static const char* const forms[] = {"片剂", "胶囊剂", "注射剂", "颗粒剂", "口服液", "丸剂"};
    static const char* const suffixes[] = {"片", "胶囊", "注射液", "颗粒", "口服液", "丸"};
    static const char* const formsEnglish[] = {"Tablets", "Capsules", "Injection", "Granules", "Oral liquid", "Pills"};
    static const char* const strengths[] = {"0.1g*10片", "0.25g*24粒", "2ml:0.2g", "10g*20袋", "10ml*6支", "27mg*180丸"};
    static const char* const grades[] = {"甲", "乙", "丙"};
    static const char* const shares[] = {"0", "0.1", "0.2"};
    const int b = i % 16, f = (i / 16) % 6;
    std::string strength = strengths[f];
    if (i % 50 == 0) strength += " 盒装";
    return {{CatalogueCode(1, i), Decorated(std::string(bases[b]) + suffixes[f], i),
             std::string(english[b]) + " " + formsEnglish[f], i % 3 == 0 ? "11" : (i % 3 == 1 ? "12" : "13"),
             grades[(i / 3) % 3], shares[(i / 9) % 3], forms[f], strength},
            ChangedOn(i)};
}

CatalogueRow TreatmentItem(int i) {
    static const char* const bases[] = {"血常规", "尿常规", "肝功能检查", "肾功能检查", "心电图", "B超检查",
                                        "CT平扫", "磁共振成像", "静脉输液", "肌肉注射", "大换药", "导尿术"};
    static const char* const kinds[] = {"04", "05", "06", "07", "08", "09"};
    static const char* const grades[] = {"甲", "乙", "丙"};
    return {{CatalogueCode(2, i), Decorated(bases[i % 12], i), kinds[(i / 12) % 6], grades[(i / 5) % 3]},
            ChangedOn(i)};
}

CatalogueRow Facility(int i) {
    static const char* const bases[] = {"普通病房床位费", "加床", "一级护理", "二级护理", "三级护理",
                                        "特级护理", "重症监护", "吸氧", "空调费", "陪护床"};
    static const char* const kinds[] = {"01", "02", "03"};
    return {{CatalogueCode(3, i), Decorated(bases[i % 10], i), kinds[(i / 10) % 3]}, ChangedOn(i)};
}

// The demo tables' codes, with the bureau's own (newer) texts.
std::vector<CatalogueRow> DemoRows(int catalogue) {
    const std::string changed = "2026-02-01";
    switch (catalogue) {
    case 1:
        return {{{"XJ01CA04", "阿莫西林胶囊", "Amoxicillin Capsules", "11", "甲", "0", "胶囊剂", "0.25g*24粒"}, changed},
                {{"XJ01DC02", "头孢呋辛酯片", "Cefuroxime axetil Tablets", "11", "乙", "0.1", "片剂", "0.25g*12片"},
                 changed},
                {{"XB05BB01", "氯化钠注射液 0.9%", "Sodium chloride Injection", "11", "甲", "0", "注射剂", "250ml:2.25g"},
                 changed},
                {{"ZC01AA01", "\"复方\"丹参滴丸", "Compound Danshen Pills", "12", "乙", "0.1", "丸剂", "27mg*180丸"},
                 changed}};
    case 2:
        return {{{"250101001", "血细胞分析（五分类）", "04", "甲"}, changed},
                {{"250305001", "肝功能 常规检查", "04", "甲"}, changed},
                {{"210300001", "X线摄影\"DR\"", "05", "甲"}, changed},
                {{"120400001", "静脉输液（東院区）", "07", "乙"}, changed}};
    default:
        return {{{"110200001", "普通病房床位费 三人间", "01"}, changed},
                {{"110200002", "加床费", "01"}, changed},
                {{"110300001", "一级护理（全天）", "02"}, changed}};
    }
}

void SeedInsured(Database& db) {
    static const char* const surnames[] = {"陈", "李", "黄", "张", "梁", "何", "冯", "麦", "吴", "郭"};
    static const char* const given[] = {"志强", "丽华", "国明", "秀英", "建国", "美玲", "伟", "芳", "家豪", "嘉欣"};
    Statement insert = db.prepare("INSERT INTO insured (sicode, name) VALUES (?1, ?2)");
    for (const char* prefix : {"NH2025", "NH2026"}) {
        for (int i = 1; i <= 500; ++i) {
            char code[32];
            std::snprintf(code, sizeof code, "%s%06d", prefix, i);
            insert.bind(1, std::string_view(code)).bind(2, std::string(surnames[i % 10]) + given[(i / 10) % 10]);
            insert.run();
            insert.reset();
        }
    }
}

}  // namespace

std::string CatalogueCode(int catalogue, int i) {
    static const char* const prefixes[] = {"", "YP", "ZL", "FS"};
    char code[16];
    std::snprintf(code, sizeof code, "%s%06d", prefixes[catalogue], i);
    return code;
}

std::vector<CatalogueRow> SeedCatalogue(int catalogue) {
    std::vector<CatalogueRow> rows = DemoRows(catalogue);
    for (int i = 1; i <= kGeneratedRows[catalogue]; ++i)
        rows.push_back(catalogue == 1 ? Drug(i) : catalogue == 2 ? TreatmentItem(i) : Facility(i));
    return rows;
}

void WriteSeed(Database& db) {
    SeedInsured(db);
    // The demo stays that the demo database shows as registered.
    db.exec(R"(INSERT INTO registrations
        (serial, visit, sicode, indate, diagnosis, kind, staff, state, registered) VALUES
        ('SB0001', 'ZY5001', 'NH2026000101', '2026-03-06', '社区获得性肺炎', '1', '8', 'active', '2026-03-06 09:30:00.000'),
        ('SB0003', 'ZY5003', 'NH2026000103', '2026-03-01', '肺恶性肿瘤', '3', '8', 'active', '2026-03-01 08:50:00.000'),
        ('SB0004', 'ZY5004', 'NH2025000104', '2026-03-02', '胆囊结石伴胆囊炎', '1', '57', 'active', '2026-03-02 14:20:00.000'),
        ('SB0012', 'ZY5012', 'NH2026000111', '2026-03-06', '急性胃肠炎', '1', '57', 'active', '2026-03-06 23:20:00.000'))");
    db.exec("INSERT INTO meta (key, value) VALUES ('next_serial', '1001')");
    for (int catalogue = 1; catalogue <= 3; ++catalogue) {
        Statement insert = db.prepare(
            "INSERT INTO catalogue (catno, code, f2, f3, f4, f5, f6, f7, f8, changed)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        for (const CatalogueRow& row : SeedCatalogue(catalogue)) {
            insert.bind(1, std::int64_t{catalogue});
            for (int f = 0; f < 8; ++f) {
                if (f < static_cast<int>(row.fields.size())) insert.bind(2 + f, row.fields[f]);
                else insert.bindNull(2 + f);
            }
            insert.bind(10, row.changed);
            insert.run();
            insert.reset();
        }
    }
}

}  // namespace oriel::bureau
