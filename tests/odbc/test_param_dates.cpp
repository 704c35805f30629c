// Dates and timestamps written through every way a parameter value reaches
// the data source (bound, a parameter array, data at execution, SQLSetPos
// updates and SQLBulkOperations additions) are stored as the application gave
// them, as the same value written as a literal is: days before the Gregorian
// cut-over of 1582-10-15 and a timestamp in a daylight-saving gap of the VM's
// zone (Europe/Berlin here) included. On H2, PostgreSQL, MariaDB and Derby
// (network client), narrow and wide.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

// The VM's zone: a gap from 02:00 to 03:00 on 2026-03-29.
constexpr const char* kZone = "Europe/Berlin";

struct DateTime {
    int y, mo, d, h, mi, s;
    SQLUINTEGER fraction;
};

// Years 1, 999 and 1000, the last Julian day, a day the Julian calendar
// skipped (where the data source holds it: Derby's own literal of it is ten
// days later), the first Gregorian day, today, a wall-clock time the VM's
// zone skips, and the last day of year 9999.
std::vector<DateTime> Values(bool skippedDays)
{
    const time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    std::vector<DateTime> v = {{1, 1, 1, 12, 34, 56, 123456000},     {999, 12, 31, 23, 59, 59, 999999000},
            {1000, 1, 1, 0, 0, 0, 0},             {1582, 10, 4, 12, 34, 56, 500000000},
            {1582, 10, 10, 10, 10, 10, 0},        {1582, 10, 15, 1, 2, 3, 0},           {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, 12, 0, 0, 0},
            {2026, 3, 29, 2, 30, 0, 0},           {9999, 12, 31, 23, 59, 59, 999999000}};
    if (!skippedDays) v.erase(v.begin() + 4);
    return v;
}

std::string DateText(const DateTime& v)
{
    char b[16];
    snprintf(b, sizeof b, "%04d-%02d-%02d", v.y, v.mo, v.d);
    return b;
}

std::string StampText(const DateTime& v)
{
    char b[48];
    snprintf(b, sizeof b, "%s %02d:%02d:%02d.%06u", DateText(v).c_str(), v.h, v.mi, v.s, v.fraction / 1000);
    return b;
}

SQL_DATE_STRUCT DateOf(const DateTime& v) { return {(SQLSMALLINT)v.y, (SQLUSMALLINT)v.mo, (SQLUSMALLINT)v.d}; }
SQL_TIMESTAMP_STRUCT StampOf(const DateTime& v)
{
    return {(SQLSMALLINT)v.y, (SQLUSMALLINT)v.mo, (SQLUSMALLINT)v.d, (SQLUSMALLINT)v.h,
            (SQLUSMALLINT)v.mi, (SQLUSMALLINT)v.s, v.fraction};
}

// The ways a value is written; row ids are (way + 1) * 100 + value index, the
// literals' 900 + value index.
enum Way { BOUND, ARRAY, AT_EXECUTION, SETPOS_UPDATE, BULK_ADD, WAYS };
const char* const kWayNames[WAYS] = {"bound", "array", "data at execution", "SQLSetPos update", "bulk add"};
constexpr int kLiteralId = 900;
constexpr size_t kMaxValues = 9;

