// SQLBulkOperations through unixODBC on H2 and PostgreSQL, narrow and wide:
// rows fetched by bookmark on keyset-driven and static cursors, with
// variable and 8-byte bookmarks bound column-wise and row-wise, rows a second
// connection changes or deletes underneath, and the refusals.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

constexpr SQLULEN kRows = 10;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

// How the application binds: bookmark width and the binding's layout.
struct Binding {
    const char* name;
    SQLULEN useBookmarks;    // SQL_UB_VARIABLE (4-byte SQL_C_VARBOOKMARK) or SQL_UB_ON (SQL_C_BOOKMARK)
    bool rowWise;
};
constexpr Binding kBindings[] = {
    {"variable, column-wise", SQL_UB_VARIABLE, false},
    {"8-byte, column-wise", SQL_UB_ON, false},
    {"variable, row-wise", SQL_UB_VARIABLE, true},
    {"8-byte, row-wise", SQL_UB_ON, true},
};

// One row of a row-wise binding; the bookmark is read at its bound width
// whatever else the row holds.
struct Row {
    SQLULEN mark;
    SQLLEN markInd;
    SQLINTEGER id;
    SQLLEN idInd;
    char name[41];
    SQLLEN nameInd;
};

class BulkOps : public KvtStmtTest {
protected:
    void SetUp() override { Open("bulk", "kvt_bo_"); }
    bool Pg() const { return GetParam().engine == ENGINE_PG; }
    // id 1..n, name "row <id>".
    void MakeTable(long n)
    {
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40))");
        Exec("INSERT INTO " + table + " SELECT i, CONCAT('row ', i) FROM " + KvtSeries(GetParam().engine, 1, (int)n));
    }
    // "id=name," for every row, as a second connection reads the table.
    std::string OtherNames()
    {
        OtherExec("SELECT 1");
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, other, &s));
        const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
        std::string out;
        SQLINTEGER id = 0;
        char name[41];
        SQLLEN ind = 0;
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
        SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &ind);
        while (SQL_SUCCEEDED(SQLFetch(s))) out += std::to_string(id) + "=" + (ind == SQL_NULL_DATA ? "NULL" : name) + ",";
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
    // Opens sql with the cursor type and binding, bound for kRows rows, and
    // fetches the first rowset.
    void OpenCursor(SQLULEN type, const Binding& b, const std::string& sql,
                    SQLULEN concurrency = SQL_CONCUR_READ_ONLY)
    {
        bind = b;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)b.useBookmarks, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRows, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        const SQLSMALLINT markType = b.useBookmarks == SQL_UB_ON ? SQL_C_BOOKMARK : SQL_C_VARBOOKMARK;
        const SQLLEN markLen = b.useBookmarks == SQL_UB_ON ? sizeof(SQLULEN) : 4;
        memset(rows, 0, sizeof rows);
        memset(&cols, 0, sizeof cols);
        if (b.rowWise) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, markType, &rows[0].mark, markLen, &rows[0].markInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameInd));
        } else {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0));
            void* marks = b.useBookmarks == SQL_UB_ON ? (void*)cols.wide : (void*)cols.narrow;
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, markType, marks, markLen, cols.markInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, cols.ids, 0, cols.idInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, cols.names, sizeof cols.names[0], cols.nameInd));
        }
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_EQ(SQL_SUCCESS, rc) << sql << ": " << State(stmt);
        SQLULEN got = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr));
        ASSERT_EQ(type, got) << "the cursor keeps its type";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
    }
    // The rowset of rows to add, bound column-wise: ids 100, 101, ... and the names.
    void AddRows(const std::vector<const char*>& names)
    {
        std::vector<int64_t> none(names.size(), 0);
        AskFor(none);
        for (size_t r = 0; r < names.size(); ++r) {
            cols.ids[r] = 100 + (SQLINTEGER)r;
            cols.idInd[r] = 0;
            snprintf(cols.names[r], sizeof cols.names[r], "%s", names[r]);
            cols.nameInd[r] = SQL_NTS;
        }
    }
    // The first rowset again, kRows rows.
    void Refetch()
    {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRows, 0));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
    }
    int64_t Mark(int r) const
    {
        if (bind.rowWise) {
            if (bind.useBookmarks == SQL_UB_ON) return (int64_t)rows[r].mark;
            SQLINTEGER v;
            memcpy(&v, &rows[r].mark, sizeof v);
            return v;
        }
        return bind.useBookmarks == SQL_UB_ON ? (int64_t)cols.wide[r] : cols.narrow[r];
    }
    void SetMark(int r, int64_t v)
    {
        if (bind.rowWise && bind.useBookmarks == SQL_UB_ON) rows[r].mark = (SQLULEN)v;
        else if (bind.rowWise) {
            const SQLINTEGER n = (SQLINTEGER)v;
            memcpy(&rows[r].mark, &n, sizeof n);
        } else if (bind.useBookmarks == SQL_UB_ON) cols.wide[r] = (SQLULEN)v;
        else cols.narrow[r] = (SQLINTEGER)v;
    }
    SQLINTEGER Id(int r) const { return bind.rowWise ? rows[r].id : cols.ids[r]; }
    std::string Name(int r) const { return bind.rowWise ? rows[r].name : cols.names[r]; }
    // Bound rows are cleared, the array size set to the bookmarks' count and
    // the bookmarks written where the application bound them.
    void AskFor(const std::vector<int64_t>& marks)
    {
        for (int r = 0; r < (int)kRows; ++r) {
            if (bind.rowWise) {
                rows[r].id = -1;
                strcpy(rows[r].name, "untouched");
            } else {
                cols.ids[r] = -1;
                strcpy(cols.names[r], "untouched");
            }
            statuses[r] = 999;
        }
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)marks.size(), 0));
        for (size_t i = 0; i < marks.size(); ++i) SetMark((int)i, marks[i]);
    }

    Binding bind{};
    SQLUSMALLINT statuses[kRows] = {};
    SQLULEN fetched = 0;
    Row rows[kRows] = {};
    struct {
        SQLINTEGER narrow[kRows];
        SQLULEN wide[kRows];
        SQLLEN markInd[kRows];
        SQLINTEGER ids[kRows];
        SQLLEN idInd[kRows];
        char names[kRows][41];
        SQLLEN nameInd[kRows];
    } cols{};
};

