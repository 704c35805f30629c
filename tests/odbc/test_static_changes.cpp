// Rows changed through static cursors, through unixODBC on H2 and
// PostgreSQL, narrow and wide: SQLSetPos update, delete and add of one row
// and of the whole rowset, SQLBulkOperations by bookmark, value comparison
// against a second connection's changes, locking, a copy that spilled to the
// cursor's files, and the SELECTs whose rows cannot be changed. What the
// database holds afterwards is read from a second connection; what the
// cursor shows afterwards is read by fetching the rows again.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

constexpr SQLULEN kMaxRows = 12;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

using Rows = std::vector<std::string>;

class StaticChanges : public KvtStmtTest {
protected:
    void SetUp() override { Open("static_changes", "kvt_stc_"); }
    bool Pg() const { return GetParam().engine == ENGINE_PG; }
    // Executes sql (directly, or prepared first) on a static cursor of the
    // concurrency, bound column-wise (bookmark of the given C type, id, name)
    // for rowset rows; answers the execution's result (its state in
    // openState) and, when it succeeded, fetches the first rowset.
    SQLRETURN OpenStatic(const std::string& sql, SQLULEN concurrency, SQLULEN rowset = 4,
                         SQLSMALLINT markType = SQL_C_VARBOOKMARK, bool prepared = false)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        markWide = markType == SQL_C_BOOKMARK;
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
        const SQLRETURN set = SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0);
        attrState = set == SQL_SUCCESS ? "" : State(stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS,
                                              (SQLPOINTER)(SQLULEN)(markWide ? SQL_UB_ON : SQL_UB_VARIABLE), 0));
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        void* marks = markWide ? (void*)wideMarks : (void*)narrowMarks;
        EXPECT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, markType, marks, markWide ? 8 : 4, markInd));
        EXPECT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        EXPECT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        SQLRETURN rc;
        if (prepared) {
            rc = SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
            if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt);
        } else {
            rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        }
        openState = State(stmt);
        if (SQL_SUCCEEDED(rc)) {
            EXPECT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
        }
        return rc;
    }
    SQLULEN Concurrency()
    {
        SQLULEN v = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &v, 0, nullptr));
        return v;
    }
    void SetName(int row, const char* name) { KvtPutText(names, nameInd, row, name); }
    // The rows of the bookmarks.
    void AskFor(const std::vector<int>& marks)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)marks.size(), 0));
        for (size_t i = 0; i < marks.size(); ++i) {
            narrowMarks[i] = marks[i];
            wideMarks[i] = (SQLULEN)marks[i];
            statuses[i] = 999;
        }
    }
    void Fetch(SQLSMALLINT orientation, SQLLEN offset = 0)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, orientation, offset))) << State(stmt);
    }
    // The first rowset again, of rowset rows (bookmarks act only inside the rowset).
    void Refetch(SQLULEN rowset)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        Fetch(SQL_FETCH_FIRST);
    }
    // The table as the second connection reads it: "id:name:price" per row, by id.
    Rows Contents() { return OtherRows("SELECT id, name, price FROM " + table + " ORDER BY id"); }

    std::string attrState;   // of setting the concurrency, "" for plain success
    std::string openState;
    SQLUSMALLINT statuses[kMaxRows] = {};
    SQLULEN fetched = 0;
    bool markWide = false;
    SQLINTEGER narrowMarks[kMaxRows] = {};
    SQLULEN wideMarks[kMaxRows] = {};
    SQLLEN markInd[kMaxRows] = {};
    SQLINTEGER ids[kMaxRows] = {};
    SQLLEN idInd[kMaxRows] = {};
    char names[kMaxRows][21] = {};
    SQLLEN nameInd[kMaxRows] = {};
};