// Writes every value every way into table (id, d DATE, ts <timestamp>) on
// stmt (and a cursor of its connection's), and checks that each stored row
// reads as the literal row of its value.
void WriteEveryWay(SQLHDBC dbc, SQLHSTMT stmt, const std::string& table, const std::string& stampType,
                   bool skippedDays = true)
{
    auto exec = [&](const std::string& sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << State(stmt);
    };
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLExecDirect(stmt, (SQLCHAR*)("DROP TABLE " + table).c_str(), SQL_NTS);
    exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, d DATE, ts " + stampType + ")");
    const std::vector<DateTime> values = Values(skippedDays);
    const size_t n = values.size();
    for (size_t k = 0; k < n; ++k) {
        exec("INSERT INTO " + table + " (id, d, ts) VALUES (" + std::to_string(kLiteralId + k) + ", {d '" +
             DateText(values[k]) + "'}, {ts '" + StampText(values[k]) + "'})");
        exec("INSERT INTO " + table + " (id) VALUES (" + std::to_string((SETPOS_UPDATE + 1) * 100 + k) + ")");
    }
    SQLINTEGER ids[kMaxValues];
    SQL_DATE_STRUCT dates[kMaxValues];
    SQL_TIMESTAMP_STRUCT stamps[kMaxValues];
    SQLLEN idInd[kMaxValues] = {}, dInd[kMaxValues] = {}, tsInd[kMaxValues] = {};
    auto fill = [&](Way way) {
        for (size_t k = 0; k < n; ++k) {
            ids[k] = (way + 1) * 100 + (SQLINTEGER)k;
            dates[k] = DateOf(values[k]);
            stamps[k] = StampOf(values[k]);
            idInd[k] = dInd[k] = tsInd[k] = 0;
        }
    };
    const std::string insert = "INSERT INTO " + table + " (id, d, ts) VALUES (?, ?, ?)";
    auto bind = [&](SQLLEN* dLen, SQLLEN* tsLen) {
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idInd);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, dates, 0, dLen);
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, stamps, 0, tsLen);
    };

    // Bound, one execution per value.
    fill(BOUND);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS)) << State(stmt);
    bind(dInd, tsInd);
    for (size_t k = 0; k < n; ++k) {
        // The buffers change in place between executions.
        ids[0] = ids[k], dates[0] = dates[k], stamps[0] = stamps[k];
        EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << k << ": " << State(stmt);
    }
    // A parameter array: one execution of every value (a batch).
    fill(ARRAY);
    SQLUSMALLINT statuses[kMaxValues] = {};
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)n, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
    bind(dInd, tsInd);
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    // Data at execution: the structures put whole.
    fill(AT_EXECUTION);
    SQLLEN atExec[kMaxValues];
    for (SQLLEN& l : atExec) l = SQL_LEN_DATA_AT_EXEC(0);
    for (size_t k = 0; k < n; ++k) {
        ids[0] = (AT_EXECUTION + 1) * 100 + (SQLINTEGER)k;
        bind(atExec, atExec);
        SQLRETURN rc = SQLExecute(stmt);
        ASSERT_EQ(SQL_NEED_DATA, rc) << State(stmt);
        SQLPOINTER token = nullptr;
        while ((rc = SQLParamData(stmt, &token)) == SQL_NEED_DATA) {
            if (token == dates) EXPECT_EQ(SQL_SUCCESS, SQLPutData(stmt, &dates[k], sizeof dates[k]));
            else EXPECT_EQ(SQL_SUCCESS, SQLPutData(stmt, &stamps[k], sizeof stamps[k]));
        }
        EXPECT_EQ(SQL_SUCCESS, rc) << k << ": " << State(stmt);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // SQLSetPos updates of rows inserted without values, then
    // SQLBulkOperations additions, through a keyset-driven cursor.
    SQLHSTMT prepared = stmt;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)n, 0));
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
    SQLBindCol(stmt, 2, SQL_C_TYPE_DATE, dates, 0, dInd);
    SQLBindCol(stmt, 3, SQL_C_TYPE_TIMESTAMP, stamps, 0, tsInd);
    const std::string select = "SELECT id, d, ts FROM " + table + " WHERE id >= " +
                               std::to_string((SETPOS_UPDATE + 1) * 100) + " AND id < " +
                               std::to_string((SETPOS_UPDATE + 2) * 100) + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)) << State(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
    fill(SETPOS_UPDATE);
    for (size_t k = 0; k < n; ++k) idInd[k] = SQL_COLUMN_IGNORE;
    std::string msg;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt, &msg) << " " << msg;
    fill(BULK_ADD);
    EXPECT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_ADD)) << State(stmt, &msg) << " " << msg;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = prepared;

    // Each way's row holds what its literal holds (compared by the data
    // source), and the literal reads as the application's date.
    std::vector<std::string> stored(1000);
    std::vector<bool> same(1000);
    auto read = [&](const std::string& sql, bool asText) {
        exec(sql);
        SQLINTEGER id = 0;
        char d[40], ts[64];
        SQLLEN di = 0, ti = 0;
        SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, nullptr);
        if (asText) SQLBindCol(stmt, 2, SQL_C_CHAR, d, sizeof d, &di);
        if (asText) SQLBindCol(stmt, 3, SQL_C_CHAR, ts, sizeof ts, &ti);
        while (SQL_SUCCEEDED(SQLFetch(stmt)))
            if (id >= 0 && id < 1000) {
                same[(size_t)id] = !asText;
                if (asText) stored[(size_t)id] = std::string(di < 0 ? "NULL" : d) + " | " + (ti < 0 ? "NULL" : ts);
            }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
    };
    read("SELECT id, d, ts FROM " + table, true);
    read("SELECT a.id FROM " + table + " a, " + table + " b WHERE b.id = " + std::to_string(kLiteralId) +
             " + MOD(a.id, 100) AND a.d = b.d AND a.ts = b.ts AND a.id < " + std::to_string(kLiteralId), false);
    for (size_t k = 0; k < n; ++k) {
        const std::string& literal = stored[kLiteralId + k];
        EXPECT_EQ(DateText(values[k]), literal.substr(0, 10)) << "the literal of value " << k;
        for (int way = 0; way < WAYS; ++way) {
            const size_t id = (size_t)(way + 1) * 100 + k;
            EXPECT_TRUE(same[id]) << kWayNames[way] << ", value " << k << ": " << stored[id] << ", the literal "
                                  << literal;
        }
    }
}

std::string TimestampType(KvtEngine e) { return e == ENGINE_MARIADB ? "DATETIME(6)" : "TIMESTAMP(6)"; }

class ParamDates : public KvtStmtTest {
protected:
    void SetUp() override
    {
        setenv("TZ", kZone, 1);
        Open("param_dates", "kvt_pd_");
    }
};

TEST_P(ParamDates, StoredAsGivenEveryWay) { WriteEveryWay(dbc, stmt, table, TimestampType(GetParam().engine)); }

INSTANTIATE_TEST_SUITE_P(Sources, ParamDates, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

// Derby through its network client, which takes no java.time values.
struct DerbyLib {
    const char* name;
    const char* lib;
};
const DerbyLib kDerbyLibs[] = {{"Narrow", "tarvexbs"}, {"Wide", "tarvexhw"}};

class DerbyParamDates : public ::testing::TestWithParam<DerbyLib> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        setenv("TZ", kZone, 1);
        const std::string conn = KvtDerbyConnString(GetParam().lib, "kvt");
        if (conn.empty()) GTEST_SKIP() << "no Derby server";
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(conn, &env, &dbc))) << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    void TearDown() override
    {
        if (stmt) {
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLExecDirect(stmt, (SQLCHAR*)("DROP TABLE " + Table()).c_str(), SQL_NTS);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    std::string Table() const { return std::string("KVT_PD_") + GetParam().name; }
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
};

TEST_P(DerbyParamDates, StoredAsGivenEveryWay) { WriteEveryWay(dbc, stmt, Table(), "TIMESTAMP", false); }

INSTANTIATE_TEST_SUITE_P(Derby, DerbyParamDates, ::testing::ValuesIn(kDerbyLibs),
                         [](const ::testing::TestParamInfo<DerbyLib>& i) { return std::string(i.param.name); });

}  // namespace