TEST_P(BulkOps, FetchByBookmarkFillsTheBoundRowsInTheBookmarksOrder)
{
    for (SQLULEN type : {(SQLULEN)SQL_CURSOR_KEYSET_DRIVEN, (SQLULEN)SQL_CURSOR_STATIC}) {
        for (const Binding& b : kBindings) {
            const bool keyset = type == SQL_CURSOR_KEYSET_DRIVEN;
            SCOPED_TRACE(std::string(keyset ? "keyset-driven, " : "static, ") + b.name);
            MakeTable(12);
            OpenCursor(type, b, "SELECT id, name FROM " + table + " ORDER BY id");
            ASSERT_EQ(kRows, fetched);
            for (int r = 0; r < (int)kRows; ++r) ASSERT_EQ(r + 1, Mark(r)) << "bookmarks are row numbers";
            // Row 4, which nobody asks for, goes; row 3 goes; row 5 changes.
            OtherExec("DELETE FROM " + table + " WHERE id IN (3, 4)");
            OtherExec("UPDATE " + table + " SET name = 'changed' WHERE id = 5");
            AskFor({7, 3, 5});
            SQLRETURN rc = SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(stmt);
            EXPECT_EQ(3u, fetched);
            EXPECT_EQ(7, Id(0));
            EXPECT_EQ("row 7", Name(0));
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[0]);
            EXPECT_EQ(5, Id(2));
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[2]);
            if (keyset) {
                // The rows come from the data source as they are now.
                EXPECT_EQ(SQL_ROW_DELETED, statuses[1]) << "row 3 is gone";
                EXPECT_EQ("changed", Name(2));
            } else {
                // A static cursor keeps the result as it was read.
                EXPECT_EQ(SQL_ROW_SUCCESS, statuses[1]);
                EXPECT_EQ(3, Id(1));
                EXPECT_EQ("row 3", Name(1));
                EXPECT_EQ("row 5", Name(2));
            }
            for (int r = 3; r < (int)kRows; ++r) EXPECT_EQ(999, statuses[r]) << "only the asked rows are written";
            for (int r = 0; r < 3; ++r) EXPECT_EQ(r == 0 ? 7 : r == 1 ? 3 : 5, Mark(r)) << "bookmarks stay";
            // The same bookmark twice gives the row twice.
            Refetch();
            AskFor({2, 2});
            ASSERT_TRUE(SQL_SUCCEEDED(SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK))) << State(stmt);
            EXPECT_EQ(2, Id(0));
            EXPECT_EQ(2, Id(1));
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[1]);
            // After a bulk operation the rowset stands nowhere: bookmarks are
            // refused until the next fetch.
            rc = SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK);
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ("IM925", State(stmt));
        }
    }
}

