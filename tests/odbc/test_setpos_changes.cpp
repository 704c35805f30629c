// Rows changed through keyset-driven cursors with SQLSetPos, through unixODBC
// on H2 and PostgreSQL, narrow and wide: update, delete and add of one row and
// of the whole rowset, refreshes that read rows again, value comparison
// against a second connection's changes, result labels that swap column
// names, data at execution, row-wise binding, locking, and the refusals.
// What the database holds afterwards is read from a second connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

constexpr SQLULEN kRowset = 4;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

class SetPosChanges : public KvtStmtTest {
protected:
    void SetUp() override { Open("setpos_changes", "kvt_spc_"); }
    // Table of n rows: id 1..n, name "n<id>" (NULL for id 3), price id * 10.
    void MakeTable(int n) { MakePriceTable(n); }
    // Opens a cursor of the concurrency on sql (keyset-driven unless the type
    // and keyset size say otherwise), binds id and name column-wise for
    // kRowset rows and fetches the first rowset.
    void OpenCursor(const std::string& sql, SQLULEN concurrency = SQL_CONCUR_LOCK,
                    SQLULEN type = SQL_CURSOR_KEYSET_DRIVEN, SQLULEN keyset = 0)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)keyset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_EQ(SQL_SUCCESS, rc) << sql << ": " << State(stmt);
        rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(stmt);
    }
    void SetName(int row, const char* name) { KvtPutText(names, nameInd, row, name); }
    // The table as the second connection reads it: "id:name:price" per row, by id.
    std::vector<std::string> Contents(const std::string& columns = "id, name, price")
    {
        return OtherRows("SELECT " + columns + " FROM " + table + " ORDER BY 1");
    }
    SQLUSMALLINT statuses[kRowset] = {};
    SQLULEN fetched = 0;
    SQLINTEGER ids[kRowset] = {};
    char names[kRowset][21] = {};
    SQLLEN idInd[kRowset] = {}, nameInd[kRowset] = {};
};

using Rows = std::vector<std::string>;

TEST_P(SetPosChanges, UpdateDeleteAndAddChangeExactlyTheIntendedRows)
{
    MakeTable(6);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    ASSERT_EQ(kRowset, fetched);

    SetName(2, "second");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[3]);
    // A deleted row is no longer updated, deleted or refreshed; positioning on it works.
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY109", State(stmt));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    // Rows beyond the rowset.
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, kRowset + 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY107", State(stmt));

    // A new row from the first bound row.
    ids[0] = 50;
    SetName(1, "added");
    idInd[0] = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) << State(stmt);

    EXPECT_EQ((Rows{"1:n1:10", "2:second:20", "3:NULL:30", "5:n5:50", "6:n6:60", "50:added:NULL"}), Contents());

    // The next fetch of the same rows shows the update and the deletion.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
    EXPECT_STREQ("second", names[1]);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[3]);
}

TEST_P(SetPosChanges, RowsOfLaterRowsetsAreTheRowsChanged)
{
    MakeTable(10);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    ASSERT_EQ(5, ids[0]);
    SetName(1, "five");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 8))) << State(stmt);
    ASSERT_EQ(8, ids[0]);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"1:n1:10", "2:n2:20", "3:NULL:30", "4:n4:40", "5:five:50", "6:n6:60", "7:n7:70", "8:n8:80",
                    "10:n10:100"}),
              Contents());
}

// Past 5000 rows the keyset lies in files and only a window of it in
// memory: each change must take the keys of its own row, near the window's
// start or far from it.
TEST_P(SetPosChanges, RowsOfAKeysetKeptInFilesAreTheRowsChanged)
{
    MakeTable(6000);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    const auto some = [&] {
        return OtherRows("SELECT id, name FROM " + table + " WHERE id IN (2, 3, 5002, 5003, 5004, 5005) ORDER BY 1");
    };
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5002))) << State(stmt);
    ASSERT_EQ(5002, ids[0]);
    SetName(2, "far");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2))) << State(stmt);
    ASSERT_EQ(2, ids[0]);
    SetName(1, "near");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"2:near", "3:NULL", "5002:n5002", "5003:far", "5004:n5004"}), some());
    // The whole rowset at once, after a refetch that moved the window back.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5001))) << State(stmt);
    for (int r = 1; r <= (int)kRowset; ++r) SetName(r, ("all" + std::to_string(r)).c_str());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << State(stmt);
    EXPECT_EQ((Rows{"2:near", "3:NULL", "5002:all2", "5003:all3", "5004:all4"}), some());
}

TEST_P(SetPosChanges, WholeRowsetUpdateAndDeleteSkipIgnoredRowsAndMissingRows)
{
    MakeTable(6);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    SQLUSMALLINT ops[kRowset] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, ops, 0));
    for (int r = 1; r <= (int)kRowset; ++r) SetName(r, ("all" + std::to_string(r)).c_str());
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[0]);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[2]);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[3]);
    EXPECT_EQ((Rows{"1:all1:10", "2:n2:20", "3:all3:30", "4:all4:40", "5:n5:50", "6:n6:60"}), Contents());

    // The short last rowset (rows 5 and 6): row 0 deletes the rows that exist.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    ASSERT_EQ(2u, fetched);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[0]);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
    EXPECT_EQ(SQL_ROW_NOROW, statuses[2]);
    EXPECT_EQ((Rows{"1:all1:10", "2:n2:20", "3:all3:30", "4:all4:40"}), Contents());
}

