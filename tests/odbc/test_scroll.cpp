// Static cursors through unixODBC on H2 and PostgreSQL: every scroll
// orientation over results of 0 to 12,345 rows (the larger ones spill to the
// cache's temporary files), bookmarks, row numbers, row-wise binding with a
// bind offset, SQLExtendedFetch, SQLSetPos positioning with SQLGetData, and
// the errors of bad scroll requests.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// Tests static and forward-only ODBC cursors on one statement handle, run once for each source in
// kKvtSources. The StaticCursor fixture creates a table of numbered rows with MakeTable.
// OpenStatic then opens a static cursor whose column-wise bindings point at the fixture's arrays.
// Expect fetches one rowset and compares it with the values NameOf predicts, so a test calls
// MakeTable, then OpenStatic, then Expect. OpenTempFiles lists this process's open descriptors to
// follow the lifetime of the cache's files, and StaticExecutionFails gathers the messages of an
// execution that must fail. One test re-runs this binary as a child inside a mount namespace to
// reach a case that only runs there.
constexpr SQLULEN kRowset = 7;

// Wraps KvtDiagState for statement handles and passes the optional msg pointer through.
std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

// The value every row of the test table holds: NULL for every seventh row.
std::string NameOf(long id) { return id % 7 == 0 ? std::string() : "row " + std::to_string(id); }

// Descriptors of the cache's temporary files this process holds open.
std::vector<std::string> OpenTempFiles()
{
    std::vector<std::string> out;
    // Each entry of /proc/self/fd is a link to what that descriptor has open, so reading the links
    // finds the cache's files without knowing their names.
    DIR* d = opendir("/proc/self/fd");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char link[512] = {};
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not NUL-terminate, so the buffer is zeroed and one byte is held back for
        // strstr; "." and ".." fail readlink and are dropped by n > 0.
        ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        // The entry keeps the fd path before " -> " so callers can stat it and look for
        // "(deleted)" in the target.
        if (n > 0 && strstr(link, "kvttmp")) out.push_back(path + " -> " + link);
    }
    closedir(d);
    return out;
}

