// TPublicServer: one server object with its own components, created from the
// design-time inventory (components.cpp): the connection `adoc`, the scratch
// queries and stored procedures, the published providers and the client
// datasets. Each IPublicServer method is defined in the folder of its
// subsystem (services/, messages/, ward/, admission/, insurance/); this class
// holds what they share: the components, the connection and transaction
// conventions, and the COM boundary.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/automation/object_context.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/stored_proc.h"
#include "platform/packet/client_dataset.h"
#include "server/com/interfaces.h"

namespace oriel {
namespace packet {
class Provider;
}
class ProviderSet;

class TPublicServer final : public IPublicServer, public IObjectControl {
public:
    TPublicServer();
    TPublicServer(const TPublicServer&) = delete;
    // A new object asked for `iid`: the class factory's CreateInstance. A
    // failure while making it (the ini beside the library unreadable, ...)
    // is reported as at any COM boundary.
    static HRESULT create(REFIID iid, void** object) noexcept;
    TPublicServer& operator=(const TPublicServer&) = delete;

    // Live objects of this library, for DllCanUnloadNow.
    static long liveObjects();

    // --- IUnknown (both bases share one identity: IPublicServer's) ---
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // --- IDispatch ---
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override;

    // --- IAppServer (app_server.cpp) ---
    HRESULT AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, LONG32 MaxErrors, LONG32* ErrorCount,
                            VARIANT* OwnerData, VARIANT* Result) override;
    HRESULT AS_GetRecords(BSTR ProviderName, LONG32 Count, LONG32* RecsOut, LONG32 Options, BSTR CommandText,
                          VARIANT* Params, VARIANT* OwnerData, VARIANT* Result) override;
    HRESULT AS_DataRequest(BSTR ProviderName, VARIANT Data, VARIANT* Result) override;
    HRESULT AS_GetProviderNames(VARIANT* Result) override;
    HRESULT AS_GetParams(BSTR ProviderName, VARIANT* OwnerData, VARIANT* Result) override;
    HRESULT AS_RowRequest(BSTR ProviderName, VARIANT Row, LONG32 RequestType, VARIANT* OwnerData,
                          VARIANT* Result) override;
    HRESULT AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT* Params, VARIANT* OwnerData) override;

    // --- IPublicServer ---
    HRESULT MsgReadSet(LONG32 pi_MsgID, BSTR* pv_Error) override;
    HRESULT MsgExeSet(LONG32 pi_MsgID, LONG32 pi_Cancel, BSTR* pv_Error) override;
    HRESULT MsgSend(LONG32 pi_Sender, BSTR pi_ToDeps, BSTR pi_ToStfs, LONG32 pi_MsgKd, BSTR pi_Subject,
                    BSTR pi_Detail, BSTR* pv_Error) override;
    HRESULT sGetData(BSTR piSql, VARIANT* pvData, BSTR* pvError) override;
    HRESULT sChkStfPri(LONG32 piStfId, BSTR* pvActCode, BSTR* pvError) override;
    HRESULT sRefPatAmt(LONG32 piPatId, BSTR* pvError) override;
    HRESULT BedSave(VARIANT pi_Bed, VARIANT pi_BedFee, BSTR* pv_Error) override;
    HRESULT UpdateDataSet(VARIANT pi_Data, BSTR pi_Sql, LONG32 pi_Qry, BSTR* pv_Error) override;
    HRESULT AdPatModInid(LONG32 piOldInid, LONG32 piNewInid, LONG32 piStf, BSTR* pvError) override;
    HRESULT AdPatModNm(LONG32 piInid, BSTR piPatNm, LONG32 piStf, BSTR* pvError) override;
    HRESULT AdPatModBalCls(LONG32 piPatId, LONG32 piIsBalCls, LONG32 piBalCls, LONG32 piIsClsAmt, double piClsAmt,
                           LONG32 piIsSiDisid, LONG32 piSiDisid, LONG32 piStf, BSTR* pvError, LONG32 piIsSICode,
                           BSTR piSICode) override;
    HRESULT AdPatModInDep(LONG32 piPatId, LONG32 piInDep, LONG32 piStf, BSTR* pvError) override;
    HRESULT AdPatModOther(VARIANT piPatDta, VARIANT piPatNDta, LONG32 piStf, BSTR* pvError) override;
    HRESULT AdPatModMzNo(BSTR piMzNo, LONG32 piInid, LONG32 piStf, BSTR* pvError) override;
    HRESULT Confirm(VARIANT* vData, BSTR* v_Error, VARIANT_BOOL* Result) override;
    HRESULT AdPatCancelIn(LONG32 piPatId, LONG32 piStfId, BSTR* pvError) override;
    HRESULT SetParams(BSTR i_ModCode, BSTR i_PrmCode, BSTR i_Name, BSTR i_Value, BSTR i_Dspt,
                      BSTR* o_Result) override;
    HRESULT PatToDb2(LONG32 piInid, BSTR* pvError) override;
    HRESULT AdRpDtlGetN(LONG32 piPatId, LONG32 piBedChgId, BSTR piFeeDate, LONG32 piBsnId, LONG32 piAll,
                        VARIANT* pvRpData, BSTR* pvError) override;
    HRESULT PatSiInfoGet(LONG32 piInid, LONG32 piPatId, VARIANT* pvPatSiData, VARIANT* pvSiCorpData,
                         BSTR* pvError) override;
    HRESULT PatSiInfoSave(VARIANT* pvPatSiDta, BSTR* pvError) override;
    HRESULT RunProcedure(BSTR ProcName, VARIANT* Param, VARIANT* o_Err) override;
    HRESULT R_UpdateData(BSTR I_Sql, VARIANT I_Params, VARIANT I_Delta, VARIANT* o_Result) override;
    HRESULT R_GetData(BSTR I_Sql, VARIANT I_Params, LONG32 I_IsUpdate, VARIANT* o_Result) override;
    HRESULT NhSiBsn(BSTR piValue, LONG32 piSize, LONG32 piIsWtLog, BSTR* pvValue, LONG32* pvIsErr) override;
    HRESULT NhSiReg(LONG32 piPatId, LONG32 piStfId, LONG32 piIsRep, LONG32* pvIsErr, BSTR* pvValue) override;
    HRESULT NhSiUdCd(DATE piInDate, BSTR* pvValue, LONG32* pvIsOk) override;
    HRESULT AdPatModStDept(LONG32 piPatId, LONG32 piStDept, LONG32 piStf, BSTR* pvError) override;
    HRESULT ClinPatMan(BSTR piMzNo, VARIANT piClinPat, VARIANT piClinPatEx, VARIANT piClinPatLog,
                       BSTR* pvError) override;

    // --- IObjectControl (the transaction server's activation) ---
    HRESULT Activate() override;
    void Deactivate() override;
    std::int32_t CanBePooled() override;

    // --- components (design-time inventory) ---
    db::Connection adoc;
    db::Query qryTmp, qryTmp1, qryUpdate, qryTmpActLog, qryCommanText;
    db::Query qryStaff, qryActStaff, qryMain, qryBody, qryMatAplP, qryMatAplC, qryPatCost, qryInfect;
    db::StoredProc stpPub, spGenSpPrice, spUpdPatCost, spGreenOpen, spGreenEnd, spGenActLog, spGETSTDEPID;
    std::unique_ptr<ProviderSet> providers;
    packet::ClientDataSet cdsTmp{"cdsTmp"}, cdsTemp{"cdsTemp"};

    // Related bill number kept between two provider events of dspMain.
    std::int32_t relatedBillId = 0;

    // Makes sure of the connection: connects when not connected; a failure
    // propagates to the COM boundary.
    void ensureConnected();

    // Runs a method body at the COM boundary: an exception that escapes it
    // becomes E_UNEXPECTED (or the OLE code it carries) with error
    // information for IPublicServer, source "OrielPublic.PublicServer".
    template <typename Body>
    HRESULT safecall(Body&& body) noexcept;

private:
    ~TPublicServer();
    void configureComponents();  // components.cpp
    void MtsDataModuleCreate();
    void MtsDataModuleActivate();
    void MtsDataModuleDeactivate();
    static HRESULT boundaryFailure(std::exception_ptr failure) noexcept;
    // An IAppServer call: the object's lock, the COM boundary, and the object
    // context completed when the body returns true, aborted otherwise.
    template <typename Body>
    HRESULT appServerCall(Body&& body) noexcept;
    void prepareProvider(packet::Provider& provider, BSTR commandText, VARIANT* params, bool reset);

    std::atomic<ULONG> refs_{1};
    std::recursive_mutex appServerLock_;
};

template <typename Body>
HRESULT TPublicServer::safecall(Body&& body) noexcept {
    try {
        body();
        return S_OK;
    } catch (...) {
        return boundaryFailure(std::current_exception());
    }
}

}  // namespace oriel
