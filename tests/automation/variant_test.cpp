// VARIANT ownership, arrays and VariantChangeType.
#include <gtest/gtest.h>

#include "platform/automation/errors.h"
#include "platform/automation/variant.h"

namespace oriel {
namespace {

TEST(Variant, HasTheComLayout) {
    EXPECT_EQ(sizeof(VARIANT), 24u);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(reinterpret_cast<char*>(&v.lVal) - reinterpret_cast<char*>(&v), 8);
    EXPECT_EQ(reinterpret_cast<char*>(&v.decVal) - reinterpret_cast<char*>(&v), 0);
    v.decVal.Lo64 = 5;
    v.vt = VT_DECIMAL;  // vt overlays the decimal's reserved word
    EXPECT_EQ(v.decVal.wReserved, VT_DECIMAL);
    EXPECT_EQ(v.decVal.Lo64, 5u);
}

TEST(Variant, CopiesAreDeepAndClearFreesEverything) {
    Variant text("病区");
    Variant copy = text;
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    Variant array(std::vector<Variant>{Variant("a"), Variant(std::vector<Variant>{Variant("nested")})});
    Variant arrayCopy = array;
    EXPECT_NE(arrayCopy.parray, array.parray);
    array.set(1, Variant(1));
    EXPECT_EQ(arrayCopy.get(1).get(0).toText(), "nested");

    Variant moved = std::move(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(moved.toText(), "病区");

    VARIANT raw = moved.detach();
    EXPECT_TRUE(moved.isEmpty());
    Variant back = Variant::attach(raw);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(back.toText(), "病区");
    *back.out() = Variant(3).detach();
    EXPECT_EQ(back.toInt32(), 3);

    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(static_cast<VARIANT*>(&back), &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(back.toInt32(), 3);  // a failed copy leaves the target as it was
}

TEST(Variant, ArraysOfVariants) {
    Variant a = Variant::Array(3);
    EXPECT_EQ(a.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_TRUE(a.isArray());
    EXPECT_EQ(a.count(), 3);
    EXPECT_EQ(a.lowerBound(), 0);
    EXPECT_EQ(a.upperBound(), 2);
    EXPECT_TRUE(a.get(0).isEmpty());
    a.set(2, Variant("x"));
    EXPECT_EQ(a.get(2).toText(), "x");

    // Parameter array of a statement: count, then name, value, type, direction.
    Variant params(std::vector<Variant>{1, "PATID", 1001, 3, "1"});
    EXPECT_EQ(params.get(0).toInt32(), 1);
    EXPECT_EQ(params.get(1).toText(), "PATID");
    EXPECT_EQ(params.get(4).toInt32(), 1);

    for (std::int32_t outside : {-1, 3}) {
        try {
            a.get(outside);
            ADD_FAILURE();
        } catch (const VariantError& e) {
            EXPECT_STREQ(e.what(), "Variant or safe array index out of bounds");
        }
        EXPECT_THROW(a.set(outside, Variant(1)), VariantError);
    }
    try {
        Variant(5).get(0);
        ADD_FAILURE();
    } catch (const VariantError& e) {
        EXPECT_STREQ(e.what(), "Variant is not an array");
    }
    EXPECT_THROW(Variant("x").count(), VariantError);

    // Arrays with another lower bound (built by a client) index from it.
    Variant based;
    based.vt = VT_ARRAY | VT_I4;
    based.parray = SafeArrayCreateVector(VT_I4, 1, 2);
    based.set(1, Variant("41"));  // coerced to the element type
    based.set(2, Variant(2.5));
    EXPECT_EQ(based.get(1).vt, VT_I4);
    EXPECT_EQ(based.get(1).toInt32(), 41);
    EXPECT_EQ(based.get(2).toInt32(), 2);
    EXPECT_THROW(based.get(0), VariantError);
    EXPECT_THROW(based.set(1, Variant("x")), ConvertError);
}

TEST(Variant, ByteArraysCarryBytes) {
    Bytes bytes{'<', '?', 0, 0xFF};
    Variant v(bytes);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(v.count(), 4);
    EXPECT_EQ(v.toBytes(), bytes);
    EXPECT_EQ(v.get(3).vt, VT_UI1);
    EXPECT_EQ(v.get(3).toInt32(), 255);
    v.set(0, Variant(65));
    EXPECT_EQ(v.toBytes()[0], 'A');
    EXPECT_THROW(v.set(0, Variant(256)), VariantError);
    EXPECT_EQ(Variant(Bytes{}).toBytes(), Bytes{});
    try {
        Variant("x").toBytes();
        ADD_FAILURE();
    } catch (const VariantError& e) {
        EXPECT_STREQ(e.what(), "Could not convert variant of type (OleStr) into type (Array Byte)");
    }
}

TEST(Variant, ReferencesAreFollowed) {
    Variant target(41);
    Variant ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &target;
    EXPECT_EQ(ref.toInt32(), 41);
    target = Variant("changed");
    EXPECT_EQ(ref.toText(), "changed");

    std::int32_t number = 9;
    Variant intRef;
    intRef.vt = VT_BYREF | VT_I4;
    intRef.plVal = &number;
    Variant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &intRef), S_OK);
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(copy.lVal, 9);
    ASSERT_EQ(VariantCopy(&copy, &intRef), S_OK);
    EXPECT_EQ(copy.plVal, &number);  // a reference copies as a reference
    // Destroying `ref`, `intRef` and `copy` must not free what they point at.
}

TEST(Variant, ChangeTypeResults) {
    struct Case {
        Variant input;
        VARTYPE to;
        HRESULT hr;
    } cases[] = {
        {Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH},
        {Variant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH},
        {Variant::Null(), VT_NULL, S_OK},
        {Variant(), VT_BSTR, S_OK},
        {Variant("x"), VT_I4, DISP_E_TYPEMISMATCH},
        {Variant("70000"), VT_I2, DISP_E_OVERFLOW},
        {Variant(-1), VT_UI1, DISP_E_OVERFLOW},
        {Variant(255), VT_UI1, S_OK},
        {Variant(1e300), VT_R4, DISP_E_OVERFLOW},
        {Variant(1e300), VT_CY, DISP_E_OVERFLOW},
        {Variant("1.23456"), VT_CY, S_OK},
        {Variant(Bytes{1}), VT_I4, DISP_E_TYPEMISMATCH},
        {Variant(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH},
        {Variant(1), VT_EMPTY, S_OK},
    };
    for (const Case& c : cases) {
        Variant out(7);
        EXPECT_EQ(VariantChangeType(&out, &c.input, 0, c.to), c.hr) << VarTypeName(c.input.vt) << " to " << c.to;
        if (FAILED(c.hr)) EXPECT_EQ(out.lVal, 7);  // untouched on failure
        else EXPECT_EQ(out.vt, c.to);
    }
    Variant cy;
    VariantChangeType(&cy, &cases[10].input, 0, VT_CY);
    EXPECT_EQ(cy.cyVal.int64, 12346);  // four decimals, half to even

    Variant b(true), text;
    ASSERT_EQ(VariantChangeType(&text, &b, 0, VT_BSTR), S_OK);
    EXPECT_EQ(text.toText(), "-1");
    ASSERT_EQ(VariantChangeType(&text, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(text.toText(), "True");

    Variant inPlace("12");
    ASSERT_EQ(VariantChangeType(&inPlace, &inPlace, 0, VT_I4), S_OK);
    EXPECT_EQ(inPlace.vt, VT_I4);
    EXPECT_EQ(inPlace.lVal, 12);
}

TEST(Variant, DecimalText) {
    const char* texts[] = {"0", "-12.50", "0.0001", "79228162514264337593543950335", "-0.5"};
    for (const char* t : texts) {
        DECIMAL d;
        ASSERT_TRUE(DecimalFromText(t, &d)) << t;
        EXPECT_EQ(DecimalToText(d), t);
    }
    DECIMAL d;
    EXPECT_FALSE(DecimalFromText("79228162514264337593543950336", &d));  // 2^96
    EXPECT_FALSE(DecimalFromText("1e5", &d));
    EXPECT_FALSE(DecimalFromText("", &d));
}

TEST(Variant, ChangeTypeToDecimal) {
    struct Case {
        Variant input;
        const char* text;  // nullptr: overflow
    } cases[] = {
        {Variant("-12.50"), "-12.50"},
        {Variant(0.1), "0.1"},  // 15 significant digits of the double
        {Variant(std::int64_t{-9007199254740993}), "-9007199254740993"},
        // Beyond 96 bits the decimals round away, half to even, until it fits.
        {Variant("79228162514264337593543950.3355"), "79228162514264337593543950.34"},
        {Variant("79228162514264337593543950336"), nullptr},  // 2^96, no decimals to give up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toText());
        Variant out;
        HRESULT hr = VariantChangeType(&out, &c.input, 0, VT_DECIMAL);
        if (!c.text) {
            EXPECT_EQ(hr, DISP_E_OVERFLOW);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(out.vt, VT_DECIMAL);
        EXPECT_EQ(DecimalToText(out.decVal), c.text);
    }
}

TEST(Variant, TypeNames) {
    struct Case {
        VARTYPE vt;
        const char* name;
    } cases[] = {
        {VT_EMPTY, "Empty"},   {VT_NULL, "Null"},         {VT_I2, "Smallint"},
        {VT_I4, "Integer"},    {VT_R8, "Double"},         {VT_CY, "Currency"},
        {VT_DATE, "Date"},     {VT_BSTR, "OleStr"},       {VT_BOOL, "Boolean"},
        {VT_VARIANT, "Variant"}, {VT_UI1, "Byte"},        {VT_ARRAY | VT_UI1, "Array Byte"},
        {VT_ARRAY | VT_VARIANT, "Array Variant"}, {VT_BYREF | VT_I4, "ByRef Integer"},
    };
    for (const Case& c : cases) EXPECT_EQ(VarTypeName(c.vt), c.name);
}

}  // namespace
}  // namespace oriel