// A bound value the application left as fetched is not written back: the
// data source keeps what it holds, here another connection's change made
// after the fetch. A row whose values are all as fetched is still updated.
TEST_P(SetPosChanges, ValuesLeftAsFetchedAreNotWritten)
{
    MakeTable(4);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id IN (1, 2, 3)");
    SetName(1, "mine1");
    SetName(4, "mine4");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    for (int r = 0; r < (int)kRowset; ++r) EXPECT_EQ(SQL_ROW_UPDATED, statuses[r]) << r;
    EXPECT_EQ((Rows{"1:mine1:10", "2:theirs:20", "3:theirs:30", "4:mine4:40"}), Contents());
    // One row alone, nothing changed: the update writes no value.
    OtherExec("UPDATE " + table + " SET name = 'again' WHERE id = 2");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"1:mine1:10", "2:again:20", "3:theirs:30", "4:mine4:40"}), Contents());
}

// A value the application sets back to the one fetched, after the cursor's
// own change of the row wrote another, is a change like any other: it is
// written, to a NULL too, one row or the whole rowset at once, with no
// fetch in between, and after a refresh showed what the cursor wrote. A
// value still as fetched is still not written: another connection's change
// to it stays (locking concurrency; under value comparison it is a
// conflict). Every cursor that changes rows.
TEST_P(SetPosChanges, AValueSetBackToTheOneFetchedIsWritten)
{
    struct Kind {
        const char* name;
        SQLULEN type, keyset;
    };
    for (const Kind& k : {Kind{"static", SQL_CURSOR_STATIC, 0}, Kind{"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0},
                          Kind{"mixed", SQL_CURSOR_KEYSET_DRIVEN, 2}, Kind{"dynamic", SQL_CURSOR_DYNAMIC, 0}})
        for (const SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES}) {
            SCOPED_TRACE(std::string(k.name) + (concurrency == SQL_CONCUR_LOCK ? ", locking" : ", values"));
            const bool locking = concurrency == SQL_CONCUR_LOCK;
            MakeTable(4);
            OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", concurrency, k.type, k.keyset);
            const char* two = locking ? "theirs2" : "n2";
            if (locking) OtherExec("UPDATE " + table + " SET name = 'theirs2' WHERE id = 2");
            const auto expect = [&](const char* step, const char* one, const char* three, const char* four) {
                EXPECT_EQ((Rows{std::string("1:") + one + ":10", std::string("2:") + two + ":20",
                                std::string("3:") + three + ":30", std::string("4:") + four + ":40"}),
                          Contents())
                    << step;
            };
            // The lengths are given, as the fetch gave them for the values fetched.
            const auto put = [&](int row, const char* text) {
                SetName(row, text);
                nameInd[row - 1] = (SQLLEN)strlen(text);
            };
            put(1, "mine1");
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            put(1, "n1");
            EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            expect("row 1 back", "n1", "NULL", "n4");
            // The whole rowset: rows 2 and 4 left as fetched, row 3 from NULL and back.
            put(3, "mine3");
            EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            expect("row 3 from NULL", "n1", "mine3", "n4");
            nameInd[2] = SQL_NULL_DATA;
            EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            expect("row 3 back to NULL", "n1", "NULL", "n4");
            // After a refresh showed the cursor's own value.
            put(4, "mine4");
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_STREQ("mine4", names[3]);
            put(4, "n4");
            EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            expect("row 4 back after a refresh", "n1", "NULL", "n4");
        }
}

// A binary value bound without a length pointer and left as fetched is not
// written back: only the fetched bytes are the value, whatever the rest of
// the buffer holds (a JSON object stays an object, a value shorter than the
// buffer is not written as the whole buffer).
TEST_P(SetPosChanges, BinaryLeftAsFetchedWithoutALengthIsNotWritten)
{
    const KvtEngine e = GetParam().engine;
    struct Case {
        const char* type;
        const char* value;
        const char* read;   // how the second connection reads it
        const char* want;
    };
    std::vector<Case> cases{{e == ENGINE_PG ? "bytea" : "VARBINARY(20)", e == ENGINE_PG ? "'\\x010203'" : "X'010203'",
                             e == ENGINE_PG ? "encode(b, 'hex')" : e == ENGINE_MARIADB ? "HEX(b)" : "RAWTOHEX(b)",
                             "010203"}};
    if (e == ENGINE_H2) cases.push_back({"JSON", "JSON '{\"a\":1}'", "CAST(b AS VARCHAR)", "{\"a\":1}"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), b " + c.type + ")");
        Exec("INSERT INTO " + table + " VALUES (1, 'n1', " + c.value + ")");
        char bytes[64];
        memset(bytes, 'x', sizeof bytes);
        OpenCursor("SELECT id, name, b FROM " + table + " ORDER BY id");
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_BINARY, bytes, sizeof bytes, nullptr));
        const std::string sql = "SELECT id, name, b FROM " + table + " ORDER BY id";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        SetName(1, "mine");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ((Rows{std::string("1:mine:") + c.want}), Contents(std::string("id, name, ") + c.read));
    }
}

