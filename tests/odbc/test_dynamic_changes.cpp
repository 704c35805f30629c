// Rows changed through dynamic and mixed cursors with SQLSetPos, through
// unixODBC on H2 and PostgreSQL, narrow and wide: update, delete and add of
// one row and of the whole rowset wherever the cursor's window stands
// (forward and after PRIOR, a mixed cursor's keyset smaller than the result),
// under locking and value comparison; conflicts with a second connection's
// changes; a second change of a row not fetched since; the cursor's own
// change under row versions; what the negotiation keeps. What the database
// holds afterwards is read from a second connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

constexpr SQLULEN kRowset = 3;
constexpr long kRows = 11;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

// A cursor type as the application asks for it: a mixed cursor is a
// keyset-driven one with a keyset size (here smaller than the result).
struct Kind {
    const char* name;
    SQLULEN type;
    SQLULEN keyset;
};
constexpr Kind kDynamic{"dynamic", SQL_CURSOR_DYNAMIC, 0};
constexpr Kind kMixed{"mixed", SQL_CURSOR_KEYSET_DRIVEN, 6};
constexpr Kind kKeyset{"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0};

using Rows = std::vector<std::string>;

class DynamicChanges : public KvtStmtTest {
protected:
    void SetUp() override { Open("dynamic_changes", "kvt_dc_"); }
    // Rows id 1..n, name "n<id>" (NULL for the ids in nulls).
    void MakeTable(long n, const std::vector<long>& nulls = {})
    {
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
        std::string sql = "INSERT INTO " + table + " VALUES ";
        for (long id = 1; id <= n; ++id) {
            const bool null = std::find(nulls.begin(), nulls.end(), id) != nulls.end();
            sql += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " +
                   (null ? std::string("NULL") : "'n" + std::to_string(id) + "'") + ")";
        }
        Exec(sql);
    }
    // Opens sql on a cursor of the kind and concurrency asked (both must be
    // kept) on statement s, columns id and name bound column-wise.
    void OpenCursor(SQLHSTMT s, const Kind& kind, SQLULEN concurrency, const std::string& sql)
    {
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeStmt(s, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)kind.type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)kind.keyset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << ": " << State(s);
        SQLULEN type = 0, held = 0, keyset = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &held, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr));
        ASSERT_EQ(kind.type, type);
        ASSERT_EQ(concurrency, held);
        ASSERT_EQ(kind.keyset, keyset);
    }
    void OpenOrdered(const Kind& kind, SQLULEN concurrency)
    {
        OpenCursor(stmt, kind, concurrency, "SELECT id, name FROM " + table + " ORDER BY id");
    }
    // Fetches in each orientation in turn: the ids of the last rowset.
    std::vector<long> Move(SQLHSTMT s, const std::vector<SQLSMALLINT>& moves)
    {
        for (SQLSMALLINT o : moves) EXPECT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, o, 0))) << State(s);
        std::vector<long> got;
        for (SQLULEN i = 0; i < fetched; ++i) got.push_back(ids[i]);
        return got;
    }
    std::vector<int> Statuses() const { return std::vector<int>(statuses, statuses + fetched); }
    void SetName(int row, const char* name)
    {
        snprintf(names[row - 1], sizeof names[0], "%s", name);
        nameInd[row - 1] = SQL_NTS;
    }
    // The table as the second connection reads it: "id:name" per row, by id.
    Rows Contents()
    {
        if (!other) OtherExec("SELECT 1 FROM " + table + " WHERE 1 = 0");   // opens the second connection
        Rows out;
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, other, &s));
        const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
        SQLINTEGER id = 0;
        char name[21] = {};
        SQLLEN ind[2] = {};
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &ind[0]);
        SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
        while (SQLFetch(s) == SQL_SUCCESS)
            out.push_back(std::to_string(id) + ":" + (ind[1] == SQL_NULL_DATA ? std::string("NULL") : name));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
    // The first n rows of Contents().
    Rows FirstRows(size_t n)
    {
        Rows all = Contents();
        all.resize(std::min(n, all.size()));
        return all;
    }
    // A connection of its own with DYN_CURS_SENSITIVITY=HIGH (row versions in KVTRVC).
    void OpenSensitive()
    {
        Exec("CREATE TABLE IF NOT EXISTS KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))", true);
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString + ";DYN_CURS_SENSITIVITY=HIGH", &envHigh, &dbcHigh)));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbcHigh, &stmtHigh));
    }
    void TearDown() override
    {
        if (stmtHigh) SQLFreeHandle(SQL_HANDLE_STMT, stmtHigh);
        if (dbcHigh) {
            SQLDisconnect(dbcHigh);
            SQLFreeHandle(SQL_HANDLE_DBC, dbcHigh);
        }
        if (envHigh) SQLFreeHandle(SQL_HANDLE_ENV, envHigh);
        KvtStmtTest::TearDown();
    }
    SQLUSMALLINT statuses[kRowset] = {};
    SQLULEN fetched = 0;
    SQLINTEGER ids[kRowset] = {};
    char names[kRowset][21] = {};
    SQLLEN idInd[kRowset] = {}, nameInd[kRowset] = {};
    SQLHENV envHigh = nullptr;
    SQLHDBC dbcHigh = nullptr;
    SQLHSTMT stmtHigh = nullptr;
};

