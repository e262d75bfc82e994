// BedSave: a ward client's edits of the bed register (pi_Bed) and of the
// fees of beds (pi_BedFee), two change packets saved in one transaction
// through UpdateDataSet with the fixed statements of BED and BEDFEE, beds
// first so that a new bed and its fees can come together. Either packet may
// be null. All or nothing: a failure rolls back both and reports
// "<message>." in pv_Error; success leaves pv_Error as passed.
//
// The statements write every column of a changed row, the unchanged ones
// with the values the client read. So before they run, each changed or
// deleted row is locked and compared with what the client read
// (rows_as_read.h): a bed or bed fee that someone else changed or deleted
// meanwhile fails the save with a message naming it, instead of having the
// other change silently reverted or a vanished row reported as saved.
#include "platform/automation/errors.h"
#include "server/module/error_forms.h"
#include "services/ascii_text.h"
#include "services/dataset_update.h"
#include "ward/rows_as_read.h"

namespace oriel {
namespace {

// clang-format off
constexpr const char* kBedScript = "INS[INSERT INTO BED  (ID,DEPID,PATID,NUMCODE,PYCODE,BEDKD,BEDSTE,ROOM,    INCHGDOC,SUPERDOC,INCHGNUR,StDepIdFix, StDepId, BedGrp, IsWas,    BedGrpNm, DfBedGrpNm, DfSuperDoc, DfInchgDoc, InChgDepDoc,    dfInChgDepDoc) VALUES  (:ID,:DEPID,:PATID,:NUMCODE,:PYCODE,:BEDKD,:BEDSTE,:ROOM,   :INCHGDOC,:SUPERDOC,:INCHGNUR, :StDepIdFix, :StDepId, :BedGrp, :IsWas,  :BedGrpNm, :DfBedGrpNm, :DfSuperDoc, :DfInchgDoc, :InChgDepDoc,  :dfInChgDepDoc)] UPD[UPDATE BED SET  ID=:ID,DEPID=:DEPID,PATID=:PATID,NUMCODE=:NUMCODE,  PYCODE=:PYCODE,BEDKD=:BEDKD,BEDSTE=:BEDSTE,ROOM=:ROOM,  INCHGDOC=:INCHGDOC,SUPERDOC=:SUPERDOC,INCHGNUR=:INCHGNUR,  StDepIdFix = :StDepIdFix, StDepId = :StDepId, BedGrp = :BedGrp,  IsWas = :IsWas, BedGrpNm = :BedGrpNm, DfBedGrpNm = :DfBedGrpNm,  DfSuperDoc = :DfSuperDoc, DfInchgDoc = :DfInchgDoc, InChgDepDoc = :InChgDepDoc, dfInChgDepDoc = :dfInChgDepDoc  WHERE ID=:OLD_ID] DEL[DELETE FROM BED WHERE ID=:ID] ";
constexpr const char* kBedFeeScript = "INS[INSERT INTO BEDFEE  (BEDID,FEEID,PRICE,SPCPRC) VALUES  (:BEDID,:FEEID,:PRICE,:SPCPRC)] UPD[UPDATE BEDFEE SET  BEDID=:BEDID,FEEID=:FEEID,PRICE=:PRICE,SPCPRC=:SPCPRC  WHERE BEDID=:OLD_BEDID AND FEEID=:OLD_FEEID] DEL[DELETE FROM BEDFEE WHERE BEDID=:BEDID AND FEEID=:FEEID] ";
// clang-format on

// "床位11（床号01）": the bed's identifier and, when the client read it, its number.
std::string BedName(packet::ClientDataSet& delta) {
    std::string name = "床位" + delta.fieldByName("ID").asString();
    const packet::DataField* number = delta.findField("NUMCODE");
    if (number && !number->isNull()) name += "（床号" + number->asString() + "）";
    return name;
}

// "床位11的床位费项目501".
std::string BedFeeName(packet::ClientDataSet& delta) {
    return "床位" + delta.fieldByName("BEDID").asString() + "的床位费项目" + delta.fieldByName("FEEID").asString();
}

const RowsAsRead kBeds{"SELECT * FROM BED WHERE ID=:ID FOR UPDATE", BedName};
const RowsAsRead kBedFees{"SELECT * FROM BEDFEE WHERE BEDID=:BEDID AND FEEID=:FEEID FOR UPDATE", BedFeeName};

}  // namespace

HRESULT TPublicServer::BedSave(VARIANT pi_Bed, VARIANT pi_BedFee, BSTR* pv_Error) {
    return safecall([&] {
        TransactionWithMessage(*this, pv_Error, [&] {
            std::string error;
            auto save = [&](const VARIANT& changes, const RowsAsRead& rows, const char* script) {
                LockRowsAsRead(*this, changes, rows);
                RunUpdateDataSet(*this, changes, script, kQryTmpHandle, error);
                if (!TrimBlanksAndControls(error).empty()) throw Error(error);
            };
            save(pi_Bed, kBeds, kBedScript);
            save(pi_BedFee, kBedFees, kBedFeeScript);
        });
    });
}

}  // namespace oriel