// A whole-rowset operation writes the status entry of every row of the
// rowset, whatever became of the row: changed, deleted or refreshed, gone or
// changed by another connection, refused by the data source, its value no
// longer convertible, its table gone, or no row at all past the end. A row
// the row-operation array leaves out keeps what its entry held, and so does
// every row when the call fails as a whole before any row is tried.
TEST_P(SetPosChanges, EveryStatusEntryIsWrittenWhateverBecameOfItsRow)
{
    constexpr SQLUSMALLINT X = 0xBEEF;  // the entry as it was before the call
    constexpr SQLUSMALLINT U = SQL_ROW_UPDATED, D = SQL_ROW_DELETED, E = SQL_ROW_ERROR, S = SQL_ROW_SUCCESS,
                           N = SQL_ROW_NOROW;
    // What the second connection does under the cursor, to rows 1 to 3 (there is no row 4).
    enum Others {
        kGoneAndChanged,  // deletes row 2, changes row 3
        kChanged,         // changes row 3; row 2's new id is row 1's
        kNotNumbers,      // the names are numbers, row 2's becomes a word
        kTableGone,       // drops the table
    };
    struct Case {
        const char* what;
        SQLUSMALLINT op;
        SQLRETURN rc;
        std::vector<SQLUSMALLINT> want;
        Others others = kGoneAndChanged;
        bool ignoreRow2 = false;
        const char* name = "name";  // the second select-list column
    };
    const std::vector<Case> cases = {
        {"update", SQL_UPDATE, SQL_SUCCESS_WITH_INFO, {U, E, E, N}},
        {"update, row 2 left out", SQL_UPDATE, SQL_SUCCESS_WITH_INFO, {U, X, E, N}, kGoneAndChanged, true},
        {"update refused for one row by the data source", SQL_UPDATE, SQL_SUCCESS_WITH_INFO, {U, E, E, N}, kChanged},
        {"update of a table gone", SQL_UPDATE, SQL_ERROR, {E, E, E, N}, kTableGone},
        {"update of an expression, refused as a whole", SQL_UPDATE, SQL_ERROR, {X, X, X, X}, kGoneAndChanged, false,
         "CONCAT(name, '') AS name"},
        {"delete", SQL_DELETE, SQL_SUCCESS_WITH_INFO, {D, E, E, N}},
        {"delete, row 2 left out", SQL_DELETE, SQL_SUCCESS_WITH_INFO, {D, X, E, N}, kGoneAndChanged, true},
        {"refresh", SQL_REFRESH, SQL_SUCCESS, {S, D, S, N}},
        {"refresh of a value that no longer converts", SQL_REFRESH, SQL_SUCCESS_WITH_INFO, {S, E, S, N}, kNotNumbers},
        {"refresh of a table gone, failing as a whole", SQL_REFRESH, SQL_ERROR, {X, X, X, X}, kTableGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTable(3);
        if (c.others == kNotNumbers) Exec("UPDATE " + table + " SET name = CONCAT(id * 7, '')");
        OpenCursor(std::string("SELECT id, ") + c.name + " FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES);
        ASSERT_EQ(3u, fetched);
        SQLINTEGER nums[kRowset] = {};
        SQLLEN numInd[kRowset] = {};
        switch (c.others) {
        case kGoneAndChanged:
            OtherExec("DELETE FROM " + table + " WHERE id = 2");
            OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 3");
            break;
        case kChanged:
            OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 3");
            ids[1] = 1;
            break;
        case kNotNumbers:
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, nums, 0, numInd));
            OtherExec("UPDATE " + table + " SET name = 'fourteen' WHERE id = 2");
            OtherExec("UPDATE " + table + " SET name = '22' WHERE id = 3");
            break;
        case kTableGone: OtherExec("DROP TABLE " + table); break;
        }
        if (c.others != kNotNumbers)
            for (int r = 1; r <= 3; ++r) SetName(r, ("mine" + std::to_string(r)).c_str());
        SQLUSMALLINT ops[kRowset] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, c.ignoreRow2 ? ops : nullptr, 0));
        for (SQLUSMALLINT& st : statuses) st = X;
        SQLRETURN rc = SQLSetPos(stmt, 0, c.op, SQL_LOCK_NO_CHANGE);
        EXPECT_EQ(c.rc, rc) << State(stmt);
        EXPECT_EQ(c.want, std::vector<SQLUSMALLINT>(statuses, statuses + kRowset));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0));
        if (c.others == kNotNumbers) {
            EXPECT_EQ(7, nums[0]);
            EXPECT_EQ(22, nums[2]) << "the row after the one in error is read too";
        }
    }
}