TEST_P(BulkOps, AFailedFetchByBookmarkKeepsTheRowsetItHad)
{
    MakeTable(12);
    OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, kBindings[0], "SELECT id, name FROM " + table + " ORDER BY id");
    OtherExec("DROP TABLE " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr));
    AskFor({2, 9});
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK));
    EXPECT_NE("", State(stmt));
    EXPECT_EQ(-1, Id(0)) << "nothing reaches the bound rows";
    EXPECT_EQ(SQL_ROW_ERROR, statuses[0]);
    EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
    // The rowset of the last fetch is still the cursor's.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << State(stmt);
    char name[41] = {};
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind))) << State(stmt);
    EXPECT_STREQ("row 2", name);
}

TEST_P(BulkOps, RefusalsComeBeforeTheDataSourceIsAsked)
{
    MakeTable(12);
    OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, kBindings[0], "SELECT id, name FROM " + table + " ORDER BY id");
    // A bookmark one past the rowset.
    AskFor({3, 11});
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK));
    EXPECT_EQ("IM925", State(stmt));
    EXPECT_EQ(-1, Id(0));
    // Changes on a read-only cursor.
    Refetch();
    AskFor({3});
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK));
    EXPECT_EQ("HY092", State(stmt));
    // An unknown operation.
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, 99));
    // Bookmarks off.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_OFF, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, cols.ids, 0, cols.idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)("SELECT id, name FROM " + table).c_str(), SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)));
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK));
    EXPECT_EQ("HY092", State(stmt));
    // A forward-only cursor.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)("SELECT id, name FROM " + table).c_str(), SQL_NTS));
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK));
    EXPECT_EQ("IM924", State(stmt));
}

TEST_P(BulkOps, UpdateAndDeleteByBookmarkChangeExactlyTheNamedRows)
{
    struct Case {
        SQLULEN concurrency;
        const Binding& bind;
    };
    const Case cases[] = {{SQL_CONCUR_VALUES, kBindings[0]}, {SQL_CONCUR_LOCK, kBindings[1]},
                          {SQL_CONCUR_VALUES, kBindings[2]}, {SQL_CONCUR_LOCK, kBindings[3]}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.concurrency == SQL_CONCUR_LOCK ? "locking, " : "values, ") + k.bind.name);
        MakeTable(12);
        OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, k.bind, "SELECT id, name FROM " + table + " ORDER BY id", k.concurrency);
        OtherExec("DELETE FROM " + table + " WHERE id = 4");
        // Bookmarks 7, 3 and 4 (gone) get new names; the key is left out.
        AskFor({7, 3, 4});
        const char* names[] = {"seven", "three", "four"};
        for (int r = 0; r < 3; ++r) {
            if (bind.rowWise) {
                strcpy(rows[r].name, names[r]);
                rows[r].nameInd = SQL_NTS;
                rows[r].idInd = SQL_COLUMN_IGNORE;
            } else {
                strcpy(cols.names[r], names[r]);
                cols.nameInd[r] = SQL_NTS;
                cols.idInd[r] = SQL_COLUMN_IGNORE;
            }
        }
        SQLRETURN rc = SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << State(stmt);
        // Two rows of three; the row gone underneath is a conflict.
        EXPECT_EQ("01001", State(stmt));
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[0]);
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
        EXPECT_EQ(SQL_ROW_ERROR, statuses[2]);
        EXPECT_EQ(3u, fetched);
        EXPECT_EQ("1=row 1,2=row 2,3=three,5=row 5,6=row 6,7=seven,8=row 8,9=row 9,10=row 10,11=row 11,12=row 12,",
                  OtherNames());

        // An update that matches no row changes nothing (and its values are
        // freed once).
        Refetch();
        AskFor({4});
        for (SQLLEN* ind : {&rows[0].idInd, &cols.idInd[0]}) *ind = SQL_COLUMN_IGNORE;
        EXPECT_NE(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK));
        const std::string state = State(stmt);
        EXPECT_TRUE(state == "01001" || state == "01S03") << state;
        EXPECT_EQ(SQL_ROW_ERROR, statuses[0]);

        // Deleting bookmarks 9 and 2.
        Refetch();
        AskFor({9, 2});
        ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK)) << State(stmt);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[0]);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
        EXPECT_EQ("1=row 1,3=three,5=row 5,6=row 6,7=seven,8=row 8,10=row 10,11=row 11,12=row 12,", OtherNames());
        // The rows keep their places in the keyset and read deleted.
        Refetch();
        EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[8]);
    }
}

