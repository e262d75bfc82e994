// Conversions of Variant with the platform's results and messages.
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "platform/automation/errors.h"
#include "platform/automation/oledate.h"
#include "platform/automation/variant.h"

namespace oriel {
namespace {

Variant currency(std::int64_t scaled) {
    Variant v;
    v.vt = VT_CY;
    v.cyVal.int64 = scaled;
    return v;
}

Variant decimal(const char* text) {
    Variant v;
    EXPECT_TRUE(DecimalFromText(text, &v.decVal)) << text;
    v.vt = VT_DECIMAL;
    return v;
}

// The exact message a conversion fails with.
struct Fails {
    const char* message;
};

// A conversion either gives a value or fails.
template <typename T>
struct Case {
    Variant input;
    std::variant<T, Fails> expected;
};

std::string describe(const Variant& v) {
    try {
        return VarTypeName(v.vt) + " " + v.toTextOrEmpty();
    } catch (const Error&) {
        return VarTypeName(v.vt);
    }
}

template <typename T>
void check(const std::vector<Case<T>>& cases, std::function<T(const Variant&)> convert) {
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.input));
        if (std::holds_alternative<T>(c.expected)) {
            EXPECT_EQ(convert(c.input), std::get<T>(c.expected));
        } else {
            try {
                convert(c.input);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), std::get<Fails>(c.expected).message);
            }
        }
    }
}

TEST(VariantConvert, ToInt32) {
    check<std::int32_t>(
        {
            {Variant(), 0},
            {Variant::Null(), Fails{"Could not convert variant of type (Null) into type (Integer)"}},
            {Variant(std::int16_t{-7}), -7},
            {Variant("12"), 12},
            {Variant(" -12 "), -12},
            {Variant("x"), Fails{"'x' is not a valid integer value"}},
            {Variant(""), Fails{"'' is not a valid integer value"}},
            {Variant("2147483648"), Fails{"Overflow while converting variant of type (OleStr) into type (Integer)"}},
            {Variant(2.5), 2},
            {Variant(3.5), 4},
            {Variant(-2.5), -2},
            {Variant(2.51), 3},
            {Variant(1e10), Fails{"Overflow while converting variant of type (Double) into type (Integer)"}},
            {Variant(true), -1},
            {Variant(false), 0},
            {currency(25000), 2},   // 2.5 rounds to even
            {currency(35000), 4},
            {decimal("-7.5"), -8},
            {Variant(std::int64_t{1} << 40), Fails{"Overflow while converting variant of type (Int64) into type (Integer)"}},
            {Variant(OleDate{2.75}), 3},
            {Variant(Bytes{1, 2}), Fails{"Could not convert variant of type (Array Byte) into type (Integer)"}},
        },
        [](const Variant& v) { return v.toInt32(); });
}

TEST(VariantConvert, ToDouble) {
    check<double>(
        {
            {Variant(), 0.0},
            {Variant::Null(), Fails{"Could not convert variant of type (Null) into type (Double)"}},
            {Variant("1.25"), 1.25},
            {Variant(" 1e3 "), 1000.0},
            {Variant("1,5"), Fails{"'1,5' is not a valid floating point value"}},
            {Variant("abc"), Fails{"'abc' is not a valid floating point value"}},
            {Variant(7), 7.0},
            {Variant(true), -1.0},
            {currency(12345), 1.2345},
            {decimal("0.1"), 0.1},
            {Variant(OleDate{1.5}), 1.5},
        },
        [](const Variant& v) { return v.toDouble(); });
}

TEST(VariantConvert, ToText) {
    check<std::string>(
        {
            {Variant(), ""},
            {Variant::Null(), Fails{"Could not convert variant of type (Null) into type (String)"}},
            {Variant("病区"), "病区"},
            {Variant(-42), "-42"},
            {Variant(0.1), "0.1"},
            {Variant(1.0 / 3), "0.333333333333333"},
            {Variant(1e20), "1E20"},
            {Variant(1.5e-7), "1.5E-7"},
            {Variant(true), "True"},
            {Variant(false), "False"},
            {currency(125000), "12.5"},
            {decimal("-12.50"), "-12.50"},
            {Variant(OleDateFromParts(2026, 3, 1, 8, 5, 9)), "2026-03-01 08:05:09"},
            {Variant(OleDateFromParts(2026, 3, 1)), "2026-03-01"},
            {Variant(std::vector<Variant>{1}), Fails{"Could not convert variant of type (Array Variant) into type (String)"}},
        },
        [](const Variant& v) { return v.toText(); });
    EXPECT_EQ(Variant::Null().toTextOrEmpty(), "");
    EXPECT_EQ(Variant(5).toBstr().toUtf8(), "5");
}