// A row another connection deleted that a fetch already showed deleted is,
// to a whole-rowset update or delete, what a row found gone while the
// operation runs is: the other rows are changed, its entry says
// SQL_ROW_ERROR, the answer is 01001, and nothing is sent for it, so a row
// inserted again under its key since stays as inserted, under every
// concurrency. So again on the same rowset, with that row now in error. A
// whole-rowset refresh beside it reads the others again and shows it
// deleted. Keyset-driven, dynamic and mixed cursors.
TEST_P(SetPosChanges, WholeRowsetChangeBesideARowKnownDeletedChangesTheOthers)
{
    constexpr SQLULEN kTen = 10;
    struct Kind {
        const char* what;
        SQLULEN type;
        SQLULEN keyset;
    };
    const Kind kinds[] = {{"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0},
                          {"dynamic", SQL_CURSOR_DYNAMIC, 0},
                          {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 11}};
    for (const Kind& k : kinds)
        for (const SQLULEN concurrency : {SQL_CONCUR_VALUES, SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER})
        for (const SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE}) {
            SCOPED_TRACE(std::string(k.what) + (op == SQL_UPDATE ? ", update" : ", delete") + ", concurrency " +
                         std::to_string(concurrency));
            MakeTable(12);
            SQLHSTMT s = nullptr;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
            SQLUSMALLINT st[kTen] = {};
            SQLULEN got = 0;
            SQLINTEGER id[kTen] = {};
            char name[kTen][21] = {};
            SQLLEN idInd[kTen] = {}, nameInd[kTen] = {};
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.type, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)k.keyset, 0));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0)));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kTen, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, st, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_SLONG, id, 0, idInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name[0], nameInd));
            const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_NEXT, 0)) << State(s);
            ASSERT_EQ(kTen, got);
            OtherExec("DELETE FROM " + table + " WHERE id = 5");
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_RELATIVE, 0))) << State(s);
            ASSERT_EQ(SQL_ROW_DELETED, st[4]);
            OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 6");
            EXPECT_EQ(SQL_SUCCESS, SQLSetPos(s, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(s);
            EXPECT_EQ(SQL_ROW_DELETED, st[4]);
            EXPECT_STREQ("theirs", name[5]) << "the others are read again";
            OtherExec("INSERT INTO " + table + " VALUES (5, 'again5', 50)");
            const auto expectStatuses = [&](SQLUSMALLINT done) {
                std::vector<SQLUSMALLINT> want(kTen, done);
                want[4] = SQL_ROW_ERROR;
                EXPECT_EQ(want, std::vector<SQLUSMALLINT>(st, st + kTen));
            };
            const auto contents = [&](const char* prefix) {
                Rows want;
                for (int i = 1; i <= 12; ++i)
                    if (i == 5) want.push_back("5:again5");
                    else if (i > 10 || op == SQL_UPDATE)
                        want.push_back(std::to_string(i) + ":" + (i > 10 ? "n" : prefix) + std::to_string(i));
                return want;
            };
            for (const char* prefix : {"mine", "again"}) {
                if (op == SQL_DELETE && std::string(prefix) == "again") break;
                for (int r = 0; r < (int)kTen; ++r) KvtPutText(name, nameInd, r + 1, (prefix + std::to_string(id[r])).c_str());
                EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(s, 0, op, SQL_LOCK_NO_CHANGE)) << State(s);
                EXPECT_EQ("01001", State(s));
                expectStatuses(op == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED);
                EXPECT_EQ(contents(prefix), Contents("id, name"));
            }
            // The deleted row alone is still refused.
            EXPECT_EQ(SQL_ERROR, SQLSetPos(s, 5, op, SQL_LOCK_NO_CHANGE));
            EXPECT_EQ("HY109", State(s));
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
}

// A whole-rowset change answers for each row on its own: rows the row
// operation array leaves out are not touched (all of them left out is a
// call that did nothing, SQL_SUCCESS); a row deleted underneath or known
// deleted is SQL_ROW_ERROR with a 01001 record naming it (SQL_DIAG_ROW_NUMBER)
// while the others are changed, also when what the application left in that
// row's buffers would not convert (a binary column bound as hex text holds no
// hex there).
TEST_P(SetPosChanges, WholeRowsetChangeAnswersEachRowAndLeavesOutTheRowsAskedTo)
{
    const KvtEngine e = GetParam().engine;
    constexpr SQLUSMALLINT X = 0xBEEF;  // the entry as it was before the call
    constexpr SQLUSMALLINT U = SQL_ROW_UPDATED, D = SQL_ROW_DELETED, E = SQL_ROW_ERROR;
    constexpr SQLUSMALLINT P = SQL_ROW_PROCEED, I = SQL_ROW_IGNORE;
    // Row 3 (row 1) deleted by the other connection, seen by a fetch or not.
    enum Gone { kNone, kUnderneath, kFirstUnderneath, kKnown };
    struct Case {
        const char* what;
        SQLUSMALLINT op;
        std::vector<SQLUSMALLINT> ops;
        Gone gone;
        SQLRETURN rc;
        const char* state;
        std::vector<SQLUSMALLINT> want;
        Rows table;
        std::vector<SQLLEN> named;  // the rows the records name, each in a 01001 record of its own
    };
    const Rows asMade = {"1:n1:01", "2:n2:02", "3:n3:03", "4:n4:04", "5:n5:05"};
    const Rows noThree = {"1:n1:01", "2:n2:02", "4:n4:04", "5:n5:05"};
    const std::vector<Case> cases = {
        {"update, every row left out", SQL_UPDATE, {I, I, I, I}, kNone, SQL_SUCCESS, "", {X, X, X, X}, asMade},
        {"delete, every row left out", SQL_DELETE, {I, I, I, I}, kNone, SQL_SUCCESS, "", {X, X, X, X}, asMade},
        {"update, every row left out beside one known deleted", SQL_UPDATE, {I, I, I, I}, kKnown, SQL_SUCCESS, "",
         {X, X, X, X}, noThree},
        {"delete, row 2 left out, row 3 deleted underneath", SQL_DELETE, {P, I, P, P}, kUnderneath,
         SQL_SUCCESS_WITH_INFO, "01001", {D, X, E, D}, {"2:n2:02", "5:n5:05"}, {3}},
        {"update, row 2 left out, row 3 deleted underneath", SQL_UPDATE, {P, I, P, P}, kUnderneath,
         SQL_SUCCESS_WITH_INFO, "01001", {U, X, E, U}, {"1:m1:A1", "2:n2:02", "4:m4:A4", "5:n5:05"}, {3}},
        {"delete, row 2 left out, row 1 deleted underneath", SQL_DELETE, {P, I, P, P}, kFirstUnderneath,
         SQL_SUCCESS_WITH_INFO, "01001", {E, X, D, D}, {"2:n2:02", "5:n5:05"}, {1}},
        {"update, row 3 known deleted", SQL_UPDATE, {P, P, P, P}, kKnown, SQL_SUCCESS_WITH_INFO, "01001",
         {U, U, E, U}, {"1:m1:A1", "2:m2:A2", "4:m4:A4", "5:n5:05"}, {3}},
        {"delete, row 3 known deleted", SQL_DELETE, {P, P, P, P}, kKnown, SQL_SUCCESS_WITH_INFO, "01001",
         {D, D, E, D}, {"5:n5:05"}, {3}},
        {"update of the row known deleted alone", SQL_UPDATE, {I, I, P, I}, kKnown, SQL_SUCCESS_WITH_INFO, "01001",
         {X, X, E, X}, noThree, {3}},
    };
    const std::string bytes = e == ENGINE_PG ? "bytea" : "VARBINARY(8)";
    const std::string hex = e == ENGINE_PG ? "UPPER(encode(b, 'hex'))" : e == ENGINE_MARIADB ? "HEX(b)" : "UPPER(RAWTOHEX(b))";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), b " + bytes + ")");
        for (int i = 1; i <= 5; ++i)
            Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " +
                 (e == ENGINE_PG ? "'\\x0" : "X'0") + std::to_string(i) + "')");
        OpenCursor("SELECT id, name, b FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES);
        char hexes[kRowset][16] = {};
        SQLLEN hexInd[kRowset] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_CHAR, hexes, sizeof hexes[0], hexInd));
        if (c.gone == kKnown) OtherExec("DELETE FROM " + table + " WHERE id = 3");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_RELATIVE, 0))) << State(stmt);
        if (c.gone == kKnown) {
            ASSERT_EQ(SQL_ROW_DELETED, statuses[2]);
        }
        if (c.gone == kUnderneath || c.gone == kFirstUnderneath)
            OtherExec("DELETE FROM " + table + " WHERE id = " + (c.gone == kUnderneath ? "3" : "1"));
        for (int r = 1; r <= (int)kRowset; ++r) {
            SetName(r, ("m" + std::to_string(r)).c_str());
            KvtPutText(hexes, hexInd, r, ("A" + std::to_string(r)).c_str());
        }
        // What a row known deleted holds is no value the change may convert,
        // nor a length that asks for the value at execution (its buffers
        // may hold anything: a fetch leaves them alone).
        if (c.gone == kKnown) {
            KvtPutText(hexes, hexInd, 3, "not hex");
            nameInd[2] = SQL_LEN_DATA_AT_EXEC(0);
        }
        SQLUSMALLINT ops[kRowset];
        std::copy(c.ops.begin(), c.ops.end(), ops);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, ops, 0));
        for (SQLUSMALLINT& st : statuses) st = X;
        const SQLRETURN rc = SQLSetPos(stmt, 0, c.op, SQL_LOCK_NO_CHANGE);
        std::string msg;
        const std::string state = rc == SQL_SUCCESS ? "" : State(stmt, &msg);
        EXPECT_EQ(c.rc, rc) << state << " " << msg;
        EXPECT_EQ(c.state, state) << msg;
        std::vector<SQLLEN> named;
        for (SQLSMALLINT i = 1; rc != SQL_SUCCESS; ++i) {
            SQLCHAR st[6] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, st, &native, nullptr, 0, &len))) break;
            SQLLEN row = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr));
            EXPECT_STREQ("01001", (const char*)st);
            named.push_back(row);
        }
        EXPECT_EQ(c.named, named);
        EXPECT_EQ(c.want, std::vector<SQLUSMALLINT>(statuses, statuses + kRowset));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0));
        EXPECT_EQ(c.table, Contents("id, name, " + hex));
    }
}

