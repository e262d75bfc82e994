// Stored procedures: PostgreSQL functions and procedures called the way the
// business code calls Oracle procedures.
#include <gtest/gtest.h>

#include "platform/db/connection.h"
#include "platform/db/errors.h"
#include "platform/db/query.h"
#include "platform/db/stored_proc.h"
#include "database_suite.h"

namespace oriel::db {
namespace {

class StoredProcedures : public DatabaseSuite {
protected:
    static void SetUpTestSuite() {
        DatabaseSuite::SetUpTestSuite();
        db_->exec(R"sql(
CREATE TABLE sp_log (id integer, note varchar(40));
INSERT INTO sp_log VALUES (1, 'one'), (2, 'two'), (3, 'three');
CREATE FUNCTION sp_add_one(i_a integer, OUT o_result integer) LANGUAGE plpgsql AS $$
BEGIN o_result := i_a + 1; END $$;
CREATE FUNCTION sp_split(i_total numeric, OUT o_half numeric, OUT o_text varchar) LANGUAGE plpgsql AS $$
BEGIN o_half := i_total / 2; o_text := 'of ' || i_total; END $$;
CREATE PROCEDURE sp_note(i_id integer, i_note varchar, INOUT o_count integer) LANGUAGE plpgsql AS $$
BEGIN INSERT INTO sp_log VALUES (i_id, i_note); SELECT count(*) INTO o_count FROM sp_log; END $$;
CREATE PROCEDURE sp_touch(i_id integer) LANGUAGE plpgsql AS $$
BEGIN INSERT INTO sp_log VALUES (i_id, 'touched'); END $$;
CREATE PROCEDURE sp_fail(i_id integer) LANGUAGE plpgsql AS $$
BEGIN INSERT INTO sp_log VALUES (i_id, 'failed'); RAISE EXCEPTION 'patient % is locked', i_id; END $$;
CREATE FUNCTION sp_list(i_min integer) RETURNS TABLE(id integer, note varchar) LANGUAGE sql AS $$
SELECT id, note FROM sp_log WHERE id >= i_min ORDER BY id $$;
CREATE FUNCTION sp_twice(i_x numeric) RETURNS numeric LANGUAGE sql AS $$ SELECT i_x * 2 $$;
)sql");
    }