TEST_P(StaticChanges, UpdateDeleteAndAddChangeTheRowsAndTheCopyShowsThem)
{
    for (SQLULEN concurrency : {(SQLULEN)SQL_CONCUR_LOCK, (SQLULEN)SQL_CONCUR_VALUES}) {
        SCOPED_TRACE(concurrency == SQL_CONCUR_LOCK ? "locking" : "values");
        MakePriceTable(6);
        // Rows in descending key order: each row of the copy is changed by its own key.
        ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " ORDER BY id DESC", concurrency))
            << State(stmt);
        EXPECT_EQ(concurrency, Concurrency());
        ASSERT_EQ(4u, fetched);
        ASSERT_EQ(5, ids[1]);

        SetName(2, "five");
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[3]);
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << "a deleted row";
        EXPECT_EQ("HY109", State(stmt));
        ids[0] = 50;
        idInd[0] = 0;
        SetName(1, "added");
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ((Rows{"1:n1:10", "2:n2:20", "4:n4:40", "5:five:50", "6:n6:60", "50:added:NULL"}), Contents());

        // The copy shows the cursor's own update (as a plain row) and keeps
        // the deleted row deleted on every later fetch, leaving the
        // application's elements of that row as they are; it gets no added rows.
        for (int pass = 0; pass < 2; ++pass) {
            ids[3] = -1;
            idInd[3] = 99;
            Fetch(SQL_FETCH_FIRST);
            ASSERT_EQ(4u, fetched);
            EXPECT_EQ(5, ids[1]);
            EXPECT_STREQ("five", names[1]);
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[1]);
            EXPECT_EQ(SQL_ROW_DELETED, statuses[3]);
            EXPECT_EQ(-1, ids[3]);
            EXPECT_EQ(99, idInd[3]);
            Fetch(SQL_FETCH_NEXT);
            EXPECT_EQ(2u, fetched) << "rows 2 and 1";
        }
        // The row updated once is updated again through the cursor.
        Fetch(SQL_FETCH_FIRST);
        SetName(2, "five again");
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ((Rows{"1:n1:10", "2:n2:20", "4:n4:40", "5:five again:50", "6:n6:60", "50:added:NULL"}),
                  Contents());
    }
}

TEST_P(StaticChanges, WholeRowsetsAndLaterRowsetsChangeTheRowsTheyShow)
{
    MakePriceTable(10);
    ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " ORDER BY price DESC", SQL_CONCUR_VALUES))
        << State(stmt);
    ASSERT_EQ(10, ids[0]);
    SQLUSMALLINT ops[4] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, ops, 0));
    for (int r = 1; r <= 4; ++r) SetName(r, ("all" + std::to_string(r)).c_str());
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[0]);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[2]);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0));

    // The short last rowset (rows 2 and 1): row 0 deletes the rows that exist.
    Fetch(SQL_FETCH_ABSOLUTE, 9);
    ASSERT_EQ(2u, fetched);
    ASSERT_EQ(2, ids[0]);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[0]);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
    EXPECT_EQ(SQL_ROW_NOROW, statuses[2]);
    // A row in the middle.
    Fetch(SQL_FETCH_ABSOLUTE, 5);
    ASSERT_EQ(6, ids[0]);
    SetName(1, "six");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"3:NULL:30", "4:n4:40", "5:n5:50", "6:six:60", "7:all4:70", "8:all3:80", "9:n9:90",
                    "10:all1:100"}),
              Contents());

    Fetch(SQL_FETCH_FIRST);
    EXPECT_STREQ("all1", names[0]);
    EXPECT_STREQ("n9", names[1]);
    EXPECT_STREQ("all3", names[2]);
    EXPECT_STREQ("all4", names[3]);
    Fetch(SQL_FETCH_NEXT);
    EXPECT_STREQ("six", names[0]);
}

TEST_P(StaticChanges, ValueComparisonRefusesRowsAnotherConnectionChanged)
{
    MakePriceTable(4);
    ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES))
        << State(stmt);
    OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 2");
    OtherExec("DELETE FROM " + table + " WHERE id = 4");
    struct Step {
        const char* what;
        SQLUSMALLINT row, op;
        const char* name;
        const char* state;   // "00000": plain success
        SQLUSMALLINT status;
    };
    const Step steps[] = {
        {"changed underneath", 2, SQL_UPDATE, "mine", "01001", SQL_ROW_ERROR},
        {"deleted underneath", 4, SQL_DELETE, nullptr, "01001", SQL_ROW_ERROR},
        {"a kept NULL compares with IS NULL", 3, SQL_UPDATE, "was null", "00000", SQL_ROW_UPDATED},
        {"compared with what the cursor wrote", 3, SQL_UPDATE, "again", "00000", SQL_ROW_UPDATED},
        {"unchanged", 1, SQL_DELETE, nullptr, "00000", SQL_ROW_DELETED},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.what);
        if (k.name) SetName(k.row, k.name);
        const SQLRETURN rc = SQLSetPos(stmt, k.row, k.op, SQL_LOCK_NO_CHANGE);
        EXPECT_EQ(std::string(k.state) == "00000" ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc);
        EXPECT_EQ(k.state, State(stmt));
        EXPECT_EQ(k.status, statuses[k.row - 1]);
    }
    EXPECT_EQ((Rows{"2:theirs:20", "3:again:30"}), Contents());

    // The copy keeps what it read: another fetch does not make the other
    // connection's value the one compared.
    Fetch(SQL_FETCH_FIRST);
    EXPECT_STREQ("n2", names[1]);
    SetName(2, "mine");
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("01001", State(stmt));
    EXPECT_EQ((Rows{"2:theirs:20", "3:again:30"}), Contents());
}