// SQL_COLUMN_IGNORE in some rows of a whole-rowset update only: each row is
// changed with its own columns, the others keep their values; so too when
// the odd row is one known deleted (its entry SQL_ROW_ERROR, 01001).
TEST_P(SetPosChanges, WholeRowsetUpdateChangesEachRowWithItsOwnColumns)
{
    for (const bool oddRowDeleted : {false, true})
        for (const SQLULEN concurrency : {SQL_CONCUR_VALUES, SQL_CONCUR_LOCK}) {
            SCOPED_TRACE(std::string(oddRowDeleted ? "the odd row known deleted" : "every row there") +
                         ", concurrency " + std::to_string(concurrency));
            MakeTable(3);
            OpenCursor("SELECT id, name, price FROM " + table + " ORDER BY id", concurrency);
            SQLINTEGER prices[kRowset] = {};
            SQLLEN priceInd[kRowset] = {};
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_SLONG, prices, 0, priceInd));
            if (oddRowDeleted) {
                OtherExec("DELETE FROM " + table + " WHERE id = 2");
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_RELATIVE, 0))) << State(stmt);
                ASSERT_EQ(SQL_ROW_DELETED, statuses[1]);
            } else {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_RELATIVE, 0))) << State(stmt);
            }
            for (int r = 1; r <= 3; ++r) {
                SetName(r, ("mine" + std::to_string(r)).c_str());
                prices[r - 1] = 100 + r;
                priceInd[r - 1] = 0;
            }
            nameInd[0] = SQL_COLUMN_IGNORE;    // row 1 sets its price only
            nameInd[1] = SQL_COLUMN_IGNORE;    // row 2 (the odd one) too
            priceInd[2] = SQL_COLUMN_IGNORE;   // row 3 sets its name only
            const SQLRETURN rc = SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            if (oddRowDeleted) {
                EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << State(stmt);
                EXPECT_EQ("01001", State(stmt));
                EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_ERROR, SQL_ROW_UPDATED}),
                          std::vector<SQLUSMALLINT>(statuses, statuses + 3));
                EXPECT_EQ((Rows{"1:n1:101", "3:mine3:30"}), Contents());
            } else {
                EXPECT_EQ(SQL_SUCCESS, rc) << State(stmt);
                EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED}),
                          std::vector<SQLUSMALLINT>(statuses, statuses + 3));
                EXPECT_EQ((Rows{"1:n1:101", "2:n2:102", "3:mine3:30"}), Contents());
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
}