// An update by bookmarks that names a row the cursor knows deleted changes
// the others: that row is SQL_ROW_ERROR with a 01001 record naming it, and
// what its buffers hold is not read (here no hex for a binary column bound as
// text).
TEST_P(BulkOps, UpdateByBookmarkOfARowKnownDeletedChangesTheOthers)
{
    const KvtEngine e = GetParam().engine;
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), b " +
         (e == ENGINE_PG ? "bytea" : "VARBINARY(8)") + ")");
    Exec("INSERT INTO " + table + " SELECT i, CONCAT('row ', i), NULL FROM " + KvtSeries(e, 1, 12));
    OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, kBindings[0], "SELECT id, name, b FROM " + table + " ORDER BY id",
               SQL_CONCUR_VALUES);
    char hex[kRows][16] = {};
    SQLLEN hexInd[kRows] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_CHAR, hex, sizeof hex[0], hexInd));
    OtherExec("DELETE FROM " + table + " WHERE id = 4");
    Refetch();
    ASSERT_EQ(SQL_ROW_DELETED, statuses[3]);
    AskFor({7, 4, 3});
    const char* names[] = {"seven", "four", "three"};
    const char* bytes[] = {"B7", "not hex", "B3"};
    for (int r = 0; r < 3; ++r) {
        strcpy(cols.names[r], names[r]);
        cols.nameInd[r] = SQL_NTS;
        cols.idInd[r] = SQL_COLUMN_IGNORE;
        strcpy(hex[r], bytes[r]);
        hexInd[r] = SQL_NTS;
    }
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK)) << State(stmt);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &len)));
    EXPECT_STREQ("01001", (const char*)state);
    SQLLEN row = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr));
    EXPECT_EQ(2, row) << "the second row of the bound arrays";
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, nullptr, 0, &len));
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[0]);
    EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[2]);
    EXPECT_EQ("1=row 1,2=row 2,3=three,5=row 5,6=row 6,7=seven,8=row 8,9=row 9,10=row 10,11=row 11,12=row 12,",
              OtherNames());
    const std::string hexOf = e == ENGINE_PG ? "UPPER(encode(b, 'hex'))" : e == ENGINE_MARIADB ? "HEX(b)" : "UPPER(RAWTOHEX(b))";
    EXPECT_EQ((std::vector<std::string>{"B3", "B7"}),
              OtherRows("SELECT " + hexOf + " FROM " + table + " WHERE b IS NOT NULL ORDER BY id"));
}

TEST_P(BulkOps, ValueComparisonRefusesRowsChangedUnderneath)
{
    MakeTable(12);
    OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, kBindings[0], "SELECT id, name FROM " + table + " ORDER BY id",
               SQL_CONCUR_VALUES);
    OtherExec("UPDATE " + table + " SET name = 'elsewhere' WHERE id = 5");
    AskFor({5, 6});
    for (int r = 0; r < 2; ++r) {
        strcpy(cols.names[r], "here");
        cols.nameInd[r] = SQL_NTS;
        cols.idInd[r] = SQL_COLUMN_IGNORE;
    }
    EXPECT_NE(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK));
    EXPECT_EQ(SQL_ROW_ERROR, statuses[0]) << "the other connection's change stays";
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
    EXPECT_EQ("1=row 1,2=row 2,3=row 3,4=row 4,5=elsewhere,6=here,7=row 7,8=row 8,9=row 9,10=row 10,11=row 11,"
              "12=row 12,",
              OtherNames());
}