// Where the rowset stands when the change is made: the ids it must hold.
struct Place {
    const char* name;
    std::vector<SQLSMALLINT> moves;
    std::vector<long> rowset;
};
const Place kPlaces[] = {
    {"forward", {SQL_FETCH_NEXT, SQL_FETCH_NEXT}, {4, 5, 6}},
    // A mixed cursor has left its first window and read this one backwards.
    {"after PRIOR", {SQL_FETCH_NEXT, SQL_FETCH_NEXT, SQL_FETCH_NEXT, SQL_FETCH_PRIOR}, {4, 5, 6}},
    {"short last rowset", {SQL_FETCH_NEXT, SQL_FETCH_NEXT, SQL_FETCH_NEXT, SQL_FETCH_NEXT}, {10, 11}},
};

// The change made on the rowset, and what it must do to the rows.
enum class Op { UpdateRow2, DeleteRow2, UpdateAllButRow2, DeleteAll, Add };
struct Change {
    const char* name;
    Op op;
};
const Change kChanges[] = {
    {"update of row 2", Op::UpdateRow2},
    {"delete of row 2", Op::DeleteRow2},
    {"update of the rowset, row 2 ignored", Op::UpdateAllButRow2},
    {"delete of the rowset", Op::DeleteAll},
    {"add", Op::Add},
};

// Every change, on both cursors, at every place, under both concurrencies
// that change rows: exactly the rows of the rowset shown are changed, and
// the statuses say so.
TEST_P(DynamicChanges, UpdateDeleteAndAddChangeExactlyTheRowsOfTheRowsetShown)
{
    for (const Kind& kind : {kDynamic, kMixed})
        for (SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES})
            for (const Place& place : kPlaces)
                for (const Change& change : kChanges) {
                    SCOPED_TRACE(std::string(kind.name) + (concurrency == SQL_CONCUR_LOCK ? ", lock, " : ", values, ") +
                                 place.name + ", " + change.name);
                    MakeTable(kRows);
                    ASSERT_NO_FATAL_FAILURE(OpenOrdered(kind, concurrency));
                    const std::vector<long> shown = Move(stmt, place.moves);
                    ASSERT_EQ(place.rowset, shown);
                    std::map<long, std::string> expect;
                    for (long id = 1; id <= kRows; ++id) expect[id] = "n" + std::to_string(id);
                    SQLUSMALLINT rowOps[kRowset] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
                    std::vector<int> after = Statuses();
                    switch (change.op) {
                    case Op::UpdateRow2:
                        SetName(2, "mine");
                        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
                        expect[shown[1]] = "mine";
                        after[1] = SQL_ROW_UPDATED;
                        break;
                    case Op::DeleteRow2:
                        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
                        expect.erase(shown[1]);
                        after[1] = SQL_ROW_DELETED;
                        break;
                    case Op::UpdateAllButRow2:
                        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, rowOps, 0));
                        for (size_t r = 0; r < shown.size(); ++r) {
                            SetName((int)r + 1, ("all" + std::to_string(shown[r])).c_str());
                            if (r != 1) expect[shown[r]] = "all" + std::to_string(shown[r]);
                            if (r != 1) after[r] = SQL_ROW_UPDATED;
                        }
                        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
                        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0));
                        break;
                    case Op::DeleteAll:
                        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
                        for (size_t r = 0; r < shown.size(); ++r) {
                            expect.erase(shown[r]);
                            after[r] = SQL_ROW_DELETED;
                        }
                        break;
                    case Op::Add:
                        ids[0] = 50;
                        idInd[0] = 0;
                        SetName(1, "added");
                        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) << State(stmt);
                        expect[50] = "added";
                        after[0] = SQL_ROW_ADDED;   // the status entry of the bound row added
                        break;
                    }
                    EXPECT_EQ(after, Statuses());
                    Rows rows;
                    for (const auto& [id, name] : expect) rows.push_back(std::to_string(id) + ":" + name);
                    EXPECT_EQ(rows, Contents());
                    SQLFreeStmt(stmt, SQL_CLOSE);
                }
}