TEST_P(SetPosChanges, ValueComparisonRefusesRowsAnotherConnectionChanged)
{
    MakeTable(4);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES);
    SQLULEN concurrency = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
    ASSERT_EQ((SQLULEN)SQL_CONCUR_VALUES, concurrency);

    OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 2");
    OtherExec("DELETE FROM " + table + " WHERE id = 4");
    SetName(2, "mine");
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("01001", State(stmt));
    EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
    // A row gone is a conflict too.
    SetName(4, "gone");
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("01001", State(stmt));
    EXPECT_EQ(SQL_ROW_ERROR, statuses[3]);
    // The kept NULL of row 3 compares with IS NULL; row 1 is unchanged.
    SetName(3, "was null");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"2:theirs:20", "3:was null:30"}), Contents());

    // After a new fetch the other connection's value is the one compared.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
    SetName(2, "mine");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"2:mine:20", "3:was null:30"}), Contents());
}

// A whole-rowset update under value comparison sees each row's conflict
// alone, however its rows are sent (rows whose statements are alike may go
// together): another connection's change of one row and its deletion of
// another are 01001 and SQL_ROW_ERROR for those rows only, the others are
// updated, with a compared NULL among them or not. A row the data source
// refuses (a check constraint) fails alone and the others are written.
TEST_P(SetPosChanges, AWholeRowsetUpdateSeesEachRowsConflictAlone)
{
    struct Kind {
        const char* name;
        SQLULEN type, keyset;
    };
    for (const Kind& k : {Kind{"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0}, Kind{"static", SQL_CURSOR_STATIC, 0},
                          Kind{"dynamic", SQL_CURSOR_DYNAMIC, 0}})
        for (const bool withNull : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (withNull ? ", a compared NULL" : ""));
            MakeTable(6);
            if (!withNull) Exec("UPDATE " + table + " SET name = 'n3' WHERE id = 3");
            Exec("ALTER TABLE " + table + " ADD CHECK (name IS NULL OR name <> 'refused')");
            OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES, k.type, k.keyset);
            ASSERT_EQ(kRowset, fetched);
            OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 2");
            OtherExec("DELETE FROM " + table + " WHERE id = 4");
            for (int r = 1; r <= (int)kRowset; ++r) SetName(r, ("mine" + std::to_string(r)).c_str());
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
            EXPECT_EQ("01001", State(stmt));
            EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_ERROR, SQL_ROW_UPDATED, SQL_ROW_ERROR}),
                      std::vector<SQLUSMALLINT>(statuses, statuses + kRowset));
            EXPECT_EQ((Rows{"1:mine1:10", "2:theirs:20", "3:mine3:30", "5:n5:50", "6:n6:60"}), Contents());
            // The next rowset (rows 5 and 6): the value of its second row is refused, its first is written.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
            ASSERT_EQ(5, ids[0]);
            SetName(1, "again5");
            SetName(2, "refused");
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_EQ(SQL_ROW_UPDATED, statuses[0]);
            EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
            EXPECT_EQ((Rows{"1:mine1:10", "2:theirs:20", "3:mine3:30", "5:again5:50", "6:n6:60"}), Contents());
        }
}

// A refresh reads the rowset's rows again by their keys: another connection's
// changes come into the bound buffers, a row it deleted says so, and the
// cursor stays on its row and its rowset.
TEST_P(SetPosChanges, RefreshReadsTheRowsAgainAndShowsOthersChangesAndDeletions)
{
    MakeTable(6);
    OpenCursor("SELECT id, name, price FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES);
    ASSERT_EQ(kRowset, fetched);
    OtherExec("UPDATE " + table + " SET name = 'theirs2', price = 21 WHERE id = 2");
    OtherExec("UPDATE " + table + " SET name = 'theirs3' WHERE id = 3");
    OtherExec("DELETE FROM " + table + " WHERE id = 4");
    auto price = [&](SQLLEN* ind) {
        SQLINTEGER v = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_SLONG, &v, 0, ind)) << State(stmt);
        return v;
    };
    auto rowNumber = [&] {
        SQLULEN n = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr)) << State(stmt);
        return n;
    };
    SQLLEN ind = 0;

    // One row: only its buffers and its status change.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_STREQ("theirs2", names[1]);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[1]);
    EXPECT_EQ(SQL_NULL_DATA, nameInd[2]) << "row 3 was not asked for";
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[3]) << "row 4 was not asked for";
    EXPECT_EQ(21, price(&ind)) << "the cursor stands on row 2 of the fresh rowset";
    EXPECT_EQ(2u, rowNumber());

    // The whole rowset: every row read again, the cursor where it stood.
    OtherExec("UPDATE " + table + " SET name = 'theirs1' WHERE id = 1");
    for (SQLULEN r = 0; r < kRowset; ++r) statuses[r] = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_STREQ("theirs1", names[0]);
    EXPECT_STREQ("theirs2", names[1]);
    EXPECT_STREQ("theirs3", names[2]);
    EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_DELETED}),
              std::vector<SQLUSMALLINT>(statuses, statuses + kRowset));
    EXPECT_EQ(2u, rowNumber());
    EXPECT_EQ(21, price(&ind));

    // A row known deleted is not refreshed alone; the whole rowset is, that
    // row shown deleted, and so when the row-operation array leaves it out.
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 4, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY109", State(stmt));
    OtherExec("UPDATE " + table + " SET name = 'again2' WHERE id = 2");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_STREQ("again2", names[1]);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[3]);
    OtherExec("UPDATE " + table + " SET name = 'theirs2' WHERE id = 2");
    OtherExec("UPDATE " + table + " SET name = 'again3' WHERE id = 3");
    SQLUSMALLINT ops[kRowset] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_IGNORE};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, ops, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_STREQ("again3", names[2]);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0));

    // One row another connection deleted.
    OtherExec("DELETE FROM " + table + " WHERE id = 1");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[0]);
    EXPECT_EQ(1u, rowNumber());

    // The refreshed values are the ones compared; a deleted row takes no change.
    SetName(3, "mine3");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    SetName(4, "gone");
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY109", State(stmt));
    EXPECT_EQ((Rows{"2:theirs2:21", "3:mine3:30", "5:n5:50", "6:n6:60"}), Contents());
    // The rowset stayed at row 1: the next one starts at row 5.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    EXPECT_EQ(5, ids[0]);
}