// A value set back to the one fetched after the cursor's own change of the
// row wrote another is written, whichever of SQLSetPos and SQLBulkOperations
// made either change; values still as fetched are not.
TEST_P(BulkOps, AValueSetBackToTheOneFetchedIsWritten)
{
    MakeTable(12);
    OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, kBindings[0], "SELECT id, name FROM " + table + " ORDER BY id",
               SQL_CONCUR_LOCK);
    OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 5");
    // Each value with its length, as the fetch gave them for the values fetched.
    const auto put = [&](int r, const char* text) {
        strcpy(cols.names[r], text);
        cols.nameInd[r] = (SQLLEN)strlen(text);
    };
    put(0, "mine");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    // Bookmarks 1..10, row 1 back as fetched, row 2 changed.
    put(0, "row 1");
    put(1, "two");
    EXPECT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK)) << State(stmt);
    EXPECT_EQ("1=row 1,2=two,3=row 3,4=row 4,5=theirs,6=row 6,7=row 7,8=row 8,9=row 9,10=row 10,11=row 11,"
              "12=row 12,",
              OtherNames());
    put(1, "row 2");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ("1=row 1,2=row 2,3=row 3,4=row 4,5=theirs,6=row 6,7=row 7,8=row 8,9=row 9,10=row 10,11=row 11,"
              "12=row 12,",
              OtherNames());
}

TEST_P(BulkOps, AddInsertsTheBoundRows)
{
    MakeTable(3);
    OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, kBindings[1], "SELECT id, name FROM " + table + " ORDER BY id",
               SQL_CONCUR_VALUES);
    AddRows({"added 0", "added 1"});
    ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_ADD)) << State(stmt);
    EXPECT_EQ("1=row 1,2=row 2,3=row 3,100=added 0,101=added 1,", OtherNames());
}

// Rows added or updated in bulk with text that is not valid UTF-8 fail with
// 22018; the bad row is not written. A value sent at execution in no bytes
// is the empty string.
TEST_P(BulkOps, BadTextAndEmptyValuesAtExecution)
{
    MakeTable(3);
    OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, kBindings[1], "SELECT id, name FROM " + table + " ORDER BY id",
               SQL_CONCUR_VALUES);
    AddRows({"fine", "caf\xe9"});
    // One bad row of several: that row fails with its status, and says why.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLBulkOperations(stmt, SQL_ADD));
    std::string msg;
    EXPECT_EQ("22018", State(stmt, &msg));
    EXPECT_NE(std::string::npos, msg.find("Invalid UTF-8 sequence at byte 4")) << msg;
    EXPECT_EQ(SQL_ROW_ADDED, statuses[0]);
    EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
    EXPECT_EQ(std::string::npos, OtherNames().find("101=")) << "the bad row is not written";

    strcpy(cols.names[1], "");
    cols.nameInd[1] = SQL_LEN_DATA_AT_EXEC(0);
    cols.ids[1] = 102;
    strcpy(cols.names[0], "again");
    cols.ids[0] = 103;
    ASSERT_EQ(SQL_NEED_DATA, SQLBulkOperations(stmt, SQL_ADD)) << State(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "", 0));
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(stmt);
    const std::string names = OtherNames();
    EXPECT_NE(std::string::npos, names.find("102=,")) << names;
    EXPECT_NE(std::string::npos, names.find("103=again,")) << names;
}

TEST_P(BulkOps, CursorAttributesClaimWhatEachCursorServes)
{
    const SQLUINTEGER bulk = SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK |
                             SQL_CA1_BULK_FETCH_BY_BOOKMARK;
    SQLUINTEGER bits = 0;
    // The keyset-driven bits speak for mixed cursors too, which serve no bulk operations.
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_KEYSET_CURSOR_ATTRIBUTES1, &bits, sizeof bits, nullptr));
    EXPECT_EQ(0u, bits & bulk);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)2, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    const std::string sql = "SELECT id, name FROM " + table;
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_ADD));
    EXPECT_EQ("IM924", State(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &bits, sizeof bits, nullptr));
    EXPECT_EQ(bulk, bits & bulk);
}

INSTANTIATE_TEST_SUITE_P(Sources, BulkOps, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