// Value comparison: a row another connection changed or deleted since the
// fetch is left alone (01001, SQL_ROW_ERROR); a kept NULL compares with IS
// NULL; a row the cursor itself changed takes a second change before any new
// fetch, compared with what the first one wrote.
TEST_P(DynamicChanges, ValueComparisonConflictsAndASecondChangeOfTheSameRow)
{
    for (const Kind& kind : {kDynamic, kMixed, kKeyset}) {
        SCOPED_TRACE(kind.name);
        MakeTable(kRows, {3});
        ASSERT_NO_FATAL_FAILURE(OpenOrdered(kind, SQL_CONCUR_VALUES));
        ASSERT_EQ((std::vector<long>{1, 2, 3}), Move(stmt, {SQL_FETCH_NEXT}));
        OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 2");

        SetName(2, "mine");
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("01001", State(stmt));
        EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);

        SetName(1, "first");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        SetName(1, "again");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[0]);
        SetName(3, "was null");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        SetName(3, "not null");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ((Rows{"1:again", "2:theirs", "3:not null", "4:n4"}), FirstRows(4));

        // Another connection's change after the cursor's own: a conflict again.
        OtherExec("UPDATE " + table + " SET name = 'theirs too' WHERE id = 1");
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("01001", State(stmt));
        OtherExec("DELETE FROM " + table + " WHERE id = 3");
        SetName(3, "gone");
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("01001", State(stmt));
        EXPECT_EQ(SQL_ROW_ERROR, statuses[2]);

        // After a fetch the other connection's values are the ones compared
        // (a dynamic cursor's rowset goes on with row 4, the others show row
        // 3 deleted).
        const std::vector<long> again = Move(stmt, {SQL_FETCH_FIRST});
        ASSERT_EQ(3u, again.size());
        ASSERT_EQ((std::vector<long>{1, 2}), std::vector<long>(again.begin(), again.begin() + 2));
        SetName(2, "mine");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ((Rows{"1:theirs too", "2:mine", "4:n4"}), FirstRows(3));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// New values at execution (SQLParamData/SQLPutData) beside an ignored