// Parameterized by KvtSource; it owns the binding arrays that OpenStatic hands to the driver, so
// they stay at fixed addresses for the whole test.
class StaticCursor : public KvtStmtTest {
protected:
    // Runs before every test; stmt and table, used throughout, come from KvtStmtTest.
    void SetUp() override { Open("scroll", "kvt_scr_"); }
    // Runs sql as a static cursor that must fail with HY000; every diagnostic message.
    std::string StaticExecutionFails(const std::string& sql)
    {
        // ODBC refuses to change the cursor type while a cursor is open, so any open cursor is
        // closed first.
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
        EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
        EXPECT_EQ("HY000", State(stmt));
        std::string all;
        SQLCHAR st[6], msg[1024];
        SQLINTEGER native;
        SQLSMALLINT len;
        // Diagnostic records are numbered from 1, and the loop stops at the first record
        // SQLGetDiagRec cannot return; each message can be at most 1023 characters.
        for (SQLSMALLINT i = 1;
             SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, st, &native, msg, sizeof msg, &len)); ++i)
            all += std::string((char*)msg) + "\n";
        return all;
    }
    void MakeTable(long rows)
    {
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(40))");
        // With zero rows the table stays empty, which gives the 0-row result the orientation test
        // needs.
        if (rows == 0) return;
        // Ids run from 1 to rows with no gaps, so an id equals its position in ORDER BY id, and
        // every seventh name is NULL.
        Exec("INSERT INTO " + table + " SELECT i, CASE WHEN MOD(i, 7) = 0 THEN NULL ELSE CONCAT('row ', i) END FROM " +
             KvtSeries(GetParam().engine, 1, (int)rows));
    }
    // Opens a static cursor over the table with column-wise bindings of kRowset rows.
    void OpenStatic(SQLULEN rowset = kRowset)
    {
        // Expect checks statuses only up to rowsetSize, so it must follow the rowset size given to
        // the driver.
        rowsetSize = rowset;
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
        // Variable-length bookmarks are what lets column 0 be bound as SQL_C_VARBOOKMARK below.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        // From here on every fetch writes the row statuses and the fetched count into the
        // fixture's members.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        // Column 0 is the bookmark column; each element is one SQLINTEGER wide.
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bmInd));
        // Column-wise binding: element i of each array receives row i of the rowset.
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        // 41 bytes hold the 40 characters of the VARCHAR plus the terminator.
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id, name FROM " + table + " ORDER BY id")));
    }
    // Fetches and checks that the rowset holds rows first..first+count-1 of the table.
    void Expect(SQLSMALLINT orientation, SQLLEN offset, long first, long count, const char* what)
    {
        SCOPED_TRACE(what);
        SQLRETURN rc = SQLFetchScroll(stmt, orientation, offset);
        // A count of 0 means the move has to leave the cursor off the result, so the driver
        // answers SQL_NO_DATA with nothing fetched.
        if (count == 0) {
            EXPECT_EQ(SQL_NO_DATA, rc) << State(stmt);
            EXPECT_EQ(0u, fetched);
            return;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(stmt);
        ASSERT_EQ((SQLULEN)count, fetched);
        for (long i = 0; i < count; ++i) {
            const long id = first + i;
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[i]);
            EXPECT_EQ(id, ids[i]);
            // Ids are 1..n in order, so row number, id and bookmark coincide.
            EXPECT_EQ(id, bookmarks[i]) << "the bookmark of a static row is its number";
            if (NameOf(id).empty()) {
                EXPECT_EQ(SQL_NULL_DATA, nameInd[i]);
            } else {
                EXPECT_EQ(NameOf(id), names[i]);
            }
        }
        // Entries past the rows fetched must read SQL_ROW_NOROW; after the 4-row last rowset of
        // 12345 rows, entries 4 to 6 are checked.
        for (SQLULEN i = (SQLULEN)count; i < rowsetSize; ++i) EXPECT_EQ(SQL_ROW_NOROW, statuses[i]);
    }
    // Shrunk by ChangedRowsetSizeStepsByTheOldSize so Expect does not check status entries the
    // driver no longer writes.
    SQLULEN rowsetSize = kRowset;  // entries of the status array the driver writes
    SQLUSMALLINT statuses[kRowset] = {};
    SQLULEN fetched = 0;
    SQLINTEGER bookmarks[kRowset] = {};
    SQLINTEGER ids[kRowset] = {};
    char names[kRowset][41] = {};
    SQLLEN bmInd[kRowset] = {}, idInd[kRowset] = {}, nameInd[kRowset] = {};
};