// A refresh of one row shows that row alone again: the other rows keep what
// the application was shown, and so do the values their next change
// compares, so another connection's change to them is a conflict, never
// written over. Keyset-driven, mixed and dynamic cursors.
TEST_P(SetPosChanges, RefreshOfOneRowLeavesTheOthersComparedAsShown)
{
    struct Kind {
        const char* name;
        SQLULEN type, keyset;
    };
    for (const Kind& k : {Kind{"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0}, Kind{"mixed", SQL_CURSOR_KEYSET_DRIVEN, 2},
                          Kind{"dynamic", SQL_CURSOR_DYNAMIC, 0}}) {
        SCOPED_TRACE(k.name);
        MakeTable(6);
        OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES, k.type, k.keyset);
        OtherExec("UPDATE " + table + " SET name = 'theirs2' WHERE id = 2");
        OtherExec("UPDATE " + table + " SET name = 'theirs4' WHERE id = 4");
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_STREQ("theirs4", names[3]);
        EXPECT_STREQ("n2", names[1]);
        SetName(2, "mine2");
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("01001", State(stmt));
        SetName(4, "mine4");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ((Rows{"1:n1:10", "2:theirs2:20", "3:NULL:30", "4:mine4:40", "5:n5:50", "6:n6:60"}), Contents());
    }
}

// A static cursor's rows are its own copy: a refresh does not read them again.
TEST_P(SetPosChanges, RefreshOfAStaticCursorKeepsItsCopy)
{
    MakeTable(3);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 1");
    OtherExec("DELETE FROM " + table + " WHERE id = 2");
    names[0][0] = '\0';
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_STREQ("n1", names[0]);
    EXPECT_STREQ("n2", names[1]);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[1]);
}

// Without bookmarks too, a static cursor's refresh shows the row as the
// cursor's own update left it.
TEST_P(SetPosChanges, RefreshOfAStaticCursorShowsItsOwnUpdate)
{
    MakeTable(3);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    SetName(2, "mine");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    names[1][0] = '\0';
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_STREQ("mine", names[1]);
}

TEST_P(SetPosChanges, LabelsThatSwapNamesUpdateTheBaseColumnsAndExpressionsAreRefused)
{
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, price INTEGER, cost INTEGER)");
    Exec("INSERT INTO " + table + " VALUES (1, 10, 5)");
    Exec("INSERT INTO " + table + " VALUES (2, 20, 6)");
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    SQLINTEGER id = 0, cost = 0, price = 0;
    SQLLEN ind[3] = {};
    const std::string sql = "SELECT id, price AS cost, cost AS price FROM " + table + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &ind[0]));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, &cost, 0, &ind[1]));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_SLONG, &price, 0, &ind[2]));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
    ASSERT_EQ(10, cost);
    ASSERT_EQ(5, price);
    cost = 11;   // the column labelled cost is price
    price = 7;   // and the one labelled price is cost
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"1:11:7", "2:20:6"}), Contents("id, price, cost"));

    // An expression is no column to change: refused, nothing changed.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    const std::string expr = "SELECT id, price * 2 AS doubled FROM " + table + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)expr.c_str(), SQL_NTS)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &ind[0]));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, &cost, 0, &ind[1]));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
    cost = 99;
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY009", State(stmt));
    EXPECT_EQ((Rows{"1:11:7", "2:20:6"}), Contents("id, price, cost"));
}

TEST_P(SetPosChanges, DataAtExecutionAndRowWiseBinding)
{
    MakeTable(3);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    // Row 2's name comes at execution.
    nameInd[1] = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(SQL_SUCCESS, KvtUpdateInPieces(stmt, 2)) << State(stmt);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
    EXPECT_EQ((Rows{"1:n1:10", "2:put in pieces:20", "3:NULL:30"}), Contents());

    // Row-wise binding: the whole rowset from an array of records.
    IdNameRec recs[kRowset] = {};
    ASSERT_NO_FATAL_FAILURE(ExecRowWise("SELECT id, name FROM " + table + " ORDER BY id", recs));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    ASSERT_EQ(3u, fetched);
    NameRecords(recs, 3);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"1:rec1:10", "2:rec2:20", "3:NULL:30"}), Contents());
}

// A bound column sent at execution in pieces of no bytes writes the empty
// string, not a NULL; text that is not valid UTF-8 in a bound column fails
// the update or the added row with 22018 and writes nothing.
TEST_P(SetPosChanges, EmptyValuesAtExecutionAndBadTextFromBoundColumns)
{
    MakeTable(3);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    nameInd[1] = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(SQL_NEED_DATA, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "", 0));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(stmt);
    EXPECT_EQ((Rows{"1:n1:10", "2::20", "3:NULL:30"}), Contents());
    EXPECT_EQ((Rows{"0"}), OtherRows("SELECT COUNT(*) FROM " + table + " WHERE name IS NULL AND id = 2"));

    SetName(1, "caf\xe9");
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    std::string msg;
    EXPECT_EQ("22018", State(stmt, &msg));
    EXPECT_NE(std::string::npos, msg.find("Invalid UTF-8 sequence at byte 4")) << msg;
    ids[0] = 50;
    idInd[0] = 0;
    SetName(1, "\xa4\xa2");
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("22018", State(stmt));
    EXPECT_EQ((Rows{"1:n1:10", "2::20", "3:NULL:30"}), Contents()) << "nothing written";
}