    StoredProc sp{conn, "stpPub"};
};

TEST_F(StoredProcedures, OutputParametersAreReadBack) {
    sp.setProcedureName("SP_ADD_ONE");  // names compared without regard to case
    sp.params().create("I_A", ftInteger, pdInput, 0, 41);
    sp.params().create("O_RESULT", ftInteger, pdOutput, 0, 1);
    sp.execProc();
    EXPECT_EQ(sp.paramByName("O_RESULT").value(), Value(42));

    // Several outputs, read back by name and in the declared types.
    sp.params().clear();
    sp.setProcedureName("sp_split");
    sp.params().create("I_TOTAL", ftFloat, pdInput, 0, 5.0);
    sp.params().create("O_TEXT", ftString, pdOutput, 0, 1);  // listed out of order: matched by name
    sp.params().create("O_HALF", ftFloat, pdOutput, 0, 1);
    sp.execProc();
    EXPECT_EQ(sp.paramByName("O_HALF").value(), Value(2.5));
    EXPECT_EQ(sp.paramByName("O_TEXT").value(), Value("of 5"));
}

TEST_F(StoredProcedures, ProcedureWithInOutParameterKeepsItsWork) {
    sp.setProcedureName("sp_note");
    sp.params().create("i_id", ftInteger, pdInput, 0, 10);
    sp.params().create("i_note", ftString, pdInput, 0, "张");
    sp.params().create("o_count", ftInteger, pdInputOutput, 0, 0);
    sp.execProc();
    EXPECT_EQ(sp.paramByName("O_COUNT").asInteger(), std::stoi(db_->scalar("SELECT count(*) FROM sp_log")));
    EXPECT_EQ(db_->scalar("SELECT note FROM sp_log WHERE id = 10"), "张");
}

TEST_F(StoredProcedures, FunctionReturningRowsOpensAsADataset) {
    sp.setProcedureName("sp_list");
    sp.params().create("I_MIN", ftInteger, pdInput, 0, 2);
    sp.open();
    ASSERT_GE(sp.recordCount(), 2);
    EXPECT_EQ(sp.fieldByName("ID").asInteger(), 2);
    EXPECT_EQ(sp.fieldByName("NOTE").asString(), "two");
}

TEST_F(StoredProcedures, ReturnValueOfAFunction) {
    sp.setProcedureName("sp_twice");
    sp.params().create("I_X", ftFloat, pdInput, 0, 1.25);
    sp.params().create("RETURN_VALUE", ftFloat, pdReturnValue, 0);
    sp.execProc();
    EXPECT_EQ(sp.paramByName("RETURN_VALUE").value(), Value(2.5));
}

TEST_F(StoredProcedures, IntegerOutputsRoundHalfToEven) {
    sp.setProcedureName("sp_twice");
    const struct {
        double x;
        FieldType type;
        Value expected;
    } cases[] = {
        {1.85, ftInteger, Value(4)},
        {1.85, ftLargeint, Value(4)},
        {1.25, ftLargeint, Value(2)},
        {3e9, ftLargeint, Value(std::int64_t{6000000000})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " as " + std::string(fieldTypeName(c.type)));
        sp.params().clear();
        sp.params().create("I_X", ftFloat, pdInput, 0, c.x);
        sp.params().create("RETURN_VALUE", c.type, pdReturnValue, 0);
        sp.execProc();
        EXPECT_EQ(sp.paramByName("RETURN_VALUE").value(), c.expected);
    }
    sp.params().clear();
    sp.params().create("I_X", ftFloat, pdInput, 0, 1e19);
    sp.params().create("RETURN_VALUE", ftLargeint, pdReturnValue, 0);
    EXPECT_THROW(sp.execProc(), VariantError);
}

TEST_F(StoredProcedures, OpenOfARoutineWithoutRowsRunsItThenFails) {
    sp.setProcedureName("sp_touch");
    sp.params().create("I_ID", ftInteger, pdInput, 0, 20);
    EXPECT_EQ(errorOf([&] { sp.open(); }), "stpPub: CommandText does not return a result set");
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM sp_log WHERE id = 20"), "1");
    sp.execProc();
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM sp_log WHERE id = 20"), "2");

    // Output arguments are no result set either; they are still read back.
    sp.params().clear();
    sp.setProcedureName("sp_note");
    sp.params().create("i_id", ftInteger, pdInput, 0, 21);
    sp.params().create("i_note", ftString, pdInput, 0, "x");
    sp.params().create("o_count", ftInteger, pdInputOutput, 0, 0);
    EXPECT_EQ(errorOf([&] { sp.open(); }), "stpPub: CommandText does not return a result set");
    EXPECT_GT(sp.paramByName("o_count").asInteger(), 0);
    EXPECT_FALSE(sp.active());
}

TEST_F(StoredProcedures, FailuresCarryTheServersMessage) {
    sp.setProcedureName("sp_fail");
    sp.params().create("I_ID", ftInteger, pdInput, 0, 30);
    conn.beginTrans();
    EXPECT_EQ(errorOf([&] { sp.execProc(); }), "patient 30 is locked");
    conn.rollbackTrans();
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM sp_log WHERE id = 30"), "0");

    sp.setProcedureName("no_such_proc");
    EXPECT_NE(errorOf([&] { sp.execProc(); }).find("no_such_proc(integer) does not exist"), std::string::npos);

    sp.setProcedureName("sp_touch");
    sp.params().create("I_EXTRA", ftInteger, pdInput, 0, 1);
    EXPECT_EQ(errorOf([&] { sp.execProc(); }), "wrong number or types of arguments in call to 'sp_touch'");

    // A name the catalog does not know is not SQL: it cannot call anything.
    sp.params().clear();
    sp.setProcedureName("sp_list(1) --");
    EXPECT_NE(errorOf([&] { sp.open(); }).find("sp_list(1) --() does not exist"), std::string::npos);
}

}  // namespace
}  // namespace oriel::db
