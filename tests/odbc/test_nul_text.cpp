// Text with a NUL inside it, on the engines that store one (H2, MariaDB;
// PostgreSQL refuses it): a value read is as long as the data source holds
// it, through SQLGetData and bound columns, narrow and wide; a value written
// from a bound column through SQLSetPos and SQLBulkOperations is as long as
// its length indicator says.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const std::string kStored("ab\0cd", 5);

class NulText : public KvtStmtTest {
protected:
    void SetUp() override
    {
        if (GetParam().engine == ENGINE_PG) GTEST_SKIP() << "PostgreSQL refuses a NUL in text";
        Open("nul_text", "kvt_nul_");
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(20))");
        const std::string nul = GetParam().engine == ENGINE_MARIADB ? "CONCAT('ab', CHAR(0), 'cd')"
                                                                     : "'ab' || CHAR(0) || 'cd'";
        Exec("INSERT INTO " + table + " VALUES (1, " + nul + ")");
    }
    // Each row's id and the data source's own length of v, by id.
    std::string Lengths()
    {
        const std::string len = GetParam().engine == ENGINE_MARIADB ? "CHAR_LENGTH(v)" : "LENGTH(v)";
        std::string out;
        for (const std::string& row : OtherRows("SELECT id, " + len + " FROM " + table + " ORDER BY id"))
            out += row + ",";
        return out;
    }
};

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Read back: the whole value, SQL_SUCCESS, its length in bytes; under
// every cursor type, whose copies keep it too.
TEST_P(NulText, AValueReadIsAsLongAsItIsStored)
{
    for (const SQLULEN cursor : {(SQLULEN)SQL_CURSOR_FORWARD_ONLY, (SQLULEN)SQL_CURSOR_STATIC,
                                 (SQLULEN)SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE("cursor type " + std::to_string(cursor));
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT v, v FROM " + table)));
        char bound[32];
        memset(bound, 'Z', sizeof bound);
        SQLLEN boundInd = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_CHAR, bound, sizeof bound, &boundInd));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(5, boundInd);
        EXPECT_EQ(kStored, std::string(bound, boundInd > 0 && boundInd < 32 ? (size_t)boundInd : 0));
        char got[32];
        SQLLEN ind = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, got, sizeof got, &ind))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(5, ind);
        EXPECT_EQ(kStored, std::string(got, ind > 0 && ind < 32 ? (size_t)ind : 0));
        SQLFreeStmt(stmt, SQL_UNBIND);

        ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT v, v FROM " + table)));
        SQLWCHAR wbound[32];
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_WCHAR, wbound, sizeof wbound, &boundInd));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(10, boundInd);
        EXPECT_EQ(Wide(kStored), std::u16string((const char16_t*)wbound, boundInd == 10 ? 5 : 0));
        SQLWCHAR wgot[32];
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_WCHAR, wgot, sizeof wgot, &ind))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(10, ind);
        EXPECT_EQ(Wide(kStored), std::u16string((const char16_t*)wgot, ind == 10 ? 5 : 0));
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

// Written from a bound SQL_C_CHAR buffer whose length covers a NUL: the
// whole length is stored, by a positioned update and by a bulk add.
TEST_P(NulText, AValueWrittenIsAsLongAsItsLengthSays)
{
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    SQLINTEGER id = 0;
    char v[16];
    SQLLEN idInd = 0, vInd = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, v, sizeof v, &vInd));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id, v FROM " + table + " ORDER BY id")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    memcpy(v, "xy\0zwq", 7);
    vInd = 6;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("1:6,", Lengths());
    id = 2;
    memcpy(v, "pq\0rstu", 8);
    vInd = 7;
    EXPECT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_ADD)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("1:6,2:7,", Lengths());
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
}

INSTANTIATE_TEST_SUITE_P(Sources, NulText, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
