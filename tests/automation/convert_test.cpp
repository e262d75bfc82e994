#include "platform/automation/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/automation/errors.h"

namespace oriel {
namespace {

TEST(Convert, StrToInt) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"12", 12},         {"-12", -12},      {"+7", 7},   {"  5", 5},           {"$1F", 31},
        {"0x10", 16},       {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"$FFFFFFFF", -1},
        {"2147483648", {}}, {"5 ", {}},        {"", {}},    {"-", {}},            {"1.0", {}},
        {"x", {}},          {"１２", {}},      {"1F", {}},  {"$1G", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TryStrToInt(c.text), c.value) << c.text;
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value);
        } else {
            try {
                StrToInt(c.text);
                ADD_FAILURE() << c.text;
            } catch (const ConvertError& e) {
                EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid integer value");
            }
        }
    }
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_THROW(StrToInt64("9223372036854775808"), ConvertError);
    EXPECT_EQ(StrToIntDef("bad", -3), -3);
}

TEST(Convert, StrToFloat) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1.5", 1.5}, {" -2.25 ", -2.25}, {"+.5", 0.5}, {"3.", 3.0}, {"1e-3", 0.001}, {"1E+3", 1000.0},
        {"", {}},     {"1,5", {}},         {"e3", {}},   {"1e", {}},  {"inf", {}},     {"nan", {}},
        {"0x1p3", {}}, {"1e999", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TryStrToFloat(c.text), c.value) << c.text;
        if (!c.value) {
            try {
                StrToFloat(c.text);
                ADD_FAILURE() << c.text;
            } catch (const ConvertError& e) {
                EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid floating point value");
            }
        }
    }
}

TEST(Convert, FloatToStr) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},          {-0.0, "0"},          {1.5, "1.5"},       {-2.25, "-2.25"},     {0.1, "0.1"},
        {100, "100"},      {1e14, "100000000000000"}, {1e15, "1E15"}, {123456789012345678.0, "1.23456789012346E17"},
        {0.00001, "0.00001"}, {0.000001, "1E-6"}, {1.0 / 3, "0.333333333333333"}, {2.0 / 3, "0.666666666666667"},
        {NAN, "NAN"},      {-INFINITY, "-INF"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
    EXPECT_EQ(IntToStr(-42), "-42");
}

}  // namespace
}  // namespace oriel
