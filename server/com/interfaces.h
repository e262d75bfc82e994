// The server's COM identity and its two interfaces as function tables:
// IAppServer (the data-packet provider protocol) and IPublicServer, which
// extends it with the ward's 29 methods. The order of the virtual functions is
// the binary contract with early-bound clients; do not reorder.
#pragma once

#include <cstdint>

#include "platform/automation/dispatch.h"

namespace oriel {

inline constexpr GUID LIBID_OrielPublic = {0x3720FBEC, 0x8C47, 0x4ACF, {0xB9, 0x06, 0x97, 0x32, 0x8C, 0xC1, 0xD9, 0x55}};
inline constexpr GUID CLSID_PublicServer = {0xEB219982, 0x546D, 0x496C, {0xB1, 0x42, 0xAA, 0xFA, 0x9B, 0x91, 0x9E, 0x58}};
inline constexpr GUID IID_IPublicServer = {0xE6F33A24, 0xEF8F, 0x493A, {0x95, 0x7E, 0xA5, 0x9C, 0x98, 0x15, 0x4C, 0x4D}};
inline constexpr GUID IID_IAppServer = {0x1AEFCC20, 0x7A24, 0x11D2, {0x98, 0xB0, 0xC6, 0x9B, 0xEB, 0x4B, 0x5B, 0x6D}};
// Component category of data-packet application servers.
inline constexpr GUID CATID_AppServers = {0x13E85B3C, 0x9508, 0x11D2, {0xAB, 0x63, 0x00, 0xC0, 0x4F, 0xA3, 0x5C, 0xFA}};

inline constexpr const char* kProgId = "OrielPublic.PublicServer";
inline constexpr const char* kClassDescription = "PublicServer Object";
inline constexpr const char* kErrorSource = "OrielPublic.PublicServer";

using LONG32 = std::int32_t;

struct IAppServer : IDispatch {
    virtual HRESULT AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, LONG32 MaxErrors, LONG32* ErrorCount,
                                    VARIANT* OwnerData, VARIANT* Result) = 0;
    virtual HRESULT AS_GetRecords(BSTR ProviderName, LONG32 Count, LONG32* RecsOut, LONG32 Options, BSTR CommandText,
                                  VARIANT* Params, VARIANT* OwnerData, VARIANT* Result) = 0;
    virtual HRESULT AS_DataRequest(BSTR ProviderName, VARIANT Data, VARIANT* Result) = 0;
    virtual HRESULT AS_GetProviderNames(VARIANT* Result) = 0;
    virtual HRESULT AS_GetParams(BSTR ProviderName, VARIANT* OwnerData, VARIANT* Result) = 0;
    virtual HRESULT AS_RowRequest(BSTR ProviderName, VARIANT Row, LONG32 RequestType, VARIANT* OwnerData,
                                  VARIANT* Result) = 0;
    virtual HRESULT AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT* Params, VARIANT* OwnerData) = 0;

protected:
    ~IAppServer() = default;
};