TEST_P(StaticCursor, EveryOrientationOverSmallAndSpilledResults)
{
    // Empty, single-row and large results; the large ones end in partial rowsets of 2, 3 and 4
    // rows.
    for (long n : {0L, 1L, 5000L, 5001L, 12345L}) {
        SCOPED_TRACE("rows " + std::to_string(n));
        MakeTable(n);
        OpenStatic();
        // -2 can never be a row count, so it only survives if SQLRowCount writes nothing.
        SQLLEN count = -2;
        ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
        EXPECT_EQ(n, count) << "a static cursor knows its rows once executed";
        const long r = (long)kRowset;
        // Rows in the rowset that starts at first: for n = 5001, rows(4999) = min(7, 3) = 3 and
        // rows(5002) = 0.
        auto rows = [&](long first) { return first > n ? 0 : std::min(r, n - first + 1); };
        Expect(SQL_FETCH_NEXT, 0, 1, rows(1), "NEXT before the start reads the first rowset");
        // An empty result has already answered NEXT with SQL_NO_DATA; no other move has a row to
        // land on.
        if (n == 0) continue;
        // The last full rowset ends at row n; for n = 1, max(1, -5) = 1 gives a single row.
        Expect(SQL_FETCH_LAST, 0, std::max(1L, n - r + 1), std::min(r, n), "LAST");
        Expect(SQL_FETCH_NEXT, 0, 0, 0, "NEXT after the last rowset");
        Expect(SQL_FETCH_PRIOR, 0, std::max(1L, n - r + 1), std::min(r, n), "PRIOR from after the end is LAST");
        // A rowset may start at the last row: one row is fetched and the other six entries read
        // SQL_ROW_NOROW.
        Expect(SQL_FETCH_ABSOLUTE, -1, n, 1, "ABSOLUTE -1 is the last row");
        Expect(SQL_FETCH_FIRST, 0, 1, rows(1), "FIRST");
        // The rowset starts at row 1, so moving back a whole rowset leaves the cursor before the
        // start.
        Expect(SQL_FETCH_PRIOR, 0, 0, 0, "PRIOR from the first rowset");
        Expect(SQL_FETCH_ABSOLUTE, 0, 0, 0, "ABSOLUTE 0");
        Expect(SQL_FETCH_RELATIVE, 1, 1, rows(1), "RELATIVE from before the start counts from row 0");
        Expect(SQL_FETCH_ABSOLUTE, n + 1, 0, 0, "ABSOLUTE past the end");
        // The offset needs more than 32 bits and must still land after the end.
        Expect(SQL_FETCH_ABSOLUTE, (SQLLEN)1 << 40, 0, 0, "ABSOLUTE far past 32 bits");
        if (n >= 5000) {
            // rows(4998) is 3 for 5000 rows, 4 for 5001 and 7 for 12345.
            Expect(SQL_FETCH_ABSOLUTE, 4998, 4998, rows(4998), "ABSOLUTE across the spill threshold");
            // 4998 - 4000 = 998, a full rowset in every large table.
            Expect(SQL_FETCH_RELATIVE, -4000, 998, r, "RELATIVE back");
            // Counting from the end, -5000 starts at n - 5000 + 1: row 1 for n = 5000, row 7346
            // for n = 12345.
            Expect(SQL_FETCH_ABSOLUTE, -5000, n - 4999, r, "ABSOLUTE from the end");
            SQLINTEGER mark = 4321;
            // The driver reads the bookmark through this pointer at fetch time, so changing mark
            // later redirects the next BOOKMARK fetch without resetting the attribute.
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0));
            // The rowset starts at the bookmarked row plus the offset: 4321 + 2 = 4323.
            Expect(SQL_FETCH_BOOKMARK, 2, 4323, r, "BOOKMARK with an offset");
            SQLULEN number = 0;
            // The row number is that of the current row, the first of the rowset.
            ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr));
            EXPECT_EQ(4323u, number);
            mark = 0;
            Expect(SQL_FETCH_BOOKMARK, 0, 0, 0, "bookmark 0 belongs to no row");
            // n + 10 names no row of the result, so the fetch finds nothing.
            mark = (SQLINTEGER)n + 10;
            Expect(SQL_FETCH_BOOKMARK, 0, 0, 0, "a bookmark past the result");
        }
        // Every row once more, forward, against the source.
        Expect(SQL_FETCH_FIRST, 0, 1, rows(1), "FIRST again");
        // Steps from row 8 by seven; the last call gets the partial rowset, e.g. rows 12342-12345
        // for 12345 rows.
        for (long first = 1 + r; first <= n; first += r) Expect(SQL_FETCH_NEXT, 0, first, rows(first), "forward pass");
        Expect(SQL_FETCH_NEXT, 0, 0, 0, "end of the forward pass");
    }
}

TEST_P(StaticCursor, SpilledRowsLiveInPrivateUnlinkedFiles)
{
    // 5001 rows are enough for the cache to write its files, as the count of two below requires.
    MakeTable(5001);
    // Before execution no file of the cache may be open.
    EXPECT_TRUE(OpenTempFiles().empty());
    OpenStatic();
    std::vector<std::string> open = OpenTempFiles();
    ASSERT_EQ(2u, open.size()) << "a data file and an index file";
    for (const std::string& f : open) {
        // On Linux the link target of an open but unlinked file ends in "(deleted)".
        EXPECT_NE(std::string::npos, f.find("(deleted)")) << f << ": unlinked while open";
        struct stat st {};
        // stat follows the /proc/self/fd link to the open file, which works even though its name
        // is gone; the " -> target" part is cut off first.
        ASSERT_EQ(0, stat(f.substr(0, f.find(" ->")).c_str(), &st));
        // Only the owner may read or write the files.
        EXPECT_EQ(0600u, st.st_mode & 0777) << f;
    }
    // Row 5001 is the last row, so ABSOLUTE 5001 returns it alone.
    Expect(SQL_FETCH_ABSOLUTE, 5001, 5001, 1, "the last row comes back from the files");
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    EXPECT_TRUE(OpenTempFiles().empty()) << "closing the cursor closes its files";
}