// column, and from row-wise bound records for the whole rowset.
TEST_P(DynamicChanges, DataAtExecutionIgnoredColumnsAndRowWiseBinding)
{
    for (const Kind& kind : {kDynamic, kMixed}) {
        SCOPED_TRACE(kind.name);
        MakeTable(kRows);
        ASSERT_NO_FATAL_FAILURE(OpenOrdered(kind, SQL_CONCUR_VALUES));
        ASSERT_EQ((std::vector<long>{1, 2, 3}), Move(stmt, {SQL_FETCH_NEXT}));
        ids[1] = 99;
        idInd[1] = SQL_COLUMN_IGNORE;
        nameInd[1] = SQL_LEN_DATA_AT_EXEC(0);
        ASSERT_EQ(SQL_SUCCESS, KvtUpdateInPieces(stmt, 2)) << State(stmt);
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
        EXPECT_EQ((Rows{"1:n1", "2:put in pieces", "3:n3"}), FirstRows(3));
        idInd[1] = 0;   // a fetch leaves a column marked ignored as it is

        // The same cursor (its attributes stay set), the rows bound as records.
        IdNameRec recs[kRowset] = {};
        ASSERT_NO_FATAL_FAILURE(ExecRowWise("SELECT id, name FROM " + table + " ORDER BY id", recs));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        ASSERT_EQ(4, recs[0].id);
        NameRecords(recs, (int)kRowset);
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        const Rows got = FirstRows(7);
        EXPECT_EQ((Rows{"4:rec4", "5:rec5", "6:NULL", "7:n7"}), Rows(got.begin() + 3, got.end()));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0));
    }
}

// Locking concurrency: the rows of the rowset fetched are held until the
// transaction ends; other rows are not.
TEST_P(DynamicChanges, LockingHoldsTheRowsOfTheRowsetFetched)
{
    for (const Kind& kind : {kDynamic, kMixed}) {
        SCOPED_TRACE(kind.name);
        MakeTable(kRows);
        OtherExec(ShortLockWait());
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
        ASSERT_NO_FATAL_FAILURE(OpenOrdered(kind, SQL_CONCUR_LOCK));
        ASSERT_EQ((std::vector<long>{4, 5, 6}), Move(stmt, {SQL_FETCH_NEXT, SQL_FETCH_NEXT}));
        SQLHSTMT o = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, other, &o));
        const std::string held = "UPDATE " + table + " SET name = 'other' WHERE id = 5";
        EXPECT_FALSE(SQL_SUCCEEDED(SQLExecDirect(o, (SQLCHAR*)held.c_str(), SQL_NTS))) << "row 5 is locked";
        SQLFreeHandle(SQL_HANDLE_STMT, o);
        OtherExec("UPDATE " + table + " SET name = 'other' WHERE id = 9");
        SetName(2, "mine");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
        OtherExec("UPDATE " + table + " SET name = 'free' WHERE id = 4");
        const Rows got = Contents();
        EXPECT_EQ((Rows{"4:free", "5:mine", "6:n6"}), Rows(got.begin() + 3, got.begin() + 6));
        ASSERT_GE(got.size(), 9u);
        EXPECT_EQ("9:other", got[8]);
    }
}

// Row versions (DYN_CURS_SENSITIVITY=HIGH): the cursor's own changes are not
// reported as updated at the next fetch; another connection's change is,
// once.
TEST_P(DynamicChanges, RowVersionsDoNotReportTheCursorsOwnChanges)
{
    MakeTable(kRows);
    ASSERT_NO_FATAL_FAILURE(OpenSensitive());
    for (SQLULEN concurrency : {SQL_CONCUR_VALUES, SQL_CONCUR_LOCK}) {
        SCOPED_TRACE(concurrency == SQL_CONCUR_LOCK ? "lock" : "values");
        ASSERT_NO_FATAL_FAILURE(OpenCursor(stmtHigh, kDynamic, concurrency,
                                           "SELECT id, name FROM " + table + " ORDER BY id"));
        const std::vector<int> same{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS};
        ASSERT_EQ((std::vector<long>{1, 2, 3}), Move(stmtHigh, {SQL_FETCH_FIRST}));
        EXPECT_EQ(same, Statuses());

        SetName(2, "mine");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmtHigh, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmtHigh);
        Move(stmtHigh, {SQL_FETCH_FIRST});
        EXPECT_EQ(same, Statuses()) << "the cursor's own update";
        EXPECT_STREQ("mine", names[1]);

        for (int r = 1; r <= 3; ++r) SetName(r, ("all" + std::to_string(r)).c_str());
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmtHigh, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmtHigh);
        Move(stmtHigh, {SQL_FETCH_FIRST});
        EXPECT_EQ(same, Statuses()) << "the cursor's own update of the rowset";

        OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 3");
        Move(stmtHigh, {SQL_FETCH_FIRST});
        EXPECT_EQ((std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_UPDATED}), Statuses());
        Move(stmtHigh, {SQL_FETCH_FIRST});
        EXPECT_EQ(same, Statuses()) << "reported once";
        EXPECT_EQ((Rows{"1:all1", "2:all2", "3:theirs"}), FirstRows(3));
        SQLFreeStmt(stmtHigh, SQL_CLOSE);
    }
}