struct IPublicServer : IAppServer {
    virtual HRESULT MsgReadSet(LONG32 pi_MsgID, BSTR* pv_Error) = 0;
    virtual HRESULT MsgExeSet(LONG32 pi_MsgID, LONG32 pi_Cancel, BSTR* pv_Error) = 0;
    virtual HRESULT MsgSend(LONG32 pi_Sender, BSTR pi_ToDeps, BSTR pi_ToStfs, LONG32 pi_MsgKd, BSTR pi_Subject,
                            BSTR pi_Detail, BSTR* pv_Error) = 0;
    virtual HRESULT sGetData(BSTR piSql, VARIANT* pvData, BSTR* pvError) = 0;
    virtual HRESULT sChkStfPri(LONG32 piStfId, BSTR* pvActCode, BSTR* pvError) = 0;
    virtual HRESULT sRefPatAmt(LONG32 piPatId, BSTR* pvError) = 0;
    virtual HRESULT BedSave(VARIANT pi_Bed, VARIANT pi_BedFee, BSTR* pv_Error) = 0;
    virtual HRESULT UpdateDataSet(VARIANT pi_Data, BSTR pi_Sql, LONG32 pi_Qry, BSTR* pv_Error) = 0;
    virtual HRESULT AdPatModInid(LONG32 piOldInid, LONG32 piNewInid, LONG32 piStf, BSTR* pvError) = 0;
    virtual HRESULT AdPatModNm(LONG32 piInid, BSTR piPatNm, LONG32 piStf, BSTR* pvError) = 0;
    virtual HRESULT AdPatModBalCls(LONG32 piPatId, LONG32 piIsBalCls, LONG32 piBalCls, LONG32 piIsClsAmt,
                                   double piClsAmt, LONG32 piIsSiDisid, LONG32 piSiDisid, LONG32 piStf,
                                   BSTR* pvError, LONG32 piIsSICode, BSTR piSICode) = 0;
    virtual HRESULT AdPatModInDep(LONG32 piPatId, LONG32 piInDep, LONG32 piStf, BSTR* pvError) = 0;
    virtual HRESULT AdPatModOther(VARIANT piPatDta, VARIANT piPatNDta, LONG32 piStf, BSTR* pvError) = 0;
    virtual HRESULT AdPatModMzNo(BSTR piMzNo, LONG32 piInid, LONG32 piStf, BSTR* pvError) = 0;
    virtual HRESULT Confirm(VARIANT* vData, BSTR* v_Error, VARIANT_BOOL* Result) = 0;
    virtual HRESULT AdPatCancelIn(LONG32 piPatId, LONG32 piStfId, BSTR* pvError) = 0;
    virtual HRESULT SetParams(BSTR i_ModCode, BSTR i_PrmCode, BSTR i_Name, BSTR i_Value, BSTR i_Dspt,
                              BSTR* o_Result) = 0;
    virtual HRESULT PatToDb2(LONG32 piInid, BSTR* pvError) = 0;
    virtual HRESULT AdRpDtlGetN(LONG32 piPatId, LONG32 piBedChgId, BSTR piFeeDate, LONG32 piBsnId, LONG32 piAll,
                                VARIANT* pvRpData, BSTR* pvError) = 0;
    virtual HRESULT PatSiInfoGet(LONG32 piInid, LONG32 piPatId, VARIANT* pvPatSiData, VARIANT* pvSiCorpData,
                                 BSTR* pvError) = 0;
    virtual HRESULT PatSiInfoSave(VARIANT* pvPatSiDta, BSTR* pvError) = 0;
    virtual HRESULT RunProcedure(BSTR ProcName, VARIANT* Param, VARIANT* o_Err) = 0;
    virtual HRESULT R_UpdateData(BSTR I_Sql, VARIANT I_Params, VARIANT I_Delta, VARIANT* o_Result) = 0;
    virtual HRESULT R_GetData(BSTR I_Sql, VARIANT I_Params, LONG32 I_IsUpdate, VARIANT* o_Result) = 0;
    virtual HRESULT NhSiBsn(BSTR piValue, LONG32 piSize, LONG32 piIsWtLog, BSTR* pvValue, LONG32* pvIsErr) = 0;
    virtual HRESULT NhSiReg(LONG32 piPatId, LONG32 piStfId, LONG32 piIsRep, LONG32* pvIsErr, BSTR* pvValue) = 0;
    virtual HRESULT NhSiUdCd(DATE piInDate, BSTR* pvValue, LONG32* pvIsOk) = 0;
    virtual HRESULT AdPatModStDept(LONG32 piPatId, LONG32 piStDept, LONG32 piStf, BSTR* pvError) = 0;
    virtual HRESULT ClinPatMan(BSTR piMzNo, VARIANT piClinPat, VARIANT piClinPatEx, VARIANT piClinPatLog,
                               BSTR* pvError) = 0;

protected:
    ~IPublicServer() = default;
};

// The compiled type information of IPublicServer (IAppServer's methods first).
const struct InterfaceInfo& PublicServerTypeInfo();
const struct TypeLibraryInfo& OrielPublicTypeLibrary();

}  // namespace oriel