// A cache that cannot spill fails the execution with a general error, and
// nothing is left open; with a usable directory the same statement works.
TEST_P(StaticCursor, UnusableTemporaryDirectoryIsAGeneralError)
{
    MakeTable(5001);
    // The old value is saved so the environment can be put back before the retry and for later
    // tests.
    const char* old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // A directory that does not exist makes creating the files fail at execution.
    setenv("TMPDIR", "/nonexistent/kvt", 1);
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    // The diagnostics say where and why, not just "General error".
    const std::string all = StaticExecutionFails(sql);
    EXPECT_NE(std::string::npos,
              all.find("temporary files cannot be created in /nonexistent/kvt: No such file or directory"))
        << all;
    // The failed execution leaves no file of the cache open.
    EXPECT_TRUE(OpenTempFiles().empty());
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    // The cursor type set by StaticExecutionFails is kept, so the retry runs the same static
    // statement, now with a usable directory.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << State(stmt);
    SQLLEN count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    // All 5001 rows are counted at execution.
    EXPECT_EQ(5001, count);
}

// A full and a read-only temporary directory: each diagnostic names the
// directory and the system's reason. Both are small file systems mounted in a
// mount namespace of a child process (this process runs the VM's threads and
// cannot enter one); the child runs the ChildOnTinyTemporaryDirectories case.
TEST_P(StaticCursor, FullOrReadOnlyTemporaryDirectoryIsNamedInTheDiagnostic)
{
    // Only the H2_single instance runs the child, because the directory does not depend on the
    // source.
    if (std::string(GetParam().name) != "H2_single") GTEST_SKIP() << "the directory does not depend on the source";
    // unshare -r -m needs unprivileged user and mount namespaces; without them the child cannot
    // mount anything.
    if (system("unshare -rm true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespaces on this system";
    const std::string dir = MakeTempDir("tmpfull");
    char self[4096] = {};
    // The path of this test binary, which the child runs again.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // In new namespaces the shell makes full and ro under dir, mounts a 16 KiB tmpfs on full and a
    // read-only tmpfs on ro, then execs this binary filtered to the child case of H2_single with
    // KVT_TINY_TMP set, writing all output to dir/out.
    const std::string cmd = "KVT_TINY_TMP=" + dir + " unshare -rm sh -c 'mkdir -p " + dir + "/full " + dir +
                            "/ro && mount -t tmpfs -o size=16k tmpfs " + dir + "/full && mount -t tmpfs -o ro tmpfs " +
                            dir + "/ro && exec " + self +
                            " --gtest_filter=Sources/StaticCursor.ChildOnTinyTemporaryDirectories/H2_single' > " +
                            dir + "/out 2>&1";
    // system returns a wait status, hence the WIFEXITED and WEXITSTATUS checks below.
    const int st = system(cmd.c_str());
    const std::string out = ReadFile(dir + "/out");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    // A skipped child would report no passed test, so this line shows the child case really ran.
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

TEST_P(StaticCursor, ChildOnTinyTemporaryDirectories)
{
    // Only the parent's command sets KVT_TINY_TMP, so in a normal run this case skips.
    const char* base = getenv("KVT_TINY_TMP");
    if (!base) GTEST_SKIP() << "runs in the child of FullOrReadOnlyTemporaryDirectoryIsNamedInTheDiagnostic";
    MakeTable(5001);
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    struct Case {
        std::string dir;
        std::string says;
    };
    // 16 KiB fills while the rows are being written (No space left on device); the read-only mount
    // already refuses to create the files.
    const Case cases[] = {
        {std::string(base) + "/full",
         "Writing the cursor's temporary files in " + std::string(base) + "/full failed: No space left on device"},
        {std::string(base) + "/ro",
         "The cursor's temporary files cannot be created in " + std::string(base) + "/ro: Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        // The same statement is run against each directory in turn.
        setenv("TMPDIR", c.dir.c_str(), 1);
        const std::string all = StaticExecutionFails(sql);
        EXPECT_NE(std::string::npos, all.find(c.says)) << all;
        // Files written before the failure stay with the statement until it closes.
        SQLFreeStmt(stmt, SQL_CLOSE);
        // Once the statement is closed, no file of the cache may stay open.
        EXPECT_TRUE(OpenTempFiles().empty());
    }
    unsetenv("TMPDIR");
}

TEST_P(StaticCursor, RowWiseBindingWithOffsetAndExtendedFetch)
{
    MakeTable(30);
    // Row-wise binding: with SQL_ATTR_ROW_BIND_TYPE set to sizeof(Row), the fields of rowset row i
    // are found at the bound address plus i * sizeof(Row) plus the bind offset.
    struct Row {
        SQLINTEGER id;
        SQLLEN idInd;
        char name[12];
        SQLLEN nameInd;
    } rows[kRowset + 2] = {};
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    SQLULEN offset = sizeof(Row);  // the rows land one element further on
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
    // Bound at rows[0], but the offset moves every address one Row further.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameInd));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id, name FROM " + table + " ORDER BY id")));
    // Rows 10 to 16 land in rows[1] to rows[7].
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 10));
    EXPECT_EQ(0, rows[0].id) << "nothing before the offset";
    for (SQLULEN i = 0; i < kRowset; ++i) {
        const long id = 10 + (long)i;
        EXPECT_EQ(id, rows[i + 1].id);
        if (NameOf(id).empty()) {
            EXPECT_EQ(SQL_NULL_DATA, rows[i + 1].nameInd);
        } else {
            EXPECT_EQ(NameOf(id), rows[i + 1].name);
            // The length excludes the terminator: "row 10" gives 6.
            EXPECT_EQ((SQLLEN)NameOf(id).size(), rows[i + 1].nameInd);
        }
    }
    EXPECT_EQ(0, rows[kRowset + 1].id) << "nothing after the rowset";

    // SQLExtendedFetch reports into its own arguments (on a fresh result: ODBC
    // does not mix it with SQLFetchScroll).
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id, name FROM " + table + " ORDER BY id")));
    SQLULEN got = 0;
    SQLUSMALLINT st[kRowset] = {};
    // The bindings and offset still hold, so row 28 lands in rows[1]; the count and statuses go to
    // got and st instead of the attribute pointers.
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, 28, &got, st)) << State(stmt);
    // Only rows 28, 29 and 30 exist past row 27.
    EXPECT_EQ(3u, got);
    EXPECT_EQ(28, rows[1].id);
    // st[2] is row 30; st[3] lies past the end of the table.
    EXPECT_EQ(SQL_ROW_SUCCESS, st[2]);
    EXPECT_EQ(SQL_ROW_NOROW, st[3]);
}

