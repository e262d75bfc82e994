#include "platform/automation/safearray.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/automation/variant.h"

namespace oriel {
namespace {

// Counts references, to see that arrays AddRef and Release what they hold.
struct Counted : IUnknown {
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

TEST(SafeArray, DescriptorHasTheComLayout) {
    EXPECT_EQ(offsetof(SAFEARRAY, cDims), 0u);
    EXPECT_EQ(offsetof(SAFEARRAY, fFeatures), 2u);
    EXPECT_EQ(offsetof(SAFEARRAY, cbElements), 4u);
    EXPECT_EQ(offsetof(SAFEARRAY, cLocks), 8u);
    EXPECT_EQ(offsetof(SAFEARRAY, pvData), 16u);
    EXPECT_EQ(offsetof(SAFEARRAY, rgsabound), 24u);
    EXPECT_EQ(sizeof(SAFEARRAYBOUND), 8u);

    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 1, 3);
    EXPECT_EQ(a->cDims, 1);
    EXPECT_EQ(a->cbElements, sizeof(BSTR));
    EXPECT_EQ(a->fFeatures, FADF_HAVEVARTYPE | FADF_BSTR);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    LONG lb, ub;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &ub), S_OK);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 3);
    EXPECT_EQ(SafeArrayGetLBound(a, 2, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);

    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, nullptr), nullptr);
}

TEST(SafeArray, MultipleDimensionsRunLeftmostFastest) {
    SAFEARRAYBOUND bounds[2] = {{2, 10}, {3, -1}};  // [10..11] x [-1..1]
    SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 2u);
    LONG lb;
    SafeArrayGetLBound(a, 1, &lb);
    EXPECT_EQ(lb, 10);
    SafeArrayGetLBound(a, 2, &lb);
    EXPECT_EQ(lb, -1);
    EXPECT_EQ(a->rgsabound[0].lLbound, -1);  // stored rightmost first, as COM does
    for (LONG j = -1; j <= 1; ++j)
        for (LONG i = 10; i <= 11; ++i) {
            LONG idx[2] = {i, j};
            std::int32_t v = i * 100 + j;
            ASSERT_EQ(SafeArrayPutElement(a, idx, &v), S_OK);
        }
    std::int32_t* data;
    ASSERT_EQ(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(data[0], 999);
    EXPECT_EQ(data[1], 1099);
    EXPECT_EQ(data[2], 1000);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);

    LONG outside[][2] = {{9, 0}, {12, 0}, {10, -2}, {10, 2}};
    std::int32_t v;
    for (auto& idx : outside) {
        EXPECT_EQ(SafeArrayGetElement(a, idx, &v), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(a, idx, &v), DISP_E_BADINDEX);
    }
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, BstrElementsAreCopiedInAndOut) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
    BSTR mine = SysAllocString(u"mine");
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(a, &i, mine), S_OK);  // the BSTR itself, as COM passes it
    mine[0] = u'X';
    SysFreeString(mine);

    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a, &i, &out), S_OK);
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), u"mine");
    EXPECT_NE(out, static_cast<BSTR*>(a->pvData)[0]);
    SysFreeString(out);

    ASSERT_EQ(SafeArrayPutElement(a, &i, static_cast<BSTR*>(a->pvData)[0]), S_OK);  // onto itself
    i = 1;
    ASSERT_EQ(SafeArrayGetElement(a, &i, &out), S_OK);
    EXPECT_EQ(out, nullptr);  // untouched elements are null

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
    EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(a->pvData)[0]);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    EXPECT_EQ(std::u16string(static_cast<BSTR*>(copy->pvData)[0]), u"mine");
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, VariantAndInterfaceElementsAreOwned) {
    Counted object;
    SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    Variant text("text");
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(a, &i, static_cast<VARIANT*>(&text)), S_OK);
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_UNKNOWN;
    holder.punkVal = &object;
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(a, &i, &holder), S_OK);
    EXPECT_EQ(object.refs, 2u);

    VARIANT out;
    ASSERT_EQ(SafeArrayGetElement(a, &i, &out), S_OK);
    EXPECT_EQ(object.refs, 3u);
    VariantClear(&out);

    SAFEARRAY* copy;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
    EXPECT_EQ(object.refs, 3u);
    SafeArrayDestroy(copy);
    SafeArrayDestroy(a);
    EXPECT_EQ(object.refs, 1u);

    SAFEARRAY* units = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    i = 0;
    ASSERT_EQ(SafeArrayPutElement(units, &i, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.refs, 2u);
    SafeArrayDestroy(units);
    EXPECT_EQ(object.refs, 1u);
}

}  // namespace
}  // namespace oriel
