// Calls of the admission corrections on a server object over a copy of the
// demo database, and what they left in the action log.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/automation/bstr.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {

class CorrectionTest : public ::testing::Test {
protected:
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};

    // Each returns the error text; the COM result must be S_OK.
    std::string inid(LONG32 oldInid, LONG32 newInid, LONG32 stf = 8) {
        return call([&](BSTR* e) { return server->AdPatModInid(oldInid, newInid, stf, e); });
    }
    std::string name(LONG32 inidValue, const std::string& newName, LONG32 stf = 8) {
        Bstr n(newName);
        return call([&](BSTR* e) { return server->AdPatModNm(inidValue, n.get(), stf, e); });
    }
    std::string mzNo(const std::string& newMzNo, LONG32 inidValue, LONG32 stf = 8) {
        Bstr m(newMzNo);
        return call([&](BSTR* e) { return server->AdPatModMzNo(m.get(), inidValue, stf, e); });
    }
    std::string inDep(LONG32 patId, LONG32 dep, LONG32 stf = 8) {
        return call([&](BSTR* e) { return server->AdPatModInDep(patId, dep, stf, e); });
    }
    std::string stDept(LONG32 patId, LONG32 dep, LONG32 stf = 8) {
        return call([&](BSTR* e) { return server->AdPatModStDept(patId, dep, stf, e); });
    }

    // The action-log rows written after the demo's own, one per line:
    // "stf code dep bed pat|dspt".
    std::string newLogRows() const {
        return db.scalar(
            "SELECT string_agg(actstf || ' ' || actcode || ' ' || depid || ' ' || bedid || ' ' || patid || '|' || "
            "coalesce(dspt, '<null>'), E'\\n' ORDER BY id) FROM actionlog WHERE id > " + demoLogMax_);
    }

private:
    template <typename Call>
    std::string call(Call&& method) {
        BSTR error = Bstr("passed in").detach();
        EXPECT_EQ(method(&error), S_OK);
        std::string text = Bstr::attach(error).toUtf8();
        EXPECT_EQ(OpenTransactions(db), "0") << "a transaction was left open";
        return text;
    }

    std::string demoLogMax_ = db.scalar("SELECT coalesce(max(id), 0) FROM actionlog");
};

}  // namespace oriel::test