// Column-wise binding with a bind offset: every array moves by the same number
// of bytes, and the length array's elements stay SQLLEN apart.
TEST_P(StaticCursor, ColumnWiseBindingWithOffset)
{
    MakeTable(10);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
    // On LP64 SQLLEN is 8 bytes, which moves id by two SQLINTEGERs and ind by one SQLLEN.
    SQLULEN offset = sizeof(SQLLEN);  // two SQLINTEGERs, one SQLLEN
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
    // Two spare elements before the three rows and one after them.
    SQLINTEGER id[6] = {};
    // -9 marks every length element the driver has not written.
    SQLLEN ind[5] = {-9, -9, -9, -9, -9};
    // No row bind type is set, so binding stays column-wise.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, id, sizeof id[0], ind));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id FROM " + table + " ORDER BY id")));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 4));
    // Rows 4, 5 and 6 land in id[2] to id[4].
    EXPECT_EQ((std::vector<SQLINTEGER>{0, 0, 4, 5, 6, 0}), std::vector<SQLINTEGER>(id, id + 6));
    // A fixed-size SQL_C_SLONG reports its own size as length, 4, in ind[1] to ind[3].
    EXPECT_EQ((std::vector<SQLLEN>{-9, 4, 4, 4, -9}), std::vector<SQLLEN>(ind, ind + 5));
}

