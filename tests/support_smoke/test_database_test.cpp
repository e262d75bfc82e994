#include <gtest/gtest.h>

#include "support/test_database.h"

// Two fixtures get two databases, and a change in one is not seen by the other.
TEST(TestDatabase, CopiesAreIsolated) {
    oriel::test::TestDatabase a, b;
    a.exec("CREATE TABLE ISOLATION_PROBE(X integer)");
    EXPECT_EQ(a.scalar("SELECT count(*) FROM pg_tables WHERE tablename='isolation_probe'"), "1");
    EXPECT_EQ(b.scalar("SELECT count(*) FROM pg_tables WHERE tablename='isolation_probe'"), "0");
}
