// AdPatModOther and AdPatCancelIn on a server object over a copy of the demo
// database, with a bureau of its own: change packets made the way a ward
// client makes them (its client dataset over the rows it read), and what
// the calls left in the database, the action log and the bureau.
#pragma once

#include <functional>
#include <string>

#include "platform/automation/errorinfo.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "platform/packet/packet_variant.h"
#include "platform/profile/profile.h"
#include "tests/siops/si_fixture.h"

namespace oriel::test {

using Edit = std::function<void(packet::ClientDataSet&)>;

class PatientTest : public SiTest {
protected:
    void SetUp() override {
        // A hanging bureau fails the call after a second.
        profile::WriteString(library.folder() + "/OrielPublic.ini", "NhDllRunner", "Timeout", "1");
    }

public:  // for the tables of cases

    // The change packet of one row that `sql` reads, edited by `edit`
    // (between the client dataset's edit and post).
    packet::Packet editedRow(const std::string& sql, const Edit& edit) {
        packet::ClientDataSet rows;
        rows.load(read(sql));
        rows.edit();
        edit(rows);
        rows.post();
        return rows.delta();
    }
    Variant personal(int inid, const Edit& edit) {
        return packet::ToVariant(editedRow("SELECT * FROM PATIENT WHERE INID = " + std::to_string(inid), edit));
    }
    Variant stay(int patId, const Edit& edit) {
        return packet::ToVariant(editedRow("SELECT * FROM PATNOW WHERE PATID = " + std::to_string(patId), edit));
    }
    // A data packet of the statement, read through sGetData as a client does.
    packet::Packet read(const std::string& sql) {
        Variant data;
        Bstr text(sql);
        BSTR error = nullptr;
        EXPECT_EQ(server->sGetData(text.get(), &data, &error), S_OK);
        EXPECT_EQ(Bstr::attach(error).toUtf8(), "") << sql;
        return packet::fromBytes(data.toBytes());
    }

    // The calls: the error text; the COM result must be S_OK and no
    // transaction may stay open.
    std::string modOther(const Variant& personalData, const Variant& stayData, LONG32 stf = 8,
                         IPublicServer* on = nullptr) {
        return call([&](BSTR* e) { return (on ? on : server.p)->AdPatModOther(personalData, stayData, stf, e); });
    }
    std::string cancel(LONG32 patId, LONG32 stf = 8, IPublicServer* on = nullptr) {
        return call([&](BSTR* e) { return (on ? on : server.p)->AdPatCancelIn(patId, stf, e); });
    }

    void exec(const std::string& sql) const { db.exec(sql); }
    std::string scalar(const std::string& sql) const { return db.scalar(sql); }
    // Registers a stay with the bureau (NhSiReg); the new serial.
    std::string registerStay(LONG32 patId) {
        LONG32 isErr = 99;
        BSTR value = nullptr;
        EXPECT_EQ(server->NhSiReg(patId, 57, 0, &isErr, &value), S_OK);
        std::string serial = Bstr::attach(value).toUtf8();
        EXPECT_EQ(isErr, 0) << serial;
        return serial;
    }

    void faultOff(const std::string& name) { bureau::State(bureauHome.path()).clearFault(name); }

    // From here on requests() and newLogRows() report what follows.
    void mark() {
        logStart_ = db.scalar("SELECT coalesce(max(id), 0) FROM actionlog");
        journalStart_ = bureau("SELECT coalesce(max(id), 0) FROM journal");
    }
    // The requests the bureau received since the test began, UTF-8, one a line.
    std::string requests() {
        std::string gbk = bureau("SELECT request FROM journal WHERE id > " + journalStart_ + " ORDER BY id");
        return text::GbkToUtf8(gbk);
    }
    // "serial state indate diagnosis" of each registration of the visit.
    std::string registrationsOf(const std::string& visit) {
        return bureau("SELECT serial || ' ' || state || ' ' || indate || ' ' || diagnosis FROM registrations WHERE "
                      "visit = '" + visit + "' ORDER BY registered, serial");
    }

    // The action-log rows written during the test: "stf code dep bed pat|dspt".
    std::string newLogRows() const {
        return db.scalar(
            "SELECT string_agg(actstf || ' ' || actcode || ' ' || depid || ' ' || bedid || ' ' || patid || '|' || "
            "coalesce(dspt, '<null>'), E'\\n' ORDER BY id) FROM actionlog WHERE id > " + logStart_);
    }
    // A fingerprint of the rows a call may touch.
    std::string patientRows() const {
        return db.scalar("SELECT md5(string_agg(t, '' ORDER BY t)) FROM (SELECT p::text t FROM patient p UNION ALL "
                         "SELECT n::text FROM patnow n UNION ALL SELECT h::text FROM pathis h UNION ALL SELECT "
                         "d::text FROM deposit d UNION ALL SELECT a::text FROM actionlog a) x");
    }

    // The action log's insert fails as the transaction commits.
    void failCommits() {
        db.exec("CREATE FUNCTION refuse_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
                "'commit refused'; END $$;"
                "CREATE CONSTRAINT TRIGGER refuse_commit AFTER INSERT ON actionlog DEFERRABLE INITIALLY DEFERRED "
                "FOR EACH ROW EXECUTE FUNCTION refuse_commit()");
    }
    // The action log refuses rows of this action code.
    void failLog(const std::string& actCode) {
        db.exec("ALTER TABLE actionlog ADD CONSTRAINT no_such_rows CHECK (actcode <> '" + actCode + "') NOT VALID");
    }

private:
    template <typename Call>
    std::string call(Call&& method) {
        BSTR error = Bstr("passed in").detach();
        const HRESULT hr = method(&error);
        EXPECT_EQ(hr, S_OK) << [] {
            auto info = GetErrorInfo();
            return info ? info->description : std::string();
        }();
        std::string text = Bstr::attach(error).toUtf8();
        EXPECT_EQ(OpenTransactions(db), "0") << "a transaction was left open";
        return text;
    }

    std::string logStart_ = db.scalar("SELECT coalesce(max(id), 0) FROM actionlog");
    std::string journalStart_ = bureau("SELECT coalesce(max(id), 0) FROM journal");
};

// Sets a field of the row being edited.
inline void Set(packet::ClientDataSet& row, const char* field, const Value& value) {
    row.fieldByName(field).setValue(value);
}

}  // namespace oriel::test