TEST_P(StaticCursor, SetPosPositionsGetData)
{
    MakeTable(20);
    OpenStatic();
    // The rowset holds rows 5 to 11.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5));
    // Row 4 of that rowset is table row 8.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    // SQLGetData reads unbound columns only (no SQL_GD_BOUND).
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr));
    char text[20] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind)) << State(stmt);
    // "row 8" is five characters.
    EXPECT_EQ(5, ind);
    EXPECT_STREQ("row 8", text) << "row 4 of the rowset that starts at row 5";
    SQLULEN number = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr));
    EXPECT_EQ(8u, number);
    // A fixed-length bookmark is 8 bytes on this platform.
    SQLULEN fixedMark = ~(SQLULEN)0;
    // The all-ones start value shows the driver wrote the whole 8-byte buffer.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 0, SQL_C_BOOKMARK, &fixedMark, sizeof fixedMark, &ind)) << State(stmt);
    // The bookmark of row 8 is 8.
    EXPECT_EQ(8u, fixedMark);
    EXPECT_EQ((SQLLEN)sizeof fixedMark, ind);
    // Row 3 of the rowset is row 7, a multiple of 7, so its name is NULL.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind));
    EXPECT_EQ(SQL_NULL_DATA, ind) << "row 7 holds NULL";
    // The rowset has seven rows, so row 8 does not exist.
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, kRowset + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY107", State(stmt));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << "rows are read-only";
    EXPECT_EQ("HY092", State(stmt));
    // Only SQL_LOCK_NO_CHANGE is accepted; asking for an exclusive lock is an unsupported feature.
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE));
    EXPECT_EQ("HYC00", State(stmt));
    // A refresh of the whole rowset re-reads every bound row from the cursor.
    ids[0] = ids[1] = -1;
    // Row 0 means every row of the rowset, still rows 5 to 11, so ids[0] and ids[1] get 5 and 6
    // back.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(5, ids[0]);
    EXPECT_EQ(6, ids[1]);

    // With retrieve data off a fetch only positions: statuses and bookmarks, no values.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_RETRIEVE_DATA, (SQLPOINTER)SQL_RD_OFF, 0));
    // A sentinel that only a moved value would overwrite.
    ids[0] = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 12));
    EXPECT_EQ(-1, ids[0]) << "no value was moved";
    // Bookmarks and statuses are still written while data retrieval is off.
    EXPECT_EQ(12, bookmarks[0]);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[0]);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_RETRIEVE_DATA, (SQLPOINTER)SQL_RD_ON, 0));
    // Fetching the same row again with retrieval on fills the bound id.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 12));
    EXPECT_EQ(12, ids[0]);
}

// A forward-only cursor of rowsets of several rows positions on every row of
// the rowset it fetched, whatever cursor the statement held before over
// fewer rows, and SQLGetData reads the row it stands on.
TEST_P(StaticCursor, AForwardOnlyCursorPositionsOnEveryRowOfItsRowset)
{
    MakeTable(10);
    const struct {
        const char* what;
        SQLULEN before;   // the cursor type the statement held first, over two rows
    } cases[] = {{"a fresh statement", SQL_CURSOR_FORWARD_ONLY},
                 {"after a static cursor", SQL_CURSOR_STATIC},
                 {"after a keyset-driven cursor", SQL_CURSOR_KEYSET_DRIVEN},
                 {"after a dynamic cursor", SQL_CURSOR_DYNAMIC}};
    // Over 10 rows, rowsets of 3 start at rows 1, 4 and 7, the three passes of the loop below.
    constexpr SQLULEN r = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Closing and unbinding drop the cursor and bindings of the previous case before new ones
        // are set.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)r, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        if (c.before != SQL_CURSOR_FORWARD_ONLY) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)c.before, 0));
            // The earlier cursor is scrollable and updatable by values, so it leaves different
            // state than the read-only cursor that follows.
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
            ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id, name FROM " + table + " WHERE id <= 2 ORDER BY id")));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
            // Only ids 1 and 2 match, fewer than the three-row rowset.
            ASSERT_EQ(2u, fetched);
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_READ_ONLY, 0));
        ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id, name FROM " + table + " ORDER BY id")));
        for (long first = 1; first <= 7; first += (long)r) {
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
            ASSERT_EQ(r, fetched);
            // Walks the rowset backwards, so positioning must also reach rows before the current
            // one.
            for (SQLSETPOSIROW row = r; row >= 1; --row) {
                const long id = first + (long)row - 1;
                SCOPED_TRACE("row " + std::to_string(id));
                ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, row, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << State(stmt);
                char text[20] = {};
                SQLLEN ind = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind)) << State(stmt);
                // A NULL name stands for the empty string NameOf gives to multiples of 7.
                EXPECT_EQ(NameOf(id), ind == SQL_NULL_DATA ? std::string() : std::string(text));
            }
            // Row 4 of a three-row rowset does not exist.
            EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, r + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
            EXPECT_EQ("HY107", State(stmt)) << "no row beyond the rowset";
        }
    }
}

