// The type library of OrielPublic: IPublicServer with the IAppServer methods
// it inherits. DISPIDs of the last five methods differ from their table order
// (NhSiBsn is 26 in slot 25, AdPatModStDept is 25 in slot 28); late-bound
// clients rely on these numbers, early-bound ones on the order.
#include "platform/automation/dispatch_thunk.h"
#include "server/com/interfaces.h"

namespace oriel {
namespace {

using D = ParamDirection;

ParamInfo in(std::string_view name, VARTYPE type) { return {name, type, D::In}; }
ParamInfo inOut(std::string_view name, VARTYPE type) { return {name, type, D::InOut}; }
ParamInfo out(std::string_view name, VARTYPE type) { return {name, type, D::Out}; }
ParamInfo result(VARTYPE type) { return {"Result", type, D::Out, true}; }

// Table slots after IDispatch: IAppServer 1..7, then IPublicServer's own.
constexpr int kOwnSlot0 = 7;

InterfaceInfo build() {
    InterfaceInfo info{"IPublicServer", IID_IPublicServer, "Dispatch interface for PublicServer Object", {}};
    auto& m = info.methods;
    // IAppServer
    m.push_back({"AS_ApplyUpdates", 20000000, 1,
                 {in("ProviderName", VT_BSTR), in("Delta", VT_VARIANT), in("MaxErrors", VT_I4),
                  out("ErrorCount", VT_I4), inOut("OwnerData", VT_VARIANT), result(VT_VARIANT)},
                 "", thunk<&IAppServer::AS_ApplyUpdates>});
    m.push_back({"AS_GetRecords", 20000001, 2,
                 {in("ProviderName", VT_BSTR), in("Count", VT_I4), out("RecsOut", VT_I4), in("Options", VT_I4),
                  in("CommandText", VT_BSTR), inOut("Params", VT_VARIANT), inOut("OwnerData", VT_VARIANT),
                  result(VT_VARIANT)},
                 "", thunk<&IAppServer::AS_GetRecords>});
    m.push_back({"AS_DataRequest", 20000002, 3,
                 {in("ProviderName", VT_BSTR), in("Data", VT_VARIANT), result(VT_VARIANT)}, "",
                 thunk<&IAppServer::AS_DataRequest>});
    m.push_back({"AS_GetProviderNames", 20000003, 4, {result(VT_VARIANT)}, "", thunk<&IAppServer::AS_GetProviderNames>});
    m.push_back({"AS_GetParams", 20000004, 5,
                 {in("ProviderName", VT_BSTR), inOut("OwnerData", VT_VARIANT), result(VT_VARIANT)}, "",
                 thunk<&IAppServer::AS_GetParams>});
    m.push_back({"AS_RowRequest", 20000005, 6,
                 {in("ProviderName", VT_BSTR), in("Row", VT_VARIANT), in("RequestType", VT_I4),
                  inOut("OwnerData", VT_VARIANT), result(VT_VARIANT)},
                 "", thunk<&IAppServer::AS_RowRequest>});
    m.push_back({"AS_Execute", 20000006, 7,
                 {in("ProviderName", VT_BSTR), in("CommandText", VT_BSTR), inOut("Params", VT_VARIANT),
                  inOut("OwnerData", VT_VARIANT)},
                 "", thunk<&IAppServer::AS_Execute>});

    auto own = [&](int slot, DISPID id, std::string_view name, std::vector<ParamInfo> params, MethodThunk call,
                   std::string_view help = "") {
        m.push_back({name, id, kOwnSlot0 + slot, std::move(params), help, call});
    };
    own(1, 1, "MsgReadSet", {in("pi_MsgID", VT_I4), inOut("pv_Error", VT_BSTR)}, thunk<&IPublicServer::MsgReadSet>,
        "消息表状态设置为已读");
    own(2, 2, "MsgExeSet", {in("pi_MsgID", VT_I4), in("pi_Cancel", VT_I4), inOut("pv_Error", VT_BSTR)},
        thunk<&IPublicServer::MsgExeSet>, "设置/取消消息表已执行状态");
    own(3, 3, "MsgSend",
        {in("pi_Sender", VT_I4), in("pi_ToDeps", VT_BSTR), in("pi_ToStfs", VT_BSTR), in("pi_MsgKd", VT_I4),
         in("pi_Subject", VT_BSTR), in("pi_Detail", VT_BSTR), inOut("pv_Error", VT_BSTR)},
        thunk<&IPublicServer::MsgSend>, "根据科室或员工列表生成发送消息");
    own(4, 4, "sGetData", {in("piSql", VT_BSTR), inOut("pvData", VT_VARIANT), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::sGetData>);
    own(5, 5, "sChkStfPri", {in("piStfId", VT_I4), inOut("pvActCode", VT_BSTR), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::sChkStfPri>);
    own(6, 6, "sRefPatAmt", {in("piPatId", VT_I4), inOut("pvError", VT_BSTR)}, thunk<&IPublicServer::sRefPatAmt>);
    own(7, 7, "BedSave", {in("pi_Bed", VT_VARIANT), in("pi_BedFee", VT_VARIANT), inOut("pv_Error", VT_BSTR)},
        thunk<&IPublicServer::BedSave>);
    own(8, 8, "UpdateDataSet",
        {in("pi_Data", VT_VARIANT), in("pi_Sql", VT_BSTR), in("pi_Qry", VT_I4), inOut("pv_Error", VT_BSTR)},
        thunk<&IPublicServer::UpdateDataSet>);
    own(9, 9, "AdPatModInid",
        {in("piOldInid", VT_I4), in("piNewInid", VT_I4), in("piStf", VT_I4), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::AdPatModInid>);
    own(10, 10, "AdPatModNm", {in("piInid", VT_I4), in("piPatNm", VT_BSTR), in("piStf", VT_I4), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::AdPatModNm>);
    own(11, 11, "AdPatModBalCls",
        {in("piPatId", VT_I4), in("piIsBalCls", VT_I4), in("piBalCls", VT_I4), in("piIsClsAmt", VT_I4),
         in("piClsAmt", VT_R8), in("piIsSiDisid", VT_I4), in("piSiDisid", VT_I4), in("piStf", VT_I4),
         inOut("pvError", VT_BSTR), in("piIsSICode", VT_I4), in("piSICode", VT_BSTR)},
        thunk<&IPublicServer::AdPatModBalCls>);
    own(12, 12, "AdPatModInDep", {in("piPatId", VT_I4), in("piInDep", VT_I4), in("piStf", VT_I4), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::AdPatModInDep>);
    own(13, 13, "AdPatModOther",
        {in("piPatDta", VT_VARIANT), in("piPatNDta", VT_VARIANT), in("piStf", VT_I4), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::AdPatModOther>);
    own(14, 14, "AdPatModMzNo", {in("piMzNo", VT_BSTR), in("piInid", VT_I4), in("piStf", VT_I4), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::AdPatModMzNo>);
    own(15, 15, "Confirm", {in("vData", VT_VARIANT), inOut("v_Error", VT_BSTR), result(VT_BOOL)},
        thunk<&IPublicServer::Confirm>);
    own(16, 16, "AdPatCancelIn", {in("piPatId", VT_I4), in("piStfId", VT_I4), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::AdPatCancelIn>);
    own(17, 17, "SetParams",
        {in("i_ModCode", VT_BSTR), in("i_PrmCode", VT_BSTR), in("i_Name", VT_BSTR), in("i_Value", VT_BSTR),
         in("i_Dspt", VT_BSTR), inOut("o_Result", VT_BSTR)},
        thunk<&IPublicServer::SetParams>);
    own(18, 18, "PatToDb2", {in("piInid", VT_I4), inOut("pvError", VT_BSTR)}, thunk<&IPublicServer::PatToDb2>);
    own(19, 19, "AdRpDtlGetN",
        {in("piPatId", VT_I4), in("piBedChgId", VT_I4), in("piFeeDate", VT_BSTR), in("piBsnId", VT_I4),
         in("piAll", VT_I4), inOut("pvRpData", VT_VARIANT), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::AdRpDtlGetN>);
    own(20, 20, "PatSiInfoGet",
        {in("piInid", VT_I4), in("piPatId", VT_I4), inOut("pvPatSiData", VT_VARIANT), inOut("pvSiCorpData", VT_VARIANT),
         inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::PatSiInfoGet>, "取得病人参保信息数据集");
    own(21, 21, "PatSiInfoSave", {inOut("pvPatSiDta", VT_VARIANT), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::PatSiInfoSave>, "保存前台修改的病人参保信息");
    own(22, 22, "RunProcedure", {in("ProcName", VT_BSTR), in("Param", VT_VARIANT), inOut("o_Err", VT_VARIANT)},
        thunk<&IPublicServer::RunProcedure>);
    own(23, 23, "R_UpdateData",
        {in("I_Sql", VT_BSTR), in("I_Params", VT_VARIANT), in("I_Delta", VT_VARIANT), out("o_Result", VT_VARIANT)},
        thunk<&IPublicServer::R_UpdateData>);
    own(24, 24, "R_GetData",
        {in("I_Sql", VT_BSTR), in("I_Params", VT_VARIANT), in("I_IsUpdate", VT_I4), out("o_Result", VT_VARIANT)},
        thunk<&IPublicServer::R_GetData>);
    own(25, 26, "NhSiBsn",
        {in("piValue", VT_BSTR), in("piSize", VT_I4), in("piIsWtLog", VT_I4), inOut("pvValue", VT_BSTR),
         inOut("pvIsErr", VT_I4)},
        thunk<&IPublicServer::NhSiBsn>, "南海社保处理业务接口");
    own(26, 27, "NhSiReg",
        {in("piPatId", VT_I4), in("piStfId", VT_I4), in("piIsRep", VT_I4), inOut("pvIsErr", VT_I4),
         inOut("pvValue", VT_BSTR)},
        thunk<&IPublicServer::NhSiReg>, "南海社保入院登记");
    own(27, 28, "NhSiUdCd", {in("piInDate", VT_DATE), inOut("pvValue", VT_BSTR), inOut("pvIsOk", VT_I4)},
        thunk<&IPublicServer::NhSiUdCd>, "更新南海社保基础数据");
    own(28, 25, "AdPatModStDept",
        {in("piPatId", VT_I4), in("piStDept", VT_I4), in("piStf", VT_I4), inOut("pvError", VT_BSTR)},
        thunk<&IPublicServer::AdPatModStDept>);
    own(29, 29, "ClinPatMan",
        {in("piMzNo", VT_BSTR), in("piClinPat", VT_VARIANT), in("piClinPatEx", VT_VARIANT),
         in("piClinPatLog", VT_VARIANT), out("pvError", VT_BSTR)},
        thunk<&IPublicServer::ClinPatMan>, "维护门诊病人资料新增修改及日志");
    return info;
}

}  // namespace

const InterfaceInfo& PublicServerTypeInfo() {
    static const InterfaceInfo info = build();
    return info;
}

const TypeLibraryInfo& OrielPublicTypeLibrary() {
    static const TypeLibraryInfo lib{"OrielPublic", "OrielPublic Library", LIBID_OrielPublic, 1, 0};
    return lib;
}

}  // namespace oriel