TEST_P(StaticChanges, ByBookmarkUpdatesAndDeletesTheNamedRows)
{
    struct Case {
        SQLULEN concurrency;
        SQLSMALLINT markType;
    };
    for (const Case& k : {Case{SQL_CONCUR_VALUES, SQL_C_VARBOOKMARK}, Case{SQL_CONCUR_LOCK, SQL_C_BOOKMARK}}) {
        SCOPED_TRACE(std::string(k.concurrency == SQL_CONCUR_LOCK ? "locking, " : "values, ") +
                     (k.markType == SQL_C_BOOKMARK ? "8-byte bookmarks" : "4-byte bookmarks"));
        MakePriceTable(12);
        ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " ORDER BY id DESC", k.concurrency,
                                          kMaxRows, k.markType))
            << State(stmt);
        ASSERT_EQ(kMaxRows, fetched);
        // Bookmark b is row b of the copy: id 13 - b.
        AskFor({7, 3});
        strcpy(names[0], "six");
        strcpy(names[1], "ten");
        nameInd[0] = nameInd[1] = SQL_NTS;
        idInd[0] = idInd[1] = SQL_COLUMN_IGNORE;   // the key stays
        ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK)) << State(stmt);
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[0]);
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
        Refetch(kMaxRows);
        AskFor({9, 2});
        ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK)) << State(stmt);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[0]);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
        EXPECT_EQ((Rows{"1:n1:10", "2:n2:20", "3:NULL:30", "5:n5:50", "6:six:60", "7:n7:70", "8:n8:80", "9:n9:90",
                        "10:ten:100", "12:n12:120"}),
                  Contents());

        // A bulk add inserts the bound row; the copy does not grow.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
        ids[0] = 100;
        idInd[0] = 0;
        strcpy(names[0], "bulk");
        nameInd[0] = SQL_NTS;
        ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_ADD)) << State(stmt);
        EXPECT_EQ((Rows{"100:bulk:NULL"}), OtherRows("SELECT id, name, price FROM " + table + " WHERE id > 12"));

        // Fetched by bookmark, the rows show the updates and the deletions.
        Refetch(kMaxRows);
        AskFor({3, 2, 7});
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK))) << State(stmt);
        EXPECT_STREQ("ten", names[0]);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
        EXPECT_EQ(6, ids[2]);
        EXPECT_STREQ("six", names[2]);
    }
}

// Over "SELECT *", a value that comes at execution updates the row, and the
// copy shows it.
TEST_P(StaticChanges, DataAtExecutionUpdatesTheRowAndTheCopy)
{
    MakePriceTable(3);
    ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT * FROM " + table + " ORDER BY id DESC", SQL_CONCUR_VALUES))
        << openState;
    ASSERT_EQ(2, ids[1]);
    nameInd[1] = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(SQL_SUCCESS, KvtUpdateInPieces(stmt, 2)) << State(stmt);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
    EXPECT_EQ((Rows{"1:n1:10", "2:put in pieces:20", "3:NULL:30"}), Contents());
    Fetch(SQL_FETCH_FIRST);
    EXPECT_STREQ("put in pieces", names[1]);
    SQLINTEGER price = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_SLONG, &price, 0, &ind)) << State(stmt);
    EXPECT_EQ(20, price) << "the columns behind the bound ones";
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
    EXPECT_EQ(3, cols) << "the key the copy carries stays hidden";
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 4, SQL_C_SLONG, &price, 0, &ind));
    EXPECT_EQ("07009", State(stmt));
}