TEST(VariantConvert, ToDate) {
    check<OleDate>(
        {
            {Variant(), OleDate{0}},
            {Variant::Null(), Fails{"Could not convert variant of type (Null) into type (Date)"}},
            {Variant("2026-03-01 08:05:09"), OleDateFromParts(2026, 3, 1, 8, 5, 9)},
            {Variant("1899-12-29"), OleDate{-1}},
            {Variant("2023-02-29"), Fails{"'2023-02-29' is not a valid date and time"}},
            {Variant("tomorrow"), Fails{"'tomorrow' is not a valid date and time"}},
            {Variant(45000.25), OleDate{45000.25}},
            {Variant(1e9), Fails{"Overflow while converting variant of type (Double) into type (Date)"}},
        },
        [](const Variant& v) { return v.toDate(); });
}

// A double whose digits lie all below the 28 decimals a DECIMAL holds
// rounds to zero (the rounding divisor would not even fit 128 bits).
TEST(VariantConvert, TinyNumbersBecomeDecimalZero) {
    for (const Variant& from : {Variant(1e-93), Variant("9995999E-99"), Variant(-4.9e-324), Variant(4e-29)}) {
        Variant out;
        ASSERT_EQ(VariantChangeType(&out, &from, 0, VT_DECIMAL), S_OK);
        EXPECT_EQ(DecimalToText(out.decVal), "0");
    }
    Variant kept, from(6e-28);
    ASSERT_EQ(VariantChangeType(&kept, &from, 0, VT_DECIMAL), S_OK);
    EXPECT_EQ(DecimalToText(kept.decVal), "0.0000000000000000000000000006");
}

TEST(VariantConvert, ToBool) {
    check<bool>(
        {
            {Variant(), false},
            {Variant::Null(), Fails{"Could not convert variant of type (Null) into type (Boolean)"}},
            {Variant(0), false},
            {Variant(2), true},
            {Variant(0.0), false},
            {Variant("true"), true},
            {Variant(" FALSE "), false},
            {Variant("-1"), true},
            {Variant("0"), false},
            {Variant("yes"), Fails{"Could not convert variant of type (OleStr) into type (Boolean)"}},
        },
        [](const Variant& v) { return v.toBool(); });
    EXPECT_EQ(Variant(true).boolVal, VARIANT_TRUE);
    EXPECT_EQ(Variant(false).boolVal, VARIANT_FALSE);
}

TEST(VariantConvert, ValueRoundTrip) {
    const Value values[] = {
        Value(),
        Value(std::int64_t{-5}),
        Value(std::int64_t{1} << 40),
        Value(2.5),
        Value(Decimal{"-12.50"}),
        Value(Decimal{"79228162514264337593543950335"}),
        Value("住院"),
        Value(OleDate{-1.25}),
        Value(true),
        Value(Bytes{0, 1, 0xFF}),
    };
    for (const Value& v : values) EXPECT_EQ(Variant(v).toValue(), v) << static_cast<int>(v.kind());

    EXPECT_EQ(Variant(Value(std::int64_t{7})).vt, VT_I4);
    EXPECT_EQ(Variant(Value(std::int64_t{1} << 40)).vt, VT_I8);
    EXPECT_EQ(Variant(Value(Decimal{"1.5"})).vt, VT_DECIMAL);
    // Beyond 96 bits a decimal travels as a double.
    Variant huge(Value(Decimal{"123456789012345678901234567890"}));
    EXPECT_EQ(huge.vt, VT_R8);
    EXPECT_DOUBLE_EQ(huge.dblVal, 1.2345678901234568e29);

    EXPECT_EQ(Variant(std::int16_t{3}).toValue(), Value(std::int64_t{3}));
    EXPECT_EQ(currency(15000).toValue(), Value(Decimal{"1.5"}));
    try {
        Variant(std::vector<Variant>{1}).toValue();
        ADD_FAILURE() << "an array of variants became a value";
    } catch (const VariantError& e) {
        EXPECT_STREQ(e.what(), "Invalid variant type conversion");
    }
}

}  // namespace
}  // namespace oriel