TEST_P(SetPosChanges, ReadOnlyAndUnsupportedLocksChangeNothing)
{
    MakeTable(3);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CONCUR_READ_ONLY);
    SetName(1, "no");
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    SetName(1, "no");
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_EXCLUSIVE));
    EXPECT_EQ("HYC00", State(stmt));
    EXPECT_EQ((Rows{"1:n1:10", "2:n2:20", "3:NULL:30"}), Contents());
    // A static cursor over a join keeps a read-only copy.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    const std::string sql = "SELECT a.id, a.name FROM " + table + " a, " + table + " b WHERE a.id = b.id";
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    EXPECT_EQ("01S02", State(stmt));
    SQLULEN concurrency = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
    EXPECT_EQ((SQLULEN)SQL_CONCUR_READ_ONLY, concurrency);
}

TEST_P(SetPosChanges, TableDroppedByAnotherConnectionFailsTheUpdate)
{
    MakeTable(3);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id");
    OtherExec("DROP TABLE " + table);
    SetName(1, "late");
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    // The data source's own diagnostic (its table-not-found state) reaches the application.
    std::string msg;
    EXPECT_EQ("42", State(stmt, &msg).substr(0, 2)) << msg;
    std::string lower = msg, name = table;
    for (char& ch : lower) ch = (char)tolower((unsigned char)ch);
    for (char& ch : name) ch = (char)tolower((unsigned char)ch);
    EXPECT_NE(std::string::npos, lower.find(name)) << msg;
    EXPECT_EQ(SQL_ROW_ERROR, statuses[0]);
}

// The table dropped and created again with another type for a compared
// column: a statement of the cursor's that fails answers its own state (the
// data source's refusal), never a conflict; 01001 only where the data source
// compared the values and found the row changed.
TEST_P(SetPosChanges, TableCreatedAgainWithAnotherTypeFailsWithItsOwnState)
{
    // PostgreSQL also with a json column, which it has no "=" for: the
    // driver compares it after reading the row again, and that read fails.
    std::vector<const char*> extras = {""};
    if (GetParam().engine == ENGINE_PG) extras.push_back(", note json");
    for (const char* extra : extras) {
        SCOPED_TRACE(*extra ? "a json column" : "plain columns");
        MakeTable(3);
        if (*extra) Exec("ALTER TABLE " + table + " ADD note json");
        OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES);
        OtherExec("DROP TABLE " + table);
        OtherExec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name INTEGER, price INTEGER" +
                  (*extra ? ", note INTEGER" : "") + ")");
        OtherExec("INSERT INTO " + table + " (id, name, price) VALUES (1, 5, 10)");
        SetName(1, "late");
        const SQLRETURN rc = SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        std::string msg;
        const std::string state = State(stmt, &msg);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01001", state) << msg;
        } else {
            EXPECT_EQ(SQL_ERROR, rc) << state << " " << msg;
            EXPECT_NE("01001", state) << msg;
            EXPECT_NE("01", state.substr(0, 2)) << msg;
        }
        EXPECT_EQ(SQL_ROW_ERROR, statuses[0]);
        EXPECT_EQ((Rows{"1:5:10"}), Contents());
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_P(SetPosChanges, LockingConcurrencyHoldsTheFetchedRowsUntilTheTransactionEnds)
{
    MakeTable(6);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CONCUR_LOCK);
    // The other connection gives up on a held row quickly.
    OtherExec(ShortLockWait());
    EXPECT_FALSE(SQL_SUCCEEDED(OtherTry("UPDATE " + table + " SET name = 'other' WHERE id = 2")))
        << "a row of the fetched rowset is locked";
    EXPECT_TRUE(SQL_SUCCEEDED(OtherTry("UPDATE " + table + " SET name = 'other' WHERE id = 6")))
        << "a row outside the rowset is not";
    SetName(2, "mine");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
    EXPECT_TRUE(SQL_SUCCEEDED(OtherTry("UPDATE " + table + " SET price = 0 WHERE id = 1")))
        << "the commit released the locks";
    EXPECT_EQ((Rows{"1:n1:0", "2:mine:20", "3:NULL:30", "4:n4:40", "5:n5:50", "6:other:60"}), Contents());
}

TEST_P(SetPosChanges, InformationAnswersOfferTheChanges)
{
    SQLUINTEGER v = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_SCROLL_CONCURRENCY, &v, sizeof v, nullptr));
    EXPECT_EQ((SQLUINTEGER)(SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK | SQL_SCCO_OPT_VALUES), v);
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_POS_OPERATIONS, &v, sizeof v, nullptr));
    EXPECT_EQ((SQLUINTEGER)(SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD), v);
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_KEYSET_CURSOR_ATTRIBUTES1, &v, sizeof v, nullptr));
    EXPECT_TRUE(v & SQL_CA1_POS_UPDATE);
    EXPECT_TRUE(v & SQL_CA1_POS_DELETE);
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &v, sizeof v, nullptr));
    EXPECT_EQ((SQLUINTEGER)(SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE), v & (SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE));
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_STATIC_CURSOR_ATTRIBUTES2, &v, sizeof v, nullptr));
    EXPECT_EQ((SQLUINTEGER)(SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY),
              v & (SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY));
}

INSTANTIATE_TEST_SUITE_P(Sources, SetPosChanges, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