// A value sent at execution in no bytes makes the row and the copy hold the
// empty string; an update with text that is not valid UTF-8 fails with 22018
// and leaves both the row and the copy as they were.
TEST_P(StaticChanges, EmptyValuesAtExecutionAndBadTextKeepTheCopyTrue)
{
    MakePriceTable(3);
    ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " ORDER BY id DESC", SQL_CONCUR_VALUES))
        << openState;
    ASSERT_EQ(2, ids[1]);
    nameInd[1] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQL_NEED_DATA, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "", 0));
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(stmt);
    SetName(3, "caf\xe9");
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("22018", State(stmt));
    EXPECT_EQ((Rows{"1:n1:10", "2::20", "3:NULL:30"}), Contents());
    Fetch(SQL_FETCH_FIRST);
    EXPECT_EQ(0, nameInd[1]) << "the copy holds the empty string";
    EXPECT_STREQ("", names[1]);
    EXPECT_STREQ("n1", names[2]) << "the copy keeps what the failed update did not write";
}

// A SELECT with parameters: its rows are read with the parameters of each
// execution, and so are the rows updated through the cursor.
TEST_P(StaticChanges, ParametersOfEachExecutionSelectTheRowsChanged)
{
    MakePriceTable(8);
    SQLINTEGER from = 2;
    SQLLEN fromInd = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0,
                                            &fromInd));
    ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " WHERE id >= ? ORDER BY id", SQL_CONCUR_VALUES,
                                      4, SQL_C_VARBOOKMARK, true))
        << openState;
    ASSERT_EQ(2, ids[0]);
    SetName(1, "two");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    Fetch(SQL_FETCH_FIRST);
    EXPECT_STREQ("two", names[0]);
    // The same statement again with another parameter.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    from = 6;
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(stmt);
    Fetch(SQL_FETCH_FIRST);
    ASSERT_EQ(3u, fetched);
    ASSERT_EQ(6, ids[0]);
    SetName(2, "seven");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    Fetch(SQL_FETCH_FIRST);
    EXPECT_STREQ("seven", names[1]);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[2]);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ((Rows{"1:n1:10", "2:two:20", "3:NULL:30", "4:n4:40", "5:n5:50", "6:n6:60", "7:seven:70"}), Contents());
}

TEST_P(StaticChanges, LockingConcurrencyLocksEveryRowOfTheResult)
{
    MakePriceTable(8);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " WHERE id < 7 ORDER BY id", SQL_CONCUR_LOCK))
        << State(stmt);
    // The other connection gives up on a held row quickly.
    OtherExec(ShortLockWait());
    EXPECT_FALSE(SQL_SUCCEEDED(OtherTry("UPDATE " + table + " SET price = 0 WHERE id = 6")))
        << "a row of the result beyond the first rowset is locked";
    EXPECT_TRUE(SQL_SUCCEEDED(OtherTry("UPDATE " + table + " SET price = 0 WHERE id = 8")))
        << "a row outside the result is not";
    SetName(2, "mine");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
    EXPECT_TRUE(SQL_SUCCEEDED(OtherTry("UPDATE " + table + " SET price = 1 WHERE id = 6")))
        << "the commit released the locks";
    EXPECT_EQ((Rows{"1:n1:10", "2:mine:20", "3:NULL:30", "4:n4:40", "5:n5:50", "6:n6:1", "7:n7:70", "8:n8:0"}),
              Contents());
}

// A copy beyond what the cursor keeps in memory lives in its files: the
// rows changed there are the rows shown there.
TEST_P(StaticChanges, ACopyInTheCursorsFilesTakesTheChanges)
{
    MakePriceTable(6000);
    ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " ORDER BY id DESC", SQL_CONCUR_VALUES))
        << State(stmt);
    Fetch(SQL_FETCH_ABSOLUTE, 501);
    ASSERT_EQ(5500, ids[0]);
    SetName(1, "far");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    Fetch(SQL_FETCH_ABSOLUTE, 5990);
    ASSERT_EQ(11, ids[0]);
    SetName(1, "near");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((Rows{"11:near:110"}), OtherRows("SELECT id, name, price FROM " + table + " WHERE id = 11"));
    EXPECT_EQ((Rows{"5500:far:55000"}),
              OtherRows("SELECT id, name, price FROM " + table + " WHERE id BETWEEN 5499 AND 5500"));

    for (int pass = 0; pass < 2; ++pass) {
        Fetch(SQL_FETCH_ABSOLUTE, 501);
        EXPECT_STREQ("far", names[0]);
        EXPECT_EQ(SQL_ROW_SUCCESS, statuses[0]);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
        Fetch(SQL_FETCH_ABSOLUTE, 5990);
        EXPECT_STREQ("near", names[0]);
        EXPECT_STREQ("n10", names[1]);
    }
    // The copy's values are the ones compared.
    Fetch(SQL_FETCH_ABSOLUTE, 501);
    SetName(1, "farther");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
}