// A prepared static cursor lives across executions: closing it frees the
// statement below, the next execution prepares it again with the kept
// parameter values, and every execution reads its own rows.
TEST_P(StaticCursor, PreparedStaticCursorRunsAgainAfterClose)
{
    MakeTable(6000);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    std::string sql = "SELECT id FROM " + table + " WHERE id > ? ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    SQLINTEGER above = 0, id = 0;
    SQLLEN aboveLen = 0, idInd = 0;
    // The parameter is read from above at each SQLExecute, so changing above between runs changes
    // the rows.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &above, 0,
                                            &aboveLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd));
    // 10 leaves 5990 rows, 5990 and 100 leave few, 6000 leaves none.
    for (SQLINTEGER bound : {10, 5990, 100, 6000}) {
        SCOPED_TRACE("above " + std::to_string(bound));
        above = bound;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(stmt);
        SQLLEN count = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
        // Ids 1..6000 with id > bound gives 6000 - bound rows.
        EXPECT_EQ(6000 - bound, count);
        if (count > 0) {
            // id holds the single bound column of the current row: LAST gives 6000 and FIRST gives
            // bound + 1.
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_LAST, 0));
            EXPECT_EQ(6000, id);
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
            EXPECT_EQ(bound + 1, id);
        } else {
            // Only the last run, with bound 6000, gets here, and its empty result has no first
            // row.
            EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0));
        }
        // Closing the cursor keeps the prepared statement and its bindings for the next
        // SQLExecute.
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    }
}

// A rowset size changed between fetches: the next NEXT still steps by the
// size the previous fetch used, and returns rows of the new size.
TEST_P(StaticCursor, ChangedRowsetSizeStepsByTheOldSize)
{
    MakeTable(30);
    OpenStatic();
    Expect(SQL_FETCH_FIRST, 0, 1, 7, "seven rows");
    // The new size applies from the next fetch, but NEXT still moves from the rowset fetched with
    // seven rows.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
    // Keeps Expect checking only the three status entries the driver now writes.
    rowsetSize = 3;
    // NEXT steps by the old size 7 from row 1 to row 8 and returns rows 8 to 10.
    Expect(SQL_FETCH_NEXT, 0, 8, 3, "after rows 1-7 come rows 8-10");
    Expect(SQL_FETCH_NEXT, 0, 11, 3, "then the new size steps");
    // PRIOR steps back by the new size, from row 11 to row 8.
    Expect(SQL_FETCH_PRIOR, 0, 8, 3, "and back");
}

TEST_P(StaticCursor, BadScrollRequests)
{
    MakeTable(10);
    // A forward-only cursor moves forward only.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id FROM " + table)));
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0));
    EXPECT_EQ("HY106", State(stmt));
    OpenStatic();
    // 99 matches no fetch orientation.
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, 99, 0));
    EXPECT_EQ("HY106", State(stmt));
    // Every cursor type is served as asked.
    SQLFreeStmt(stmt, SQL_CLOSE);
    // A dynamic cursor is accepted with plain SQL_SUCCESS and read back unchanged.
    EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
    SQLULEN held = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &held, 0, nullptr));
    EXPECT_EQ((SQLULEN)SQL_CURSOR_DYNAMIC, held);
    // SQL_SUCCESS_WITH_INFO shows the driver replaced 500 by a value of its own.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)500, 0));
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr));
    EXPECT_EQ(100u, size) << "rowsets above 100 rows need NRSSL";
}

// Tests are named after each source's name; the child command depends on the "Sources/" prefix and
// the name H2_single.
INSTANTIATE_TEST_SUITE_P(Sources, StaticCursor, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
