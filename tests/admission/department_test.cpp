// Moving a stay without a bed to another ward of admission or accounting
// department.
#include <future>
#include <thread>

#include "correction_calls.h"
#include "tests/schema/pg_session.h"

namespace oriel::test {
namespace {

using Department = CorrectionTest;

std::string stay(const TestDatabase& db, int patId) {
    return db.scalar("SELECT depid || ' ' || state || ' ' || stdept FROM patnow WHERE patid=" + std::to_string(patId));
}

TEST_F(Department, WardOfAdmissionFollowsTheObservationWardRule) {
    constexpr const char* kSame = "要修改的入住病区与修改前的入住病区相同，修改无效！";
    constexpr const char* kBedded = "只有未分配床位的病人才可以修改入院科室";
    struct Case {
        int ward, state, newWard;
        const char* error;
        int wardAfter, stateAfter;
    };
    const Case cases[] = {
        {102, 10, 103, "", 103, 20},
        {102, 10, 101, "", 101, 10},
        {103, 10, 101, "", 101, 10},
        {103, 20, 102, "", 102, 10},
        {102, 20, 101, kBedded, 102, 20},
        {102, 20, 103, kBedded, 102, 20},
        {102, 30, 101, kBedded, 102, 30},
        {103, 30, 101, kBedded, 103, 30},
        {102, 10, 102, kSame, 102, 10},
        {102, 30, 102, kSame, 102, 30},
    };
    for (const auto& c : cases) {
        db.exec("UPDATE patnow SET depid=" + std::to_string(c.ward) + ", state=" + std::to_string(c.state) +
                " WHERE patid=5002");
        const std::string what = std::to_string(c.ward) + "/" + std::to_string(c.state) + " -> " +
                                 std::to_string(c.newWard);
        EXPECT_EQ(inDep(5002, c.newWard), c.error) << what;
        EXPECT_EQ(stay(db, 5002), std::to_string(c.wardAfter) + " " + std::to_string(c.stateAfter) + " 102") << what;
    }
    // Only the four allowed moves were logged, by department name.
    EXPECT_EQ(newLogRows(),
              "8 CHGINDEP 0 0 5002|住院号:1002 外科病区改为急诊留观室\n"
              "8 CHGINDEP 0 0 5002|住院号:1002 外科病区改为内科一病区\n"
              "8 CHGINDEP 0 0 5002|住院号:1002 急诊留观室改为内科一病区\n"
              "8 CHGINDEP 0 0 5002|住院号:1002 急诊留观室改为外科病区");
}

TEST_F(Department, AStayThatIsNotThereCountsAsWardZero) {
    EXPECT_EQ(inDep(9999, 0), "要修改的入住病区与修改前的入住病区相同，修改无效！");
    EXPECT_EQ(inDep(9999, 101), "只有未分配床位的病人才可以修改入院科室");
    EXPECT_EQ(stDept(9999, 0), "要修改的核算科室与修改前的核算科室相同，修改无效！");
    EXPECT_EQ(stDept(9999, 101), "只有未分配床位的病人才可以修改核算科室");
    EXPECT_EQ(newLogRows(), "");
}

TEST_F(Department, AccountingDepartmentChangesAloneAndOnlyBeforeABed) {
    // 5005 waits in the observation ward (103, state 20) booked to 101.
    EXPECT_EQ(stDept(5005, 104), "");
    EXPECT_EQ(stay(db, 5005), "103 20 104");
    EXPECT_EQ(stDept(5005, 104), "要修改的核算科室与修改前的核算科室相同，修改无效！");
    // 5003 is in a ward bed.
    EXPECT_EQ(stDept(5003, 102), "只有未分配床位的病人才可以修改核算科室");
    // A department missing from DEPT leaves its name empty.
    EXPECT_EQ(stDept(5005, 777), "");
    EXPECT_EQ(newLogRows(), "8 CHGSTDEPT 0 0 5005|住院号:1005 内科一病区改为妇产科病区\n"
                            "8 CHGSTDEPT 0 0 5005|住院号:1005 妇产科病区改为");
}

TEST_F(Department, ADatabaseFailureGivesTheMethodsMessage) {
    db.exec("ALTER TABLE patnow ADD CONSTRAINT no_dept_900 CHECK (depid <> 900 AND stdept <> 900)");
    EXPECT_EQ(inDep(5002, 900), "修改病人入院病区时出错");
    const std::string error = stDept(5002, 900);
    EXPECT_EQ(error.rfind("修改病人核算科室时出错new row for relation \"patnow\" violates check constraint", 0), 0u)
        << error;
    EXPECT_EQ(stay(db, 5002), "102 10 102");
}

TEST_F(Department, DepartmentNamesWithQuotesAreLoggedAsTheyStand) {
    db.exec("UPDATE dept SET name = 'O''Neil''s 病区' WHERE id = 104");
    EXPECT_EQ(inDep(5002, 104), "");
    EXPECT_EQ(newLogRows(), "8 CHGINDEP 0 0 5002|住院号:1002 外科病区改为O'Neil's 病区");
}

// A stay bedded by another session while the move waits for it: the move
// must see the bed and refuse, not write its stale state over it.
TEST_F(Department, AMoveWaitsForABeddingInProgressAndThenRefuses) {
    PgSession ward(db);
    ward.run("BEGIN");
    ward.run("UPDATE patnow SET state = 30, bedid = 22 WHERE patid = 5002");
    auto move = std::async(std::launch::async, [&] { return inDep(5002, 101); });
    auto accounting = std::async(std::launch::async, [&] {
        Ref<IPublicServer> other{library.create()};
        BSTR error = nullptr;
        EXPECT_EQ(other->AdPatModStDept(5002, 101, 8, &error), S_OK);
        return Bstr::attach(error).toUtf8();
    });
    EXPECT_EQ(move.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ward.run("COMMIT");
    EXPECT_EQ(move.get(), "只有未分配床位的病人才可以修改入院科室");
    EXPECT_EQ(accounting.get(), "只有未分配床位的病人才可以修改核算科室");
    EXPECT_EQ(stay(db, 5002), "102 30 102");
    EXPECT_EQ(newLogRows(), "");
}

}  // namespace
}  // namespace oriel::test