// SELECTs whose rows belong to no one row of one table keep a read-only copy
// and say so; one table with a key keeps the concurrency asked for (row
// versions become value comparison).
TEST_P(StaticChanges, OnlySelectsOfOneTableKeepTheirConcurrency)
{
    MakePriceTable(4);
    OtherExec("DROP TABLE IF EXISTS " + table + "_nokey");
    OtherExec("CREATE TABLE " + table + "_nokey (a INTEGER, b VARCHAR(10))");
    OtherExec("INSERT INTO " + table + "_nokey VALUES (1, 'x')");
    struct Case {
        const char* what;
        std::string sql;
        SQLULEN asked;
        SQLULEN held;             // read-only: refused changes
        bool toldAtSet = false;   // 01S02 when the concurrency is set, not at execution
    };
    const std::string t = table;
    const Case cases[] = {
        {"one table, locking", "SELECT id, name FROM " + t, SQL_CONCUR_LOCK, SQL_CONCUR_LOCK},
        {"one table, values", "SELECT * FROM " + t + " WHERE id > 0", SQL_CONCUR_VALUES, SQL_CONCUR_VALUES},
        {"row versions", "SELECT id, name FROM " + t, SQL_CONCUR_ROWVER, SQL_CONCUR_VALUES, true},
        {"join", "SELECT a.id, a.name FROM " + t + " a, " + t + " b WHERE a.id = b.id", SQL_CONCUR_LOCK,
         SQL_CONCUR_READ_ONLY},
        {"GROUP BY", "SELECT price, name FROM " + t + " GROUP BY price, name", SQL_CONCUR_VALUES,
         SQL_CONCUR_READ_ONLY},
        {"UNION", "SELECT id, name FROM " + t + " UNION SELECT id, name FROM " + t, SQL_CONCUR_LOCK,
         SQL_CONCUR_READ_ONLY},
        {"aggregate", "SELECT MAX(id), MIN(name) FROM " + t, SQL_CONCUR_VALUES, SQL_CONCUR_READ_ONLY},
        {"DISTINCT", "SELECT DISTINCT id, name FROM " + t, SQL_CONCUR_VALUES, SQL_CONCUR_READ_ONLY},
        {"expressions only", "SELECT id + 1, 'x' FROM " + t, SQL_CONCUR_LOCK, SQL_CONCUR_READ_ONLY},
        {"no table", Pg() ? "SELECT 1, 'x'" : "SELECT 1, 'x' FROM DUAL", SQL_CONCUR_VALUES, SQL_CONCUR_READ_ONLY},
        {"no key", "SELECT a, b FROM " + t + "_nokey", SQL_CONCUR_VALUES, SQL_CONCUR_READ_ONLY},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const bool told = k.held != k.asked && !k.toldAtSet;
        const SQLRETURN rc = OpenStatic(k.sql, k.asked);
        EXPECT_EQ(told ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, rc) << openState;
        EXPECT_EQ(told ? "01S02" : "00000", openState);
        EXPECT_EQ(k.toldAtSet ? "01S02" : "", attrState);
        EXPECT_EQ(k.held, Concurrency());
        SQLULEN type = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        EXPECT_EQ((SQLULEN)SQL_CURSOR_STATIC, type);
        if (k.held != SQL_CONCUR_READ_ONLY) continue;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
        SetName(1, "no");
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("HY092", State(stmt));
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("HY092", State(stmt));
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    OtherExec("DROP TABLE " + table + "_nokey");
    EXPECT_EQ((Rows{"1:n1:10", "2:n2:20", "3:NULL:30", "4:n4:40"}), Contents());
}

TEST_P(StaticChanges, InformationAnswersOfferTheChanges)
{
    SQLUINTEGER v = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &v, sizeof v, nullptr));
    const SQLUINTEGER changes = SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_BULK_ADD |
                                SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK |
                                SQL_CA1_BULK_FETCH_BY_BOOKMARK;
    EXPECT_EQ(changes, v & changes);
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_STATIC_CURSOR_ATTRIBUTES2, &v, sizeof v, nullptr));
    const SQLUINTEGER concurrencies =
        SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY;
    EXPECT_EQ(concurrencies, v & concurrencies);
    EXPECT_TRUE(v & SQL_CA2_SENSITIVITY_UPDATES) << "the copy shows the cursor's own updates";
}