// What the prepare keeps: locking and value comparison on a dynamic or
// mixed cursor over one table; row versions are served as value comparison.
// (A join is served read-only: DynamicCursor.LockingRequestOverAJoinStaysReadOnly.)
TEST_P(DynamicChanges, NegotiationKeepsLockingAndValueComparison)
{
    MakeTable(4);
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    struct Case {
        const char* name;
        Kind kind;
        SQLULEN asked;
        SQLRETURN setRc;
        SQLULEN held;
    } cases[] = {
        {"dynamic, lock", kDynamic, SQL_CONCUR_LOCK, SQL_SUCCESS, SQL_CONCUR_LOCK},
        {"dynamic, values", kDynamic, SQL_CONCUR_VALUES, SQL_SUCCESS, SQL_CONCUR_VALUES},
        {"dynamic, row versions", kDynamic, SQL_CONCUR_ROWVER, SQL_SUCCESS_WITH_INFO, SQL_CONCUR_VALUES},
        {"mixed, lock", kMixed, SQL_CONCUR_LOCK, SQL_SUCCESS, SQL_CONCUR_LOCK},
        {"mixed, values", kMixed, SQL_CONCUR_VALUES, SQL_SUCCESS, SQL_CONCUR_VALUES},
        {"mixed, row versions", kMixed, SQL_CONCUR_ROWVER, SQL_SUCCESS_WITH_INFO, SQL_CONCUR_VALUES},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.kind.type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)k.kind.keyset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        EXPECT_EQ(k.setRc, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)k.asked, 0));
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
        SQLULEN type = 0, held = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &held, 0, nullptr));
        EXPECT_EQ(k.kind.type, type);
        EXPECT_EQ(k.held, held);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);

    // What the information answers claim for dynamic cursors.
    SQLUINTEGER v = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, &v, sizeof v, nullptr));
    EXPECT_EQ((SQLUINTEGER)(SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE), v & (SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE));
    EXPECT_EQ(0u, v & (SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK)) << "no bulk operations";
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DYNAMIC_CURSOR_ATTRIBUTES2, &v, sizeof v, nullptr));
    EXPECT_EQ((SQLUINTEGER)(SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY),
              v & (SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY |
                   SQL_CA2_OPT_ROWVER_CONCURRENCY));
}

// Bad input on a dynamic cursor that changes rows: rows beyond the rowset,
// a row already deleted through it, bulk operations, a table another
// connection dropped. The database is unchanged where the call failed.
TEST_P(DynamicChanges, RefusalsLeaveTheTableAsItWas)
{
    for (const Kind& kind : {kDynamic, kMixed}) {
        SCOPED_TRACE(kind.name);
        MakeTable(kRows);
        ASSERT_NO_FATAL_FAILURE(OpenOrdered(kind, SQL_CONCUR_VALUES));
        ASSERT_EQ((std::vector<long>{1, 2, 3}), Move(stmt, {SQL_FETCH_NEXT}));
        SetName(1, "no");
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, kRowset + 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("HY107", State(stmt));
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_EXCLUSIVE));
        EXPECT_EQ("HYC00", State(stmt));
        EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK));
        EXPECT_EQ("IM924", State(stmt));
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("HY109", State(stmt));
        Rows expect{"1:n1"};
        for (long id = 3; id <= kRows; ++id) expect.push_back(std::to_string(id) + ":n" + std::to_string(id));
        EXPECT_EQ(expect, Contents());

        OtherExec("DROP TABLE " + table);
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("42", State(stmt).substr(0, 2));
        EXPECT_EQ(SQL_ROW_ERROR, statuses[0]);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DynamicChanges, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