// A refresh shows the row as the cursor last changed it, never as it was at
// the open: an update made from what it shows is no conflict, and one made
// after another connection's change is one (their value stays). A row
// refreshed alone and the whole rowset alike.
TEST_P(StaticChanges, RefreshShowsTheCursorsOwnUpdatesAndTheNextUpdateComparesWithThem)
{
    for (const SQLUSMALLINT refreshed : {(SQLUSMALLINT)3, (SQLUSMALLINT)0}) {
        SCOPED_TRACE(refreshed ? "row 3 refreshed" : "rowset refreshed");
        MakePriceTable(20);
        ASSERT_EQ(SQL_SUCCESS, OpenStatic("SELECT id, name FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES, 5))
            << State(stmt);
        for (const char* name : {"u1", "u2", "u3"}) {
            SetName(3, name);
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_EQ(SQL_ROW_UPDATED, statuses[2]);
        }
        SetName(3, "shown?");
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, refreshed, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_STREQ("u3", names[2]);
        EXPECT_STREQ("n2", names[1]);
        SetName(3, "u4");
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, refreshed, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_STREQ("u4", names[2]);
        OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 3");
        SetName(3, "u5");
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ("01001", State(stmt));
        EXPECT_EQ("3:theirs:30", Contents()[2]);
    }
}

// A row whose change was a conflict is still the row fetched: it reads
// with SQLGetData, and a refresh of it (alone or with its rowset) shows it as
// another connection left it, so that a change made from there is no
// conflict. A row deleted underneath shows deleted after the refresh. A
// refresh reads the columns the application did not bind too: a change
// after it compares with them as they are now.
TEST_P(StaticChanges, AConflictedRowRefreshesAsItIsNowAndChangesFromThere)
{
    for (const SQLULEN concurrency : {(SQLULEN)SQL_CONCUR_VALUES, (SQLULEN)SQL_CONCUR_ROWVER}) {
        for (const SQLUSMALLINT refreshed : {(SQLUSMALLINT)2, (SQLUSMALLINT)0}) {
            SCOPED_TRACE(std::string(concurrency == SQL_CONCUR_VALUES ? "values" : "row versions") +
                         (refreshed ? ", row 2 refreshed" : ", rowset refreshed"));
            MakePriceTable(20);
            ASSERT_TRUE(SQL_SUCCEEDED(
                OpenStatic("SELECT id, name, price FROM " + table + " ORDER BY id", concurrency, 5)))
                << State(stmt);
            OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 2");
            OtherExec("DELETE FROM " + table + " WHERE id = 4");
            SetName(2, "mine");
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
            EXPECT_EQ("01001", State(stmt));
            EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << State(stmt);
            SQLCHAR price[16] = {};
            SQLLEN priceInd = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_CHAR, price, sizeof price, &priceInd)) << State(stmt);
            EXPECT_STREQ("20", (const char*)price);
            // The price of row 5, a column left unbound, changes underneath.
            OtherExec("UPDATE " + table + " SET price = 55 WHERE id = 5");
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, refreshed, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_STREQ("theirs", names[1]);
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[1]);
            if (refreshed == 0) {
                EXPECT_EQ(SQL_ROW_DELETED, statuses[3]);
                EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
                EXPECT_EQ("HY109", State(stmt));
            } else {
                ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 5, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
            }
            SetName(2, "mine");
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 5, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            SQLFreeStmt(stmt, SQL_CLOSE);
            const Rows now = Contents();
            ASSERT_EQ(18u, now.size());
            EXPECT_EQ("2:mine:20", now[1]);
            EXPECT_EQ("6:n6:60", now[3]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, StaticChanges, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
