// A random walk against a model, through unixODBC on H2, PostgreSQL,
// MariaDB, HSQLDB, Derby (network) and SQLite, wide and single-byte. From a
// seed it makes a table (a key, an integer, an exact numeric, text under the
// source's default collation and under an exact one, a binary, a timestamp
// with a fraction, a double, a BIGINT and an unsigned integer at their
// maxima, text with a NUL inside, a text large object: those the source has)
// and draws a sequence of steps from the table kSteps below: cursors of
// every type (mixed too) and concurrency opened with random rowset sizes,
// bindings and C types over a SELECT with a parameter, executed again with
// a new value in its buffer, fetched in every orientation (by bookmark too),
// read in parts with
// SQLGetData, changed through SQLSetPos and SQLBulkOperations (random
// columns, per-row SQL_COLUMN_IGNORE, rows left out), rows changed by another
// connection (also by case or accent alone), transactions committed and
// rolled back, calls made on another thread, cursors closed and executed
// again. After every step the answer and its SQLSTATE, the rowset's values,
// lengths and row statuses, and the table as another connection reads it
// are checked against the model (walk_model.h and the Walker's members).
//
// A failing walk prints its seed and a shortened sequence of its steps that
// still fails. Environment: KVT_WALK_SECONDS (default 30) per source;
// KVT_WALK_SEED=<seed> runs one walk again, KVT_WALK_STEPS=<i,j,...> only
// those of its steps; KVT_WALK_GO_ON=1 goes on after a failure, reporting
// each kind once; KVT_WALK_ALL=1 or KVT_WALK_TAKE=<class,...> takes the steps
// of known fault classes (kKnownFaults) that the walk otherwise steps
// around; KVT_WALK_THREADS=0 keeps every call on one thread. Faults the walk
// found are kept as fixed seeds (Walk.KnownSeeds, listed in
// tests/expected_failures.txt until their mend is merged).
//
// SQLite is walked without the timestamp and the exact numeric (its JDBC driver stores a timestamp
// parameter as a number of milliseconds, or as text to the millisecond; it
// has no exact numeric), in write-ahead-log mode (else a second connection's
// write waits on the cursor's read lock) and in autocommit only (a
// transaction reads one snapshot, not what others commit).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "odbc_harness.h"
#include "walk_model.h"

namespace {

using namespace walk;

// ---- fault classes found and being mended elsewhere ------------------------------------
// While `avoid` is on, the timed walk does not take the steps that meet the
// class (KVT_WALK_ALL=1 takes them anyway); the fixed seeds of Walk.KnownSeeds
// still show it. Turn a switch off once its mend is merged.
enum KnownId {
    kRefreshClass, kBlindTextChange, kFirstChangeDecides, kBackToFetchedValue, kDynamicEndSticks,
    kConflictedRowRefused, kGetDataOnDeletedRow, kPastEndFromBeforeStart,
    kAbsoluteBeforeFirstRow, kForwardOnlyPosition, kAllRowsLeftOut, kInfoWithoutRecord, kDeletedRowInRowsetChange,
    kFirstRowGone, kBookmarkBeforeStart, kUnsignedMaxConflict, kNocaseChange, kStaticCopyAfterRowsetUpdate,
    kBlindFloatChange, kDeletedRowAtExec, kObjectClassAmount, kNarrowCatalogInteger, kTimeAfterNull, kKnownCount
};
struct KnownFault {
    const char* name;
    const char* what;
    bool avoid;
};
const KnownFault kKnownFaults[kKnownCount] = {
    {"refresh",
     "issue 65 item 1: a static cursor's REFRESH of a row it changed shows the row as it was at the open (or "
     "SQL_ROW_ERROR); after a REFRESH of one row, a change of a row nobody else changed answers 01001 (static) and "
     "a change of another row another connection changed overwrites it (keyset, dynamic)", false},
    {"blind-text-change",
     "issue 65 item 2: another connection's case-, accent- or space-only change of a text column compared by '=' is "
     "overwritten", false},
    {"first-change-decides",
     "issue 65 item 3: after a first change, an own change of a MariaDB latin1 row holding non-ASCII text answers a "
     "false 01001", false},
    {"back-to-fetched-value",
     "found by the walk: a second change through the same rowset that sets a column back to the value fetched is "
     "taken for a value left as fetched and not written, with SQL_SUCCESS", false},
    {"dynamic-end-sticks",
     "found by the walk: a dynamic cursor whose rowset reached the last row misses rows added after it: NEXT "
     "answers SQL_NO_DATA or only some of them", false},
    {"conflicted-row-refused",
     "found by the walk: a row whose change was a conflict (01001) is refused afterwards as if deleted (HY109 for a "
     "change or refresh of it alone, HY000 and SQL_ROW_ERROR for a refresh of its rowset)", false},
    {"getdata-on-deleted-row",
     "issue 65 item 7: SQLGetData on a row the cursor knows deleted answers SQL_SUCCESS instead of HY109", false},
    {"past-end-from-before-start",
     "found by the walk: SQL_FETCH_RELATIVE or SQL_FETCH_ABSOLUTE past the last row from before the start leaves "
     "the cursor before the start (the next NEXT answers the first rowset) instead of after the end", false},
    {"absolute-before-first-row",
     "found by the walk: SQL_FETCH_ABSOLUTE -n (or RELATIVE -n from after the end) with n beyond the result's rows "
     "but within the rowset size answers SQL_NO_DATA or no 01S06 instead of the first rowset with 01S06", false},
    {"forward-only-position",
     "found by the walk: SQL_POSITION on the last row of a forward-only cursor's rowset of several rows answers "
     "HY107 (row value out of range)", false},
    {"all-rows-left-out",
     "found by the walk: a whole-rowset SQLSetPos whose row operation array leaves every row out answers SQL_ERROR "
     "with no SQLSTATE (00000)", false},
    {"info-without-record",
     "found by the walk: a whole-rowset change in which a row is in error (deleted by the cursor or underneath) "
     "answers SQL_SUCCESS_WITH_INFO with no diagnostic record instead of 01001: the walk itself read the records "
     "after resetting SQL_ATTR_ROW_OPERATION_PTR, a call that clears them (its seeds set that array)", false},
    {"deleted-row-in-rowset-change",
     "found by the walk: a whole-rowset change of a rowset holding a row known deleted (seen with it first) answers "
     "SQL_ERROR, 22018 or with no record, instead of 01001 for that row and the change of the others", false},
    {"first-row-gone",
     "found by the walk: when the first row a cursor's changes meet was deleted underneath, Derby's CLOB column is "
     "then compared with '=', which Derby refuses: the change answers 42818 instead of 01001", false},
    {"bookmark-before-start",
     "found by the walk: SQL_FETCH_BOOKMARK to before row 1 answers SQL_NO_DATA but leaves the cursor where it was "
     "instead of before the start (the next NEXT answers the rowset after the old one)", false},
    {"unsigned-max-conflict",
     "found by the walk: a change of a row another connection changed or deleted answers SQL_ERROR 22003 instead of "
     "01001 when the row, or another row of the rowset, holds or held as fetched an unsigned value beyond the signed "
     "type's range (MariaDB SMALLINT UNSIGNED 65534, INT UNSIGNED 4294967295)", false},
    {"nocase-change",
     "found by the walk: on SQLite, another connection's case-only change of a TEXT COLLATE NOCASE column is "
     "overwritten by the cursor's update with SQL_SUCCESS (issue 65 item 2 on SQLite)", false},
    {"static-copy-after-rowset-update",
     "found by the walk: on SQLite, after a static cursor's whole-rowset update (rows left out), a fetch elsewhere "
     "shows a row it updated with other values than it wrote", false},
    {"blind-float-change",
     "found by the walk: another connection's change of a double from -0 to 0, which '=' cannot see, is overwritten "
     "by the cursor's update with SQL_SUCCESS (PostgreSQL)", false},
    {"deleted-row-at-exec",
     "found by the walk: a whole-rowset update of a rowset holding a row known deleted answers SQL_NEED_DATA when "
     "that row's length buffers, which the fetch left alone, hold what asks for a value at execution", false},
    {"object-class-amount",
     "found by the walk: on SQLite, a REAL column read where the row at hand held NULL (its JDBC driver then names "
     "java.lang.Object as the values' class, which was taken for an amount's) came as text: a REFRESH, or a "
     "SQLGetData after the cursor's update, that read rows again in the other form answered HY000", false},
    {"narrow-catalog-integer",
     "found by the walk: on SQLite, a change of a row another connection changed answered 22003 instead of 01001 "
     "when a column the select list leaves out held a value beyond 32 bits: the catalog calls its INTEGER (64 bits) "
     "an INTEGER of no real size, and the column was compared as a 32-bit integer", false},
    {"time-after-null",
     "found by the walk: a TIME(6) column read in blocks lost the microseconds of every time after a NULL in the "
     "same result (read as milliseconds), with SQL_SUCCESS", false},
};
bool Avoid(KnownId k)
{
    // KVT_WALK_TAKE names classes (comma-separated) to take although their switch is on.
    const std::string take = "," + KvtEnv("KVT_WALK_TAKE") + ",";
    return kKnownFaults[k].avoid && KvtEnv("KVT_WALK_ALL") != "1" &&
           take.find(std::string(",") + kKnownFaults[k].name + ",") == std::string::npos;
}

// ---- where the walk runs -----------------------------------------------------------------
struct WalkEngine {
    const char* name;
    std::string (*conn)(const char* lib);   // "" when the source is not there
    const char* types[kCols];               // nullptr: the source has no such column (" UNSIGNED": the
                                             // walk's integer of drawn width, unsigned)
    const char* latin1Text;                  // t in a single-byte character set, or nullptr
    const char* noPadText;                   // t under a blind collation that keeps trailing spaces, or nullptr
    const char* drop;
    std::vector<const char*> setup;          // run on the second connection before each walk
    const char* otherLockWait;               // makes the second connection wait for locks briefly
    bool negativeZero;                       // its doubles keep -0 apart from 0
    bool snapshots = false;                  // a transaction reads one snapshot (no read committed): walked
                                             // in autocommit only
    int doubleDigits = 17;                   // the significant digits of its text of a double
};

std::string ViaSource(const char* lib, KvtEngine e)
{
    const KvtSource s{"walk", lib, e};
    return KvtSourceAvailable(s) ? KvtConnString(s, "walk") : "";
}
std::string H2(const char* lib) { return ViaSource(lib, ENGINE_H2); }
std::string Pg(const char* lib) { return ViaSource(lib, ENGINE_PG); }
std::string My(const char* lib) { return ViaSource(lib, ENGINE_MARIADB); }
std::string Hs(const char* lib) { return ViaSource(lib, ENGINE_HSQLDB); }
std::string Derby(const char* lib) { return KvtDerbyConnString(lib, std::string("walk_") + lib); }
// SQLite in write-ahead-log mode, so that another connection writes while a cursor reads.
std::string Lite(const char* lib)
{
    if (KvtEnv("CLASSPATH").find("sqlite-jdbc") == std::string::npos) return "";
    static const std::string dir = MakeTempDir("walk");
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.sqlite.JDBC;URL={jdbc:sqlite:" + dir + "/" + lib +
           ".db?journal_mode=WAL&busy_timeout=1000}";
}

const WalkEngine kEngines[] = {
    {"H2", H2,
     {"INTEGER NOT NULL PRIMARY KEY", "INTEGER NOT NULL", "DECIMAL(10,2)", "VARCHAR_IGNORECASE(20)", "VARCHAR(20)",
      "VARBINARY(8)", "TIMESTAMP(6)", "DOUBLE PRECISION", "BIGINT", nullptr, "VARCHAR(20)", "CLOB", "DATE", "TIME(6)",
      "TIMESTAMP(6) WITH TIME ZONE"},
     nullptr, nullptr, "DROP TABLE IF EXISTS ", {}, "SET LOCK_TIMEOUT 1000", false},
    // No timestamptz: text goes to PostgreSQL typed varchar (its default
    // stringtype), which such a column refuses.
    {"PG", Pg,
     {"integer NOT NULL PRIMARY KEY", "integer NOT NULL", "numeric(10,2)", "varchar(20)", "text", "bytea",
      "timestamp(6)", "double precision", "bigint", nullptr, nullptr, "text", "date", "time(6)"},
     nullptr, nullptr, "DROP TABLE IF EXISTS ", {}, "SET lock_timeout = 1000", true},
    {"MY", My,
     {"INT NOT NULL PRIMARY KEY", "INT NOT NULL", "DECIMAL(10,2)", "VARCHAR(20)", "VARCHAR(20) COLLATE utf8mb4_bin",
      "VARBINARY(8)", "DATETIME(6)", "DOUBLE", "BIGINT", " UNSIGNED", "VARCHAR(20)", "LONGTEXT", "DATE", "TIME(6)"},
     "VARCHAR(20) CHARACTER SET latin1", "VARCHAR(20) COLLATE utf8mb4_general_nopad_ci", "DROP TABLE IF EXISTS ", {},
     "SET innodb_lock_wait_timeout = 1", false},
    // No large object: after some churn of them HSQLDB starts a checkpoint
    // that waits for every open transaction while their next statements wait
    // for it (a walk hung so), and a CLOB parameter once failed 0F502.
    {"HSQLDB", Hs,
     {"INTEGER NOT NULL PRIMARY KEY", "INTEGER NOT NULL", "DECIMAL(10,2)", "VARCHAR_IGNORECASE(20)", "VARCHAR(20)",
      "VARBINARY(8)", "TIMESTAMP(6)", "DOUBLE", "BIGINT", nullptr, "VARCHAR(20)", nullptr, "DATE", "TIME(6)",
      "TIMESTAMP(6) WITH TIME ZONE"},
     nullptr, nullptr, "DROP TABLE IF EXISTS ", {"SET DATABASE TRANSACTION CONTROL MVCC"}, nullptr, true},
    {"Derby", Derby,
     {"INTEGER NOT NULL PRIMARY KEY", "INTEGER NOT NULL", "DECIMAL(10,2)", "VARCHAR(20)", "VARCHAR(20)",
      "VARCHAR(8) FOR BIT DATA", "TIMESTAMP", "DOUBLE", "BIGINT", nullptr, "VARCHAR(20)", "CLOB", "DATE"},
     nullptr, nullptr, "DROP TABLE ", {"CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '1')"},
     nullptr, false},
    // No exact numeric; its JDBC driver writes a timestamp parameter as a
    // number of milliseconds (or, asked for text, to the millisecond only).
    {"SQLite", Lite,
     {"INTEGER NOT NULL PRIMARY KEY", "INTEGER NOT NULL", nullptr, "TEXT COLLATE NOCASE", "TEXT", "BLOB", nullptr, "REAL",
      "INTEGER", nullptr, "TEXT", "TEXT"},
     nullptr, nullptr, "DROP TABLE IF EXISTS ", {}, nullptr, false, true, 15},
};

struct WalkSource {
    const char* name;
    const char* lib;
    bool wide;
    int engine;   // index into kEngines
};
const WalkSource kSources[] = {
    {"H2_single", "tarvexbs", false, 0},     {"H2_wide", "tarvexhw", true, 0},
    {"PG_single", "tarvexhs", false, 1},     {"PG_wide", "tarvexbw", true, 1},
    {"MY_single", "tarvexbs", false, 2},     {"MY_wide", "tarvexbw", true, 2},
    {"HSQLDB_single", "tarvexhs", false, 3}, {"HSQLDB_wide", "tarvexhw", true, 3},
    {"Derby_single", "tarvexbs", false, 4},  {"Derby_wide", "tarvexbw", true, 4},
    {"SQLite_single", "tarvexhs", false, 5}, {"SQLite_wide", "tarvexbw", true, 5},
};

// ---- text and values in C types ----------------------------------------------------------
std::string Hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += {d[p[i] >> 4], d[p[i] & 15]};
    return out;
}

std::string Unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return out;
}

const char* CTypeName(SQLSMALLINT t)
{
    switch (t) {
    case SQL_C_SLONG: return "SLONG";
    case SQL_C_SBIGINT: return "SBIGINT";
    case SQL_C_UBIGINT: return "UBIGINT";
    case SQL_C_DOUBLE: return "DOUBLE";
    case SQL_C_CHAR: return "CHAR";
    case SQL_C_WCHAR: return "WCHAR";
    case SQL_C_BINARY: return "BINARY";
    case SQL_C_TYPE_TIMESTAMP: return "TIMESTAMP";
    case SQL_C_TYPE_DATE: return "DATE";
    default: return "?";
    }
}

// The bytes one value of the C type takes in a column-wise array.
constexpr SQLLEN kCell = 96;
SQLLEN ElementSize(SQLSMALLINT t)
{
    switch (t) {
    case SQL_C_SLONG: return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    default: return kCell;
    }
}

std::string TimestampText(const SQL_TIMESTAMP_STRUCT& t)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
             t.second, (unsigned)t.fraction);
    return Canonical(kTime, buf);
}

SQL_TIMESTAMP_STRUCT TimestampOf(const std::string& s)
{
    SQL_TIMESTAMP_STRUCT t{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
    t.year = (SQLSMALLINT)y;
    t.month = (SQLUSMALLINT)mo;
    t.day = (SQLUSMALLINT)d;
    t.hour = (SQLUSMALLINT)h;
    t.minute = (SQLUSMALLINT)mi;
    t.second = (SQLUSMALLINT)se;
    const size_t dot = s.find('.');
    if (dot != std::string::npos) {
        std::string frac = s.substr(dot + 1);
        frac.resize(9, '0');
        t.fraction = (SQLUINTEGER)std::stoul(frac);
    }
    return t;
}

// ---- the bound rowset --------------------------------------------------------------------
constexpr int kMaxRowset = 20;
constexpr int kMark = kCols;   // the bookmark's slot beside the columns
constexpr SQLLEN kSlot = kCell + (SQLLEN)sizeof(SQLLEN);
constexpr SQLLEN kRecord = (kCols + 1) * kSlot;

struct Binding {
    bool bound[kCols] = {};
    bool hasLen[kCols] = {};
    SQLSMALLINT ctype[kCols] = {};
};

// Buffers for row-wise (one record per row) or column-wise binding.
struct Buffers {
    bool rowWise = true;
    SQLSMALLINT ctype[kCols + 1] = {};
    std::vector<uint64_t> store = std::vector<uint64_t>((kRecord * kMaxRowset + 64) / 8 * 2);
    std::vector<SQLLEN> inds = std::vector<SQLLEN>((kCols + 1) * kMaxRowset);
    unsigned char* base() { return (unsigned char*)store.data(); }
    unsigned char* Cell(int c, int r)
    {
        if (rowWise) return base() + r * kRecord + c * kSlot;
        const SQLLEN elem = c == kMark ? 8 : ElementSize(ctype[c]);
        return base() + c * kCell * kMaxRowset + r * elem;
    }
    SQLLEN* Ind(int c, int r)
    {
        if (rowWise) return (SQLLEN*)(Cell(c, r) + kCell);
        return &inds[c * kMaxRowset + r];
    }
};

// ---- steps -------------------------------------------------------------------------------
struct Step {
    int kind;
    bool thread;   // made on a new thread
    uint64_t a, b;
};

enum Kind {
    kOpen, kFetch, kUpdate, kDelete, kRefresh, kPosition, kAdd, kBulk, kOtherUpdate, kOtherDelete,
    kOtherInsert, kCommit, kRollback, kClose, kReexecute, kRequery, kKinds
};
// The walk's editions: the first (0) had none of the columns, cursors and
// steps the second added (mixed cursors, fetch by bookmark, a parameter in the
// cursor's SELECT); the third (2) also fetches a mixed cursor's PRIOR and LAST
// rowsets; the fourth (3) adds a date, a time and a zoned timestamp. Seeds
// kept from an edition replay it as it was.
constexpr int kEdition = 3;
constexpr int kFirstEditionKinds = kRequery;

class Walker;
struct StepKind {
    const char* name;
    int weight;
    std::string (Walker::*run)(const Step&);   // answers what it did, "" when it did not apply
};
extern const StepKind kSteps[kKinds];

constexpr int kStepsPerWalk = 60;

std::vector<Step> Generate(uint64_t seed, int edition)
{
    Rng rng(seed);
    const int kinds = edition ? kKinds : kFirstEditionKinds;
    int total = 0;
    for (int k = 0; k < kinds; ++k) total += kSteps[k].weight;
    std::vector<Step> steps;
    for (int i = 0; i < kStepsPerWalk; ++i) {
        int pick = rng.Below(total), kind = 0;
        while (pick >= kSteps[kind].weight) pick -= kSteps[kind++].weight;
        Step s{kind, rng.Chance(8), rng.Next(), rng.Next()};
        steps.push_back(s);
    }
    return steps;
}

bool LockRefusal(const std::string& state)
{
    // The state, then the message (MariaDB's lock wait answers HY000).
    if (state.find("Lock wait timeout") != std::string::npos) return true;
    const std::string st = state.substr(0, 5);
    return st == "55P03" || st == "HYT00" || st == "HY008" || st.rfind("40", 0) == 0;
}

// ---- the walk ----------------------------------------------------------------------------
struct Failure {
    std::string sig;   // the kind of failure, kept while the sequence is shortened
    std::string text;
};

class Walker {
public:
    // With avoidKnown the walk steps around the known fault classes whose
    // switch is on; with a class to take (a fixed seed's, 0 or more) it steps
    // around every other class, whatever the switches say.
    Walker(const WalkSource& src, uint64_t seed, bool avoidKnown, int take = -1, int edition = kEdition)
        : src_(src), eng_(kEngines[src.engine]), seed_(seed), avoid_(avoidKnown), take_(take), edition_(edition)
    {
        for (int c = 0; c < kCols; ++c)
            if (eng_.types[c] && c < EditionCols(edition)) {
                pos_[c] = (SQLUSMALLINT)(cols_.size() + 1);
                cols_.push_back(c);
            }
    }
    ~Walker()
    {
        if (stmt_) SQLFreeStmt(stmt_, SQL_CLOSE);
        if (dbc_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        if (other_ && !tableName_.empty()) OtherRun(eng_.drop + tableName_, {}, nullptr);
        Disconnect();
    }

    // Runs the steps (all of the seed's, or those whose indices are given);
    // answers the first failure.
    std::optional<Failure> Run(const std::vector<int>* only = nullptr);
    std::vector<std::string> log;   // what each step did, "i: ..."

    // Step bodies (kSteps).
    std::string Open(const Step& s);
    std::string Fetch(const Step& s);
    std::string Update(const Step& s) { return Change(s, SQL_UPDATE, false); }
    std::string Delete(const Step& s) { return Change(s, SQL_DELETE, false); }
    std::string Bulk(const Step& s) { return Change(s, s.b % 3 ? SQL_UPDATE : SQL_DELETE, true); }
    std::string Refresh(const Step& s);
    std::string Position(const Step& s);
    std::string Add(const Step& s);
    std::string OtherUpdate(const Step& s);
    std::string OtherDelete(const Step& s);
    std::string OtherInsert(const Step& s);
    std::string Commit(const Step&) { return EndTran(SQL_COMMIT); }
    std::string Rollback(const Step&) { return EndTran(SQL_ROLLBACK); }
    std::string Close(const Step& s);
    std::string Reexecute(const Step& s);
    std::string Requery(const Step& s);

private:
    struct CursorModel {
        bool open = false;
        SQLULEN type = SQL_CURSOR_FORWARD_ONLY, concurrency = SQL_CONCUR_READ_ONLY;
        SQLULEN askedConcurrency = SQL_CONCUR_READ_ONLY;
        int rowset = 1;
        bool bookmarks = false;
        Binding bind;
        std::vector<int> members;          // static, keyset, forward-only: keys at the open
        std::vector<Row> copy;             // static and forward-only: the rows as the cursor holds them
        std::vector<bool> ownDeleted;      // static: rows the cursor deleted, or a REFRESH found gone
        int start = kBefore;               // static, keyset: the rowset's first member (1-based)
        int next = 0;                      // forward-only: the next member
        std::vector<int> rowsetIds;        // the keys of the rows in the buffers
        std::vector<bool> knownDeleted;    // rows of the rowset whose status said deleted
        std::vector<std::array<bool, kCols>> ignored;   // indicators left at SQL_COLUMN_IGNORE
        bool buffersValid = false;
        std::map<int, Row> shown;          // each row as the application was last shown it
        std::map<int, Row> fetchedRow;     // each row as the last fetch or refresh gave it
        std::map<int, std::vector<Row>> written;   // what the cursor wrote to each row since then
        std::vector<bool> conflicted;      // rows of the rowset whose last change was a conflict
        bool reachedEnd = false;           // dynamic: the last rowset held the last row
        bool emptyEnd = false;             // dynamic: no rows found, before or after them (ODBC leaves it open)
        int lastKey = INT32_MIN;           // dynamic: the last key a rowset held
        bool undefinedPosition = false;    // after SQLBulkOperations: only FIRST, LAST and ABSOLUTE apply
        int keysetSize = 0;                // above 0: a mixed cursor (keyset-driven within keysetSize keys)
        bool changedOnce = false;          // a change through the cursor was made (or met a conflict)
        std::vector<int> window;           // mixed: the keys of the keyset it holds, in order
        int windowAt = 0;                  // mixed: the rowset's first row in it (0-based)
        bool windowFirst = false, windowLast = false;   // mixed: it begins with the first row, ends with the last
        std::map<int, std::string> marks;  // each row's bookmark, as fetched
    };
    bool Mixed() const { return cur_.type == SQL_CURSOR_KEYSET_DRIVEN && cur_.keysetSize > 0; }
    bool Has(int col) const { return pos_[col] != 0; }
    // The table's keys the cursor's SELECT takes (id >= its parameter).
    std::vector<int> ResultKeys() const
    {
        std::vector<int> keys;
        for (const auto& [id, row] : table)
            if (id >= lowKey_) keys.push_back(id);
        return keys;
    }
    Value Draw(int col, uint64_t draw, const Value& near = std::nullopt, bool variant = false) const
    {
        const Value v = DrawValue((Col)col, draw, near, variant, unsBits_);
        if (col == kZoned && v) return Canonical(kZoned, *v);
        if (col != kFloat || !v) return v;
        // A source that keeps no -0 stores 0 for it, as it should; one that
        // prints fewer digits gets doubles its text tells.
        if (*v == "-0" && !eng_.negativeZero) return Value("0");
        char text[40];
        snprintf(text, sizeof text, "%.*g", eng_.doubleDigits, strtod(v->c_str(), nullptr));
        return Canonical(kFloat, text);
    }

    bool Connect();
    void Disconnect();
    bool MakeTable();
    // Whether this walk steps around a known fault class.
    bool Steer(KnownId k) const { return avoid_ && k != take_ && (take_ >= 0 || Avoid(k)); }
    void Fail(const std::string& sig, const std::string& text)
    {
        if (!failure_) failure_ = Failure{sig, text};
    }
    std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }
    // The return code and every diagnostic record.
    std::string Answer(SQLRETURN rc, SQLHSTMT s)
    {
        std::string out = std::to_string(rc);
        for (SQLSMALLINT i = 1; rc != SQL_SUCCESS && rc != SQL_NO_DATA && i <= 4; ++i) {
            SQLCHAR st[6] = {}, text[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, i, st, &native, text, sizeof text, &len))) break;
            out += std::string(" ") + (char*)st + " " + (char*)text;
        }
        return out;
    }
    bool OtherWritesAllowed() const
    {
        if (pendingOwn_ || locksHeld_) return false;
        if (!cur_.open) return true;
        return cur_.type != SQL_CURSOR_FORWARD_ONLY && cur_.concurrency != SQL_CONCUR_LOCK;
    }
    bool Changeable() const
    {
        return cur_.open && cur_.buffersValid && cur_.type != SQL_CURSOR_FORWARD_ONLY &&
               cur_.concurrency != SQL_CONCUR_READ_ONLY;
    }
    int Fetched() const { return (int)cur_.rowsetIds.size(); }
    void OwnChange()
    {
        if (manual_ && !pendingOwn_) {
            committed_ = table;
            pendingOwn_ = true;
        }
    }
    // The value in the buffers of column c, row r (0-based); nullopt for NULL.
    Value Get(int c, int r);
    void Put(int c, int r, const Value& v, bool nts);
    std::string CheckRow(const char* what, int r, const std::vector<Row>& allowed, Row* shownOut);
    void CheckStatus(const char* what, int r, std::initializer_list<SQLUSMALLINT> allowed);
    void CheckTable(const char* after);
    SQLRETURN OtherRun(const std::string& sql, const std::vector<std::pair<Col, Value>>& params, std::string* state);
    std::string EndTran(SQLSMALLINT op);
    int PickRow(Rng& r, int percent);
    std::string Change(const Step& s, SQLUSMALLINT op, bool bulk);
    std::string DynamicFetch(SQLSMALLINT o, SQLRETURN rc);
    void TakeRowset(const std::vector<int>& ids, const std::vector<std::vector<Row>>& allowed,
                    const std::vector<int>& deleted, const char* what);
    std::string ColumnList() const
    {
        std::string list;
        for (int c : cols_) list += std::string(list.empty() ? "" : ", ") + kColNames[c];
        return list;
    }
    // The cursor's SELECT (from the second edition on, with a marker for the
    // lowest key) or, for the table's check, the whole table.
    std::string Select(bool cursor = false) const
    {
        return "SELECT " + ColumnList() + " FROM " + tableName_ + (cursor && edition_ ? " WHERE id >= ?" : "") +
               " ORDER BY id";
    }
    std::string Insert() const
    {
        std::string marks;
        for (size_t i = 0; i < cols_.size(); ++i) marks += i ? ", ?" : "?";
        return "INSERT INTO " + tableName_ + " (" + ColumnList() + ") VALUES (" + marks + ")";
    }
    std::string Opened(const std::string& what, SQLRETURN rc);
    std::string MixedFetch(SQLSMALLINT o, SQLRETURN rc);

    const WalkSource& src_;
    const WalkEngine& eng_;
    uint64_t seed_;
    bool avoid_;
    int take_;
    int edition_;
    std::vector<int> cols_;              // the columns the walk's table has, in order
    SQLUSMALLINT pos_[kCols] = {};       // each one's place in the select list (0: not there)
    int unsBits_ = 64;                   // the width of the unsigned integer
    SQLINTEGER lowKey_ = 0;              // the cursor's parameter: the lowest key it selects
    bool prepared_ = false;              // the statement was prepared (its cursor attributes are fixed)
    std::string tableName_;
    SQLHENV env_ = nullptr, otherEnv_ = nullptr;
    SQLHDBC dbc_ = nullptr, other_ = nullptr;
    SQLHSTMT stmt_ = nullptr;
    bool manual_ = false, pendingOwn_ = false;
    bool locksHeld_ = false;   // a locking cursor was opened in the open transaction
    Table table;        // the model's table, as the walk's connection sees it
    Table committed_;   // manual commit: the table before the walk's first uncommitted change
    int nextId_ = 1;
    CursorModel cur_;
    Buffers buf_;
    SQLUSMALLINT statuses_[kMaxRowset] = {};
    SQLULEN fetched_ = 0;
    std::optional<Failure> failure_;
    std::string lastAnswer_;   // the answer of the call whose row statuses are checked
    bool opened_ = false;   // a cursor was opened once: re-execution has its settings
    // KVT_WALK_THREADS=0 makes every step on the walk's own thread (to tell a fault apart).
    bool threads_ = KvtEnv("KVT_WALK_THREADS") != "0";
};

const StepKind kSteps[kKinds] = {
    {"open", 8, &Walker::Open},
    {"fetch", 14, &Walker::Fetch},
    {"update", 10, &Walker::Update},
    {"delete", 3, &Walker::Delete},
    {"refresh", 5, &Walker::Refresh},
    {"position", 3, &Walker::Position},
    {"add", 3, &Walker::Add},
    {"bulk", 3, &Walker::Bulk},
    {"other-update", 8, &Walker::OtherUpdate},
    {"other-delete", 2, &Walker::OtherDelete},
    {"other-insert", 2, &Walker::OtherInsert},
    {"commit", 2, &Walker::Commit},
    {"rollback", 1, &Walker::Rollback},
    {"close", 2, &Walker::Close},
    {"reexecute", 2, &Walker::Reexecute},
    {"requery", 3, &Walker::Requery},
};

bool Walker::Connect()
{
    const std::string cs = eng_.conn(src_.lib);
    if (!SQL_SUCCEEDED(KvtOpenConnection(cs, &env_, &dbc_))) {
        Fail("connect", "connect: " + KvtDiagState(SQL_HANDLE_DBC, dbc_));
        return false;
    }
    if (!SQL_SUCCEEDED(KvtOpenConnection(cs, &otherEnv_, &other_))) {
        Fail("connect", "second connect: " + KvtDiagState(SQL_HANDLE_DBC, other_));
        return false;
    }
    SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_READ_COMMITTED, 0);
    SQLSetConnectAttr(other_, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_READ_COMMITTED, 0);
    return SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_));
}

void Walker::Disconnect()
{
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = nullptr;
    for (auto [env, dbc] : {std::pair{env_, dbc_}, std::pair{otherEnv_, other_}}) {
        if (dbc) {
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    env_ = otherEnv_ = nullptr;
    dbc_ = other_ = nullptr;
}

SQLRETURN Walker::OtherRun(const std::string& sql, const std::vector<std::pair<Col, Value>>& params,
                           std::string* state)
{
    SQLHSTMT s = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, other_, &s))) return SQL_ERROR;
    std::vector<std::string> bytes(params.size());
    std::vector<SQLLEN> inds(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const auto& [c, v] = params[i];
        SQLSMALLINT ctype = SQL_C_CHAR, sqlType = SQL_VARCHAR, digits = 0;
        SQLULEN size = 20;
        bytes[i] = v ? (c == kBin ? Unhex(*v) : *v) : "";
        switch (c) {
        case kId:
        case kInt: sqlType = SQL_INTEGER; size = 10; break;
        case kDec: sqlType = SQL_DECIMAL; size = 10; digits = 2; break;
        case kBin: ctype = SQL_C_BINARY; sqlType = SQL_VARBINARY; size = 8; break;
        case kTime: sqlType = SQL_TYPE_TIMESTAMP; size = 26; digits = 6; break;
        case kDay: sqlType = SQL_TYPE_DATE; size = 10; break;
        case kClock: sqlType = SQL_TYPE_TIME; size = 15; digits = 6; break;
        case kZoned: sqlType = SQL_TYPE_TIMESTAMP; size = 32; digits = 6; break;
        case kFloat: sqlType = SQL_DOUBLE; size = 15; break;
        case kBig: sqlType = SQL_BIGINT; size = 19; break;
        case kUns: sqlType = SQL_DECIMAL; size = 20; break;
        case kLob: size = 1000; break;
        default: break;
        }
        inds[i] = v ? (SQLLEN)bytes[i].size() : SQL_NULL_DATA;
        SQLBindParameter(s, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, ctype, sqlType, size, digits,
                         (SQLPOINTER)bytes[i].data(), (SQLLEN)bytes[i].size(), &inds[i]);
    }
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (state) *state = SQL_SUCCEEDED(rc) ? "" : State(s);
    if (!SQL_SUCCEEDED(rc) && state) {
        std::string msg;
        *state = State(s, &msg) + " " + msg;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return rc;
}

bool Walker::MakeTable()
{
    Rng rng(seed_ ^ 0x5EEDF00Dull);
    // The process's own table: walks of one source may run side by side on a server.
    tableName_ = std::string("kvt_walk_") + src_.name + "_" + std::to_string(getpid());
    std::string state;
    for (const char* sql : eng_.setup) OtherRun(sql, {}, nullptr);
    if (eng_.otherLockWait) OtherRun(eng_.otherLockWait, {}, nullptr);
    OtherRun(eng_.drop + tableName_, {}, nullptr);
    std::string create = "CREATE TABLE " + tableName_ + " (";
    // Where the source has them, t is in a single-byte character set half of
    // the time, else under a collation without trailing-space padding half of
    // the time (drawn apart, so that the rows stay those of earlier seeds).
    bool latin1 = eng_.latin1Text && rng.Chance(50);
    const bool noPad = eng_.noPadText && !latin1 && Rng(seed_ ^ 0xC011A7Eull).Chance(50);
    if (Steer(kFirstChangeDecides)) latin1 = false;
    // The unsigned integer's width: TINYINT, SMALLINT, INT or BIGINT.
    static const char* const kUnsTypes[] = {"TINYINT", "SMALLINT", "INT", "BIGINT"};
    const int uns = Rng(seed_ ^ 0x0B175ull).Below(4);
    unsBits_ = 8 << uns;
    for (int c : cols_)
        create += std::string(c ? ", " : "") + kColNames[c] + " " +
                  (c == kText && latin1 ? eng_.latin1Text : c == kText && noPad ? eng_.noPadText
                   : c == kUns ? std::string(kUnsTypes[uns]) + eng_.types[c] : eng_.types[c]);
    create += ")";
    if (!SQL_SUCCEEDED(OtherRun(create, {}, &state))) {
        Fail("setup", create + ": " + state);
        return false;
    }
    const int rows = 2 + rng.Below(24);
    int id = 0;
    for (int i = 0; i < rows; ++i) {
        id += 1 + (rng.Chance(20) ? 1 : 0);
        Row r;
        r[kId] = std::to_string(id);
        for (int c : cols_)
            if (c != kId) r[c] = Draw(c, rng.Next());
        std::vector<std::pair<Col, Value>> params;
        for (int c : cols_) params.push_back({(Col)c, r[c]});
        if (!SQL_SUCCEEDED(OtherRun(Insert(), params, &state))) {
            Fail("setup", "insert " + ShowRow(r) + ": " + state);
            return false;
        }
        table[id] = r;
    }
    nextId_ = id + 1;
    manual_ = rng.Chance(25) && !eng_.snapshots;
    if (manual_) SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    log.push_back(std::string("table of ") + std::to_string(rows) + " rows" + (latin1 ? ", t latin1" : "") + (noPad ? ", t no pad" : "") +
                  (manual_ ? ", manual commit" : "") + (Has(kUns) ? std::string(", un ") + kUnsTypes[uns] : "") +
                  (edition_ ? "" : ", first edition"));
    return true;
}

std::optional<Failure> Walker::Run(const std::vector<int>* only)
{
    if (!Connect() || !MakeTable()) return failure_;
    const std::vector<Step> steps = Generate(seed_, edition_);
    for (int i = 0; i < (int)steps.size() && !failure_; ++i) {
        if (only && std::find(only->begin(), only->end(), i) == only->end()) continue;
        const Step& s = steps[i];
        std::string did;
        auto body = [&] { did = (this->*kSteps[s.kind].run)(s); };
        if (s.thread && threads_) std::thread(body).join();
        else body();
        if (!did.empty()) log.push_back(std::to_string(i) + ": " + (s.thread ? "[thread] " : "") + did);
        if (failure_) failure_->text = "step " + std::to_string(i) + " (" + did + "): " + failure_->text;
    }
    return failure_;
}

// ---- buffers -----------------------------------------------------------------------------
Value Walker::Get(int c, int r)
{
    const SQLSMALLINT t = cur_.bind.ctype[c];
    unsigned char* p = buf_.Cell(c, r);
    const SQLLEN ind = cur_.bind.hasLen[c] ? *buf_.Ind(c, r) : 0;
    if (cur_.bind.hasLen[c] && ind == SQL_NULL_DATA) return std::nullopt;
    switch (t) {
    case SQL_C_SLONG: return std::to_string(*(SQLINTEGER*)p);
    case SQL_C_SBIGINT: return std::to_string(*(SQLBIGINT*)p);
    case SQL_C_UBIGINT: return std::to_string(*(SQLUBIGINT*)p);
    case SQL_C_DOUBLE: {
        char text[40];
        snprintf(text, sizeof text, "%.17g", *(double*)p);
        return Canonical(kFloat, text);
    }
    case SQL_C_TYPE_TIMESTAMP: return TimestampText(*(SQL_TIMESTAMP_STRUCT*)p);
    case SQL_C_TYPE_DATE: {
        const auto* d = (const SQL_DATE_STRUCT*)p;
        char text[16];
        snprintf(text, sizeof text, "%04d-%02u-%02u", d->year, d->month, d->day);
        return std::string(text);
    }
    case SQL_C_BINARY: return Hex(p, (size_t)ind);
    case SQL_C_WCHAR: {
        const size_t n = cur_.bind.hasLen[c] ? (size_t)ind / 2 : std::char_traits<char16_t>::length((const char16_t*)p);
        return Canonical((Col)c, KvtUtf8((const char16_t*)p, n));
    }
    default: {
        const size_t n = cur_.bind.hasLen[c] ? (size_t)ind : strlen((const char*)p);
        return Canonical((Col)c, std::string((const char*)p, n));
    }
    }
}

void Walker::Put(int c, int r, const Value& v, bool nts)
{
    nts = nts && c != kNul;   // a NUL inside goes by its length
    unsigned char* p = buf_.Cell(c, r);
    SQLLEN* ind = cur_.bind.hasLen[c] ? buf_.Ind(c, r) : nullptr;
    if (!v) {
        if (ind) *ind = SQL_NULL_DATA;
        return;
    }
    SQLLEN len = 0;
    switch (cur_.bind.ctype[c]) {
    case SQL_C_SLONG: *(SQLINTEGER*)p = (SQLINTEGER)std::stoll(*v); break;
    case SQL_C_SBIGINT: *(SQLBIGINT*)p = std::stoll(*v); break;
    case SQL_C_UBIGINT: *(SQLUBIGINT*)p = std::stoull(*v); break;
    case SQL_C_DOUBLE: *(double*)p = strtod(v->c_str(), nullptr); break;
    case SQL_C_TYPE_TIMESTAMP: *(SQL_TIMESTAMP_STRUCT*)p = TimestampOf(*v); break;
    case SQL_C_TYPE_DATE: {
        const SQL_TIMESTAMP_STRUCT t = TimestampOf(*v + " 00:00:00");
        *(SQL_DATE_STRUCT*)p = SQL_DATE_STRUCT{t.year, t.month, t.day};
        break;
    }
    case SQL_C_BINARY: {
        const std::string b = Unhex(*v);
        memcpy(p, b.data(), b.size());
        len = (SQLLEN)b.size();
        break;
    }
    case SQL_C_WCHAR: {
        const std::u16string w = KvtUtf16(*v);
        memcpy(p, w.data(), w.size() * 2);
        ((char16_t*)p)[w.size()] = 0;
        len = nts ? SQL_NTS : (SQLLEN)w.size() * 2;
        break;
    }
    default:
        memcpy(p, v->data(), v->size());
        p[v->size()] = 0;
        len = nts ? SQL_NTS : (SQLLEN)v->size();
        break;
    }
    if (ind) *ind = len;
}

std::string Walker::CheckRow(const char* what, int r, const std::vector<Row>& allowed, Row* shownOut)
{
    Row got;
    for (int c = 0; c < kCols; ++c)
        if (cur_.bind.bound[c]) got[c] = Get(c, r);
    for (const Row& a : allowed) {
        bool same = true;
        for (int c = 0; c < kCols && same; ++c)
            if (cur_.bind.bound[c]) same = got[c] == a[c];
        if (same) {
            *shownOut = a;
            return "";
        }
    }
    std::string want;
    for (const Row& a : allowed) want += (want.empty() ? "" : " or ") + ShowRow(a);
    std::string shown;
    for (int c = 0; c < kCols; ++c) shown += (c ? "," : "") + (cur_.bind.bound[c] ? Show(got[c]) : "-");
    Fail(std::string(what) + ":values", std::string(what) + " row " + std::to_string(r + 1) + " shows " + shown +
                                            ", the model has " + want);
    return "bad";
}

void Walker::CheckStatus(const char* what, int r, std::initializer_list<SQLUSMALLINT> allowed)
{
    for (SQLUSMALLINT a : allowed)
        if (statuses_[r] == a) return;
    std::string want;
    for (SQLUSMALLINT a : allowed) want += (want.empty() ? "" : "/") + std::to_string(a);
    Fail(std::string(what) + ":status", std::string(what) + " row " + std::to_string(r + 1) + " status " +
                                            std::to_string(statuses_[r]) + ", expected " + want + " (the call answered " +
                                            lastAnswer_ + ")");
}

void Walker::CheckTable(const char* after)
{
    if (failure_ || pendingOwn_) return;
    SQLHSTMT s = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, other_, &s))) return;
    const std::string sql = Select();
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    Table read;
    while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(s))) {
        Row r;
        for (int c = 0; c < kCols; ++c) {
            char text[256] = {};
            SQLLEN ind = 0;
            if (!Has(c)) continue;
            SQLGetData(s, pos_[c], SQL_C_CHAR, text, sizeof text, &ind);
            if (ind != SQL_NULL_DATA) r[c] = Canonical((Col)c, std::string(text, (size_t)ind));
        }
        read[std::stoi(*r[kId])] = r;
    }
    const std::string state = rc == SQL_NO_DATA ? "" : State(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (!state.empty()) {
        if (!LockRefusal(state)) Fail("table:read", std::string("the table not read after ") + after + ": " + state);
        return;
    }
    if (read == table) return;
    std::string diff;
    for (const auto& [id, row] : table) {
        auto it = read.find(id);
        if (it == read.end()) diff = "row " + std::to_string(id) + " missing, the model has " + ShowRow(row);
        else if (it->second != row) diff = "row " + ShowRow(it->second) + ", the model has " + ShowRow(row);
        if (!diff.empty()) break;
    }
    for (const auto& [id, row] : read)
        if (diff.empty() && !table.count(id)) diff = "row " + ShowRow(row) + " in the table, not in the model";
    Fail(std::string("table:") + after, std::string("after ") + after + ": " + diff);
}

// ---- opening and fetching ----------------------------------------------------------------
std::string Walker::Open(const Step& s)
{
    Rng r(s.a);
    static const SQLULEN kTypes[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC, SQL_CURSOR_STATIC,
                                     SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC};
    static const SQLULEN kConc[] = {SQL_CONCUR_READ_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_VALUES, SQL_CONCUR_VALUES,
                                    SQL_CONCUR_VALUES, SQL_CONCUR_ROWVER};
    CursorModel c;
    c.type = kTypes[r.Below(6)];
    c.askedConcurrency = kConc[r.Below(6)];
    c.rowset = r.Chance(50) ? 1 + r.Below(5) : 1 + r.Below(kMaxRowset);
    buf_.rowWise = r.Chance(50);
    c.bookmarks = c.type != SQL_CURSOR_FORWARD_ONLY && c.type != SQL_CURSOR_DYNAMIC && r.Chance(40);
    for (int col : cols_) {
        c.bind.bound[col] = col == kId || col == kInt || r.Chance(85);
        c.bind.hasLen[col] = (col != kId && col != kInt) || r.Chance(70);
        std::vector<SQLSMALLINT> types;
        switch (col) {
        case kId: types = {SQL_C_SLONG}; break;
        case kInt: types = {SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_CHAR}; break;
        case kBin: types = {SQL_C_BINARY, SQL_C_BINARY, SQL_C_CHAR}; break;
        case kTime: types = {SQL_C_TYPE_TIMESTAMP, SQL_C_CHAR}; break;
        case kDay: types = {SQL_C_TYPE_DATE, SQL_C_CHAR}; break;
        case kFloat: types = {SQL_C_DOUBLE, SQL_C_CHAR}; break;
        case kBig: types = {SQL_C_SBIGINT, SQL_C_CHAR}; break;
        case kUns: types = {SQL_C_UBIGINT, SQL_C_CHAR}; break;
        default: types = {SQL_C_CHAR}; break;
        }
        if (src_.wide && col != kId && col != kBin) types.push_back(SQL_C_WCHAR);
        c.bind.ctype[col] = types[(size_t)r.Below((int)types.size())];
        buf_.ctype[col] = c.bind.ctype[col];
    }
    // A NUL inside text is only told by a length.
    if (Has(kNul)) c.bind.hasLen[kNul] = true;
    // From the second edition on (drawn apart, so that the first edition's
    // draws stay): one keyset-driven cursor in two is mixed, its keyset
    // smaller than the result; one open in four selects from a key on.
    if (edition_) {
        Rng more(s.b);
        const int rows = (int)table.size();
        if (c.type == SQL_CURSOR_KEYSET_DRIVEN && more.Chance(50)) {
            c.keysetSize = 1 + more.Below(std::max(1, rows - 1));
            c.bookmarks = false;
        }
        lowKey_ = more.Chance(25) && rows ? 1 + more.Below(nextId_) : 0;
    }
    cur_ = c;
    opened_ = true;
    return Reexecute(s);
}

std::string Walker::Reexecute(const Step&)
{
    if (!opened_ || !stmt_) return "";
    CursorModel& c = cur_;
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_UNBIND);
    if (prepared_) {
        // A prepared statement's cursor attributes are fixed: a new handle.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = nullptr;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_))) {
            Fail("open", "no statement handle");
            return "";
        }
        prepared_ = false;
    }
    SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)c.type, 0);
    if (edition_) SQLSetStmtAttr(stmt_, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)(SQLULEN)c.keysetSize, 0);
    const SQLRETURN setConc = SQLSetStmtAttr(stmt_, SQL_ATTR_CONCURRENCY, (SQLPOINTER)c.askedConcurrency, 0);
    if (!SQL_SUCCEEDED(setConc)) Fail("open:attr", "concurrency refused: " + Answer(setConc, stmt_));
    SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)(SQLULEN)(c.bookmarks ? SQL_UB_VARIABLE : SQL_UB_OFF), 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)c.rowset, 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)(SQLULEN)(buf_.rowWise ? kRecord : SQL_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses_, 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0);
    if (c.bookmarks) SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, buf_.Cell(kMark, 0), 8, buf_.Ind(kMark, 0));
    std::string what;
    for (int col : cols_) {
        if (!c.bind.bound[col]) continue;
        const SQLSMALLINT t = c.bind.ctype[col];
        SQLBindCol(stmt_, pos_[col], t, buf_.Cell(col, 0), ElementSize(t),
                   c.bind.hasLen[col] ? buf_.Ind(col, 0) : nullptr);
        what += std::string(" ") + kColNames[col] + ":" + CTypeName(t) + (c.bind.hasLen[col] ? "" : "(no length)");
    }
    static const char* kTypeNames[] = {"forward-only", "keyset", "dynamic", "static"};
    static const char* kConcNames[] = {"", "read-only", "lock", "rowver", "values"};
    what = std::string("open ") + (Mixed() ? "mixed " + std::to_string(c.keysetSize) : kTypeNames[c.type]) + " " +
           kConcNames[c.askedConcurrency] + " rowset " + std::to_string(c.rowset) +
           (buf_.rowWise ? " row-wise" : " column-wise") + (c.bookmarks ? " bookmarks" : "") +
           (edition_ ? " from key " + std::to_string(lowKey_) : "") + what;
    if (edition_)
        SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &lowKey_, 0, nullptr);
    const std::string sql = Select(true);
    return Opened(what, SQLExecDirect(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS));
}

// The cursor's SELECT prepared once and executed again with a new value in
// the parameter's buffer (its cursor attributes stay).
std::string Walker::Requery(const Step& s)
{
    if (!opened_ || !stmt_ || !edition_) return "";
    SQLFreeStmt(stmt_, SQL_CLOSE);
    if (!prepared_) {
        const std::string sql = Select(true);
        const SQLRETURN rc = SQLPrepare(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) {
            Fail("prepare", "the prepare answered " + Answer(rc, stmt_));
            return "prepare";
        }
        prepared_ = true;
    }
    Rng r(s.a);
    lowKey_ = r.Chance(30) ? 0 : 1 + r.Below(nextId_);
    return Opened("execute again from key " + std::to_string(lowKey_), SQLExecute(stmt_));
}

// Checks the answer of an execution of the cursor's SELECT and takes the
// cursor it opened into the model.
std::string Walker::Opened(const std::string& what, SQLRETURN rc)
{
    CursorModel& c = cur_;
    if (!SQL_SUCCEEDED(rc)) {
        Fail("open", "the open answered " + Answer(rc, stmt_));
        return what;
    }
    // Read before the next call on the statement clears its records.
    const std::string answer = Answer(rc, stmt_);
    SQLULEN type = 0, conc = 0;
    SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
    SQLGetStmtAttr(stmt_, SQL_ATTR_CONCURRENCY, &conc, 0, nullptr);
    if (type != c.type)
        Fail("open:type", "cursor type " + std::to_string(type) + " instead of " + std::to_string(c.type) +
                              " (the open answered " + answer + ")");
    // Row versions are served as value comparison; a forward-only cursor may only read.
    const bool sameConc = conc == c.askedConcurrency ||
                          (c.askedConcurrency == SQL_CONCUR_ROWVER && conc == SQL_CONCUR_VALUES) ||
                          (c.type == SQL_CURSOR_FORWARD_ONLY && conc == SQL_CONCUR_READ_ONLY);
    if (!sameConc)
        Fail("open:concurrency", "concurrency " + std::to_string(conc) + " instead of " + std::to_string(c.askedConcurrency));
    c.concurrency = conc;
    c.open = true;
    if (manual_ && conc == SQL_CONCUR_LOCK) locksHeld_ = true;
    c.members = ResultKeys();
    c.copy.clear();
    for (int id : c.members) c.copy.push_back(table[id]);
    c.window.clear();
    c.windowAt = 0;
    c.windowFirst = c.windowLast = false;
    c.marks.clear();
    c.changedOnce = false;
    c.ownDeleted.assign(c.members.size(), false);
    c.start = kBefore;
    c.next = 0;
    c.rowsetIds.clear();
    c.buffersValid = false;
    c.reachedEnd = c.emptyEnd = c.undefinedPosition = false;
    c.lastKey = INT32_MIN;
    c.shown.clear();
    return what;
}

// Checks the rowset in the buffers: ids are the rows' keys, allowed each
// row's right answers (empty: the row must show as deleted), and makes it
// the rowset the model knows.
void Walker::TakeRowset(const std::vector<int>& ids, const std::vector<std::vector<Row>>& allowed,
                        const std::vector<int>& deleted, const char* what)
{
    CursorModel& c = cur_;
    if (fetched_ != ids.size())
        Fail(std::string(what) + ":count",
             std::to_string(fetched_) + " rows fetched, the model has " + std::to_string(ids.size()));
    c.rowsetIds = ids;
    c.knownDeleted.assign(ids.size(), false);
    c.conflicted.assign(ids.size(), false);
    c.reachedEnd = !ids.empty() && !table.empty() && ids.back() == table.rbegin()->first;
    if (!ids.empty()) c.lastKey = ids.back();
    c.ignored.assign(ids.size(), {});
    for (size_t i = 0; i < ids.size() && !failure_; ++i) {
        if (deleted[i]) {
            CheckStatus(what, (int)i, {SQL_ROW_DELETED});
            c.knownDeleted[i] = true;
            continue;
        }
        CheckStatus(what, (int)i, {SQL_ROW_SUCCESS, SQL_ROW_UPDATED});
        Row shown;
        if (CheckRow(what, (int)i, allowed[i], &shown).empty()) c.shown[ids[i]] = c.fetchedRow[ids[i]] = shown;
        c.written.erase(ids[i]);
        if (c.bookmarks && *buf_.Ind(kMark, (int)i) > 0)
            c.marks[ids[i]] = std::string((const char*)buf_.Cell(kMark, (int)i), (size_t)*buf_.Ind(kMark, (int)i));
    }
    for (int i = (int)ids.size(); i < c.rowset && !failure_; ++i) CheckStatus(what, i, {SQL_ROW_NOROW});
    c.buffersValid = !ids.empty();
}

std::string Walker::Fetch(const Step& s)
{
    if (!cur_.open) return "";
    CursorModel& c = cur_;
    Rng r(s.a);
    static const SQLSMALLINT kOrient[] = {SQL_FETCH_NEXT,  SQL_FETCH_NEXT,     SQL_FETCH_PRIOR,   SQL_FETCH_FIRST,
                                          SQL_FETCH_LAST,  SQL_FETCH_RELATIVE, SQL_FETCH_ABSOLUTE};
    static const char* kOrientNames[] = {"", "NEXT", "FIRST", "LAST", "PRIOR", "ABSOLUTE", "RELATIVE", "", "BOOKMARK"};
    SQLSMALLINT o = kOrient[r.Below(7)];
    long offset = r.Below(51) - 25;
    // From the second edition on, two fetches in five of a cursor with
    // bookmarks goes to a row's bookmark fetched before.
    Rng more(s.b);
    std::string mark;
    long markRow = 0;   // the bookmark's row, 1-based
    if (edition_ && c.bookmarks && !c.marks.empty() && more.Chance(40)) {
        auto it = c.marks.begin();
        std::advance(it, more.Below((int)c.marks.size()));
        mark = it->second;
        const size_t member = (size_t)(std::find(c.members.begin(), c.members.end(), it->first) - c.members.begin());
        o = SQL_FETCH_BOOKMARK;
        offset = more.Below(7) - 3;
        markRow = (long)member + 1;
        if (c.start == kBefore && markRow + offset > (long)c.members.size() && Steer(kPastEndFromBeforeStart))
            offset = 0;
        if (markRow + offset < 1 && Steer(kBookmarkBeforeStart)) offset = 0;
        SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, (SQLPOINTER)mark.data(), 0);
    }
    if (c.type == SQL_CURSOR_FORWARD_ONLY) o = SQL_FETCH_NEXT;
    // A mixed cursor has no row numbers: RELATIVE and ABSOLUTE become NEXT
    // (and before the third edition, LAST became FIRST and PRIOR NEXT).
    if (Mixed() && edition_ < 2) o = o == SQL_FETCH_FIRST || o == SQL_FETCH_LAST ? SQL_FETCH_FIRST : SQL_FETCH_NEXT;
    if (Mixed() && (o == SQL_FETCH_RELATIVE || o == SQL_FETCH_ABSOLUTE)) o = SQL_FETCH_NEXT;
    if (c.type == SQL_CURSOR_DYNAMIC && (o == SQL_FETCH_RELATIVE || o == SQL_FETCH_ABSOLUTE)) o = SQL_FETCH_NEXT;
    const bool relative = o == SQL_FETCH_NEXT || o == SQL_FETCH_PRIOR || o == SQL_FETCH_RELATIVE;
    if (c.undefinedPosition && relative && c.type != SQL_CURSOR_FORWARD_ONLY) o = SQL_FETCH_FIRST;
    if ((o == SQL_FETCH_RELATIVE || o == SQL_FETCH_ABSOLUTE) && c.start == kBefore && c.type != SQL_CURSOR_DYNAMIC &&
        offset > (long)c.members.size() && Steer(kPastEndFromBeforeStart))
        o = SQL_FETCH_NEXT;
    if (o == SQL_FETCH_NEXT && c.type == SQL_CURSOR_DYNAMIC && c.reachedEnd && Steer(kDynamicEndSticks))
        o = SQL_FETCH_FIRST;
    c.undefinedPosition = false;
    const bool fromEnd = o == SQL_FETCH_ABSOLUTE || (o == SQL_FETCH_RELATIVE && c.start == kAfter);
    if (fromEnd && offset < 0 && -offset > (long)c.members.size() && -offset <= c.rowset &&
        Steer(kAbsoluteBeforeFirstRow))
        offset = -1;
    const bool byMark = o == SQL_FETCH_BOOKMARK;
    const std::string what =
        std::string("fetch ") + kOrientNames[o] +
        (o == SQL_FETCH_RELATIVE || o == SQL_FETCH_ABSOLUTE || byMark ? " " + std::to_string(offset) : "") +
        (byMark ? " from the bookmark of row " + std::to_string(markRow) : "");
    for (auto& st : statuses_) st = 999;
    fetched_ = 999;
    const SQLRETURN rc = SQLFetchScroll(stmt_, o, offset);
    const std::string state = rc == SQL_SUCCESS || rc == SQL_NO_DATA ? "" : State(stmt_);
    lastAnswer_ = Answer(rc, stmt_);
    c.buffersValid = false;
    if (c.type == SQL_CURSOR_DYNAMIC) {
        return what + DynamicFetch(o, rc);
    }
    if (Mixed()) return what + MixedFetch(o, rc);
    Move m{kAfter, true, false};
    if (c.type == SQL_CURSOR_FORWARD_ONLY) {
        m = c.next < (int)c.members.size() ? Move{c.next + 1, false, false} : Move{kAfter, true, false};
    } else if (byMark) {
        // The rowset starts offset rows from the bookmark's row; before row 1
        // or past the last row there are none.
        const long to = markRow + offset;
        m = to < 1 ? Move{kBefore, true, false} : ScrollMove(SQL_FETCH_ABSOLUTE, to, c.start, (int)c.members.size(), c.rowset);
    } else {
        m = ScrollMove(o, offset, c.start, (int)c.members.size(), c.rowset);
    }
    const SQLRETURN want = m.noData ? SQL_NO_DATA : m.warn ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    if (rc != want || (m.warn && state != "01S06")) {
        Fail("fetch:answer", "answered " + Answer(rc, stmt_) + ", expected " + std::to_string(want) +
                                 (m.warn ? " 01S06" : "") + " (position " + std::to_string(c.start) + " of " +
                                 std::to_string(c.members.size()) + ")");
        return what;
    }
    c.start = m.start;
    if (m.noData) {
        c.rowsetIds.clear();
        if (c.type == SQL_CURSOR_FORWARD_ONLY) c.next = (int)c.members.size();
        return what + ": no data";
    }
    const int first = m.start - 1;
    const int n = std::min(c.rowset, (int)c.members.size() - first);
    if (c.type == SQL_CURSOR_FORWARD_ONLY) c.next = first + n;
    std::vector<int> ids, deleted;
    std::vector<std::vector<Row>> allowed;
    for (int i = 0; i < n; ++i) {
        const int m2 = first + i;
        const int id = c.members[(size_t)m2];
        ids.push_back(id);
        std::vector<Row> ok;
        bool gone = false;
        if (c.type == SQL_CURSOR_KEYSET_DRIVEN) {
            auto it = table.find(id);
            gone = it == table.end();
            if (!gone) ok.push_back(it->second);
        } else {
            gone = c.ownDeleted[(size_t)m2];
            ok.push_back(c.copy[(size_t)m2]);
        }
        deleted.push_back(gone);
        allowed.push_back(ok);
    }
    TakeRowset(ids, allowed, deleted, "fetch");
    return what + ": rows " + std::to_string(first + 1) + ".." + std::to_string(first + n);
}

std::string Walker::DynamicFetch(SQLSMALLINT o, SQLRETURN rc)
{
    CursorModel& c = cur_;
    const std::vector<int> keys = ResultKeys();
    const int rs = c.rowset;
    std::vector<int> ids;
    bool warnAllowed = false;
    auto firstOf = [&](size_t from) {
        for (size_t i = from; i < keys.size() && (int)ids.size() < rs; ++i) ids.push_back(keys[i]);
    };
    // FIRST or LAST on no rows leaves the cursor before or after them: ODBC
    // does not say which, so the NEXT that follows may answer either.
    const bool emptyEnd = c.emptyEnd;
    c.emptyEnd = false;
    // Once the driver has answered, the cursor stands where that answer put it.
    if (emptyEnd && (o == SQL_FETCH_NEXT || o == SQL_FETCH_PRIOR) && rc == SQL_NO_DATA) {
        c.start = o == SQL_FETCH_NEXT ? kAfter : kBefore;
        // A PRIOR from after the end is a LAST: on rows still none it too
        // leaves the cursor on either side.
        c.emptyEnd = o == SQL_FETCH_PRIOR && keys.empty();
        c.rowsetIds.clear();
        return ": no data";
    }
    // Rows from a NEXT mean the cursor was before the rows; from a PRIOR, after them.
    const bool before = (c.start == kBefore || (emptyEnd && o != SQL_FETCH_PRIOR)) && c.rowsetIds.empty();
    const bool after = (c.start == kAfter || (emptyEnd && o == SQL_FETCH_PRIOR)) && c.rowsetIds.empty();
    if (o == SQL_FETCH_FIRST || (o == SQL_FETCH_NEXT && before)) {
        firstOf(0);
    } else if (o == SQL_FETCH_LAST || (o == SQL_FETCH_PRIOR && after)) {
        // From after the end, fewer rows than a rowset give the first rowset with 01S06.
        warnAllowed = o == SQL_FETCH_PRIOR && keys.size() < (size_t)rs;
        firstOf(keys.size() > (size_t)rs ? keys.size() - (size_t)rs : 0);
    } else if (o == SQL_FETCH_NEXT && after) {
        // After the end, rows added since may come or not: ODBC leaves it open.
        if (rc == SQL_NO_DATA) return ": no data";
        firstOf((size_t)(std::upper_bound(keys.begin(), keys.end(), c.lastKey) - keys.begin()));
    } else if (o == SQL_FETCH_NEXT) {
        const int last = c.rowsetIds.back();
        firstOf((size_t)(std::upper_bound(keys.begin(), keys.end(), last) - keys.begin()));
    } else if (o == SQL_FETCH_PRIOR && !before) {
        const size_t lower = (size_t)(std::lower_bound(keys.begin(), keys.end(), c.rowsetIds.front()) - keys.begin());
        if (lower > 0 && lower < (size_t)rs) {
            warnAllowed = true;
            firstOf(0);
        } else if (lower > 0) {
            firstOf(lower - (size_t)rs);
        }
    }
    if (ids.empty()) {
        if (rc != SQL_NO_DATA) Fail("fetch:answer", "answered " + Answer(rc, stmt_) + ", expected no data");
        const bool toEnd = o == SQL_FETCH_NEXT || o == SQL_FETCH_LAST || o == SQL_FETCH_FIRST;
        c.start = toEnd ? kAfter : kBefore;
        c.emptyEnd = o == SQL_FETCH_FIRST || o == SQL_FETCH_LAST || keys.empty();
        c.rowsetIds.clear();
        return ": no data";
    }
    const std::string state = rc == SQL_SUCCESS ? "" : State(stmt_);
    if (!(rc == SQL_SUCCESS || (warnAllowed && rc == SQL_SUCCESS_WITH_INFO && state == "01S06"))) {
        Fail("fetch:answer", "answered " + Answer(rc, stmt_) + ", expected rows from key " + std::to_string(ids[0]));
        return "";
    }
    c.start = 1;
    std::vector<std::vector<Row>> allowed;
    for (int id : ids) allowed.push_back({table[id]});
    TakeRowset(ids, allowed, std::vector<int>(ids.size(), 0), "fetch");
    return ": keys " + std::to_string(ids.front()) + ".." + std::to_string(ids.back());
}

// A mixed cursor holds a keyset of keysetSize keys (at least a rowset): a
// rowset that lies in it (or reaches the result's end in it) is read by
// those keys, rows deleted since showing as deleted and rows added not
// showing; any other is read from a new keyset, which starts with the
// rowset's first row as the result now stands.
std::string Walker::MixedFetch(SQLSMALLINT o, SQLRETURN rc)
{
    CursorModel& c = cur_;
    const std::vector<int> keys = ResultKeys();
    const int r = c.rowset, size = std::max(c.keysetSize, r);
    const int held = (int)c.window.size();
    // A new keyset from the first key at or after `from` (after, when not inclusive).
    auto readFrom = [&](long from, bool inclusive, int skip) {
        auto it = inclusive ? std::lower_bound(keys.begin(), keys.end(), from)
                            : std::upper_bound(keys.begin(), keys.end(), from);
        it += std::min<long>(skip, keys.end() - it);
        std::vector<int> w(it, it + std::min<long>(size, keys.end() - it));
        return w;
    };
    std::vector<int> next;
    int at = 0;
    bool first = false, last = false, kept = false, backward = false;
    bool before = false;      // no rows: the cursor goes before the start
    bool warnAllowed = false;   // the first rowset in place of one that began before row 1 (01S06)
    if (o == SQL_FETCH_NEXT && c.start == kBefore) o = SQL_FETCH_FIRST;
    // From after the end a PRIOR is a LAST; a rowset of fewer rows than
    // the rowset size then began before row 1 (01S06).
    const bool fromAfter = o == SQL_FETCH_PRIOR && c.start == kAfter;
    if (fromAfter) o = SQL_FETCH_LAST;
    // After the end, rows added since may come or not: ODBC leaves it open.
    if (o == SQL_FETCH_NEXT && c.start == kAfter && rc == SQL_NO_DATA) {
        c.rowsetIds.clear();
        return ": no data";
    }
    if (o == SQL_FETCH_PRIOR) {
        // The rowset before this one: in the keyset held, or from a keyset
        // read back from the rowset's first row as the result now stands.
        const int s = c.windowAt - r;
        if (c.start == kBefore || !held) {
            before = true;
        } else if (s >= 0) {
            kept = true;
            at = s;
        } else if (c.windowFirst) {
            // Back past row 1: the first rowset, unless this one was it.
            before = c.windowAt == 0;
            kept = warnAllowed = !before;
        } else {
            const auto end = std::lower_bound(keys.begin(), keys.end(), c.window[(size_t)c.windowAt]);
            const long n = std::min<long>(size, end - keys.begin());
            if (n >= r) {
                next.assign(end - n, end);
                at = (int)n - r;
                first = n < size;
                backward = true;
            } else if (n == 0) {
                before = true;
            } else {
                next = readFrom(INT32_MIN, false, 0);
                first = warnAllowed = true;
            }
        }
        if (before) {
            if (rc != SQL_NO_DATA) Fail("fetch:answer", "answered " + Answer(rc, stmt_) + ", expected no data");
            c.start = kBefore;
            c.rowsetIds.clear();
            return ": no data";
        }
    } else if (o == SQL_FETCH_LAST) {
        if (held && c.windowLast) {
            kept = true;
            at = std::max(held - r, 0);
        } else {
            const long n = std::min<long>(size, (long)keys.size());
            next.assign(keys.end() - n, keys.end());
            at = std::max((int)n - r, 0);
            last = true;
            first = n < size;
        }
    } else if (o == SQL_FETCH_FIRST) {
        if (held && c.windowFirst) {
            kept = true;
        } else {
            next = readFrom(INT32_MIN, false, 0);
            first = true;
        }
    } else {
        const int s = c.windowAt + r;
        if (held && s < held && (s + r <= held || c.windowLast)) {
            kept = true;
            at = s;
        } else if (!held) {
            next = readFrom(INT32_MIN, false, 0);
            first = true;
        } else if (s < held) {
            next = readFrom(c.window[(size_t)s], true, 0);
        } else {
            // A rowset that reached its keyset's end goes on from the row after its last.
            next = readFrom(c.window.back(), false, 0);
        }
    }
    if (!kept && next.empty()) {
        if (rc != SQL_NO_DATA) Fail("fetch:answer", "answered " + Answer(rc, stmt_) + ", expected no data");
        c.start = kAfter;
        c.rowsetIds.clear();
        return ": no data";
    }
    if (!kept) {
        c.window = next;
        c.windowFirst = first;
        c.windowLast = last || (!backward && (int)next.size() < size);
    }
    c.windowAt = at;
    if (fromAfter && (int)c.window.size() - at < r) warnAllowed = true;
    if (rc != SQL_SUCCESS && !(warnAllowed && rc == SQL_SUCCESS_WITH_INFO && State(stmt_) == "01S06")) {
        Fail("fetch:answer", "answered " + Answer(rc, stmt_) + ", expected rows from key " +
                                 std::to_string(c.window[(size_t)at]));
        return "";
    }
    c.start = 1;
    std::vector<int> ids, deleted;
    std::vector<std::vector<Row>> allowed;
    for (int i = at; i < (int)c.window.size() && (int)ids.size() < r; ++i) {
        const int id = c.window[(size_t)i];
        auto it = table.find(id);
        ids.push_back(id);
        deleted.push_back(it == table.end());
        allowed.push_back(it == table.end() ? std::vector<Row>{} : std::vector<Row>{it->second});
    }
    TakeRowset(ids, allowed, deleted, "fetch");
    return std::string(kept ? ": in its keyset" : ": a new keyset") + ", keys " + std::to_string(ids.front()) +
           ".." + std::to_string(ids.back());
}

// ---- changes through the cursor ----------------------------------------------------------
std::string Walker::Change(const Step& s, SQLUSMALLINT op, bool bulk)
{
    if (!cur_.open) return "";
    CursorModel& c = cur_;
    const char* opName = op == SQL_UPDATE ? "update" : "delete";
    if (c.type == SQL_CURSOR_FORWARD_ONLY || c.concurrency == SQL_CONCUR_READ_ONLY) {
        if (bulk || !c.buffersValid) return "";
        const SQLRETURN rc = SQLSetPos(stmt_, 1, op, SQL_LOCK_NO_CHANGE);
        if (rc != SQL_ERROR) Fail(std::string(opName) + ":read-only", std::string(opName) +
                                      " of a read-only cursor answered " + Answer(rc, stmt_));
        return std::string(opName) + " on a read-only cursor";
    }
    if (!Changeable()) return "";
    if (bulk && (!c.bookmarks || Fetched() != c.rowset)) return "";
    Rng r(s.a);
    const int n = Fetched();
    const int row = bulk ? 0 : r.Chance(15) ? 0 : 1 + r.Below(n);
    std::vector<int> targets;
    for (int i = 0; i < n; ++i)
        if (row == 0 || i == row - 1) targets.push_back(i);
    for (int i : targets)
        if (c.conflicted[(size_t)i] && Steer(kConflictedRowRefused)) return "";
    // One whole-rowset SQLSetPos in four leaves rows out through the row
    // operation array (which SQLBulkOperations does not read).
    std::vector<SQLUSMALLINT> ops(kMaxRowset, SQL_ROW_PROCEED);
    const bool leaveOut = row == 0 && !bulk && s.b % 4 == 0;
    if (leaveOut) {
        Rng pick(s.b);
        std::vector<int> kept;
        for (int i : targets)
            if (pick.Chance(70)) kept.push_back(i);
            else ops[(size_t)i] = SQL_ROW_IGNORE;
        if (kept.empty() && Steer(kAllRowsLeftOut)) {
            kept.push_back(targets.front());
            ops[(size_t)targets.front()] = SQL_ROW_PROCEED;
        }
        targets = kept;
    }
    if (row == 0 && Steer(kDeletedRowInRowsetChange))
        for (int i = 0; i < n; ++i)
            if (c.knownDeleted[(size_t)i]) return "";
    if (Has(kUns) && Steer(kUnsignedMaxConflict)) {
        // Beyond the signed type of the same width.
        auto beyond = [&](const Value& v) { return v && std::stoull(*v) > (1ull << (unsBits_ - 1)) - 1; };
        bool conflict = false, beyondRange = false;
        for (int i = 0; i < n; ++i) {
            const int id = c.rowsetIds[(size_t)i];
            const auto now = table.find(id);
            const bool changed = now == table.end() || !c.shown.count(id) || now->second != c.shown[id];
            const bool target = std::find(targets.begin(), targets.end(), i) != targets.end();
            conflict = conflict || (target && changed && !c.knownDeleted[(size_t)i]);
            beyondRange = beyondRange || (c.shown.count(id) && beyond(c.shown[id][kUns])) ||
                    (now != table.end() && beyond(now->second[kUns]));
        }
        if (conflict && beyondRange) return "";
    }
    if (row == 0 && !bulk && c.type == SQL_CURSOR_STATIC && eng_.snapshots && Steer(kStaticCopyAfterRowsetUpdate))
        return "";
    // (Only a table with a large object meets it.)
    if (!c.changedOnce && Has(kLob) && !targets.empty() && !table.count(c.rowsetIds[(size_t)targets.front()]) &&
        Steer(kFirstRowGone))
        return "";
    c.changedOnce = true;
    std::string what = std::string(bulk ? "bulk " : "") + opName + " row " + std::to_string(row);
    // The values the application puts into the rows it changes.
    std::vector<Row> want(n);
    for (int i : targets) {
        const int id = c.rowsetIds[(size_t)i];
        Row next = c.shown.count(id) ? c.shown[id] : Row{};
        if (op == SQL_UPDATE && !c.knownDeleted[(size_t)i]) {
            for (int col = kInt; col < kCols; ++col) {
                if (!c.bind.bound[col]) continue;
                const bool settable = col != kBin || c.bind.ctype[col] == SQL_C_BINARY;
                if (settable && r.Chance(40)) {
                    Value v = Draw(col, r.Next(), next[col], r.Chance(50));
                    if (!c.bind.hasLen[col] && !v) v = "1";
                    // (From the second edition on, also back to a value the cursor wrote since.)
                    bool back = c.fetchedRow.count(id) && v == c.fetchedRow[id][col];
                    for (const Row& w : c.written[id]) back = back || (edition_ && v == w[col]);
                    if (Steer(kBackToFetchedValue) && back && next[col] != v) continue;
                    Put(col, i, v, r.Chance(30));
                    c.ignored[(size_t)i][(size_t)col] = false;
                    next[col] = v;
                    what += " r" + std::to_string(i + 1) + "." + kColNames[col] + "=" + Show(v);
                } else if (c.bind.hasLen[col] && r.Chance(30)) {
                    *buf_.Ind(col, i) = SQL_COLUMN_IGNORE;
                    c.ignored[(size_t)i][(size_t)col] = true;
                    what += " r" + std::to_string(i + 1) + "." + kColNames[col] + " ignored";
                } else if (c.ignored[(size_t)i][(size_t)col]) {
                    what += " r" + std::to_string(i + 1) + "." + kColNames[col] + " still ignored";
                }
            }
        }
        want[(size_t)i] = next;
    }
    for (auto& st : statuses_) st = 999;
    if (leaveOut) {
        for (int i = 0; i < n; ++i)
            if (ops[(size_t)i] == SQL_ROW_IGNORE) what += " r" + std::to_string(i + 1) + " left out";
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, ops.data(), 0);
    }
    const SQLRETURN rc = bulk ? SQLBulkOperations(stmt_, op == SQL_UPDATE ? SQL_UPDATE_BY_BOOKMARK : SQL_DELETE_BY_BOOKMARK)
                              : SQLSetPos(stmt_, (SQLSETPOSIROW)row, op, SQL_LOCK_NO_CHANGE);
    // The answer's records are read before the next call clears them.
    const std::string state = rc == SQL_SUCCESS ? "" : State(stmt_);
    lastAnswer_ = Answer(rc, stmt_);
    if (leaveOut) SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
    // A row the cursor knows deleted, asked for alone, is refused.
    if (row != 0 && c.knownDeleted[(size_t)row - 1]) {
        if (rc != SQL_ERROR || state != "HY109")
            Fail(std::string(opName) + ":deleted-row", "a row known deleted answered " + Answer(rc, stmt_));
        return what + " (a row known deleted)";
    }
    bool conflict = false;
    std::string expect;
    for (int i : targets) {
        const int id = c.rowsetIds[(size_t)i];
        auto it = table.find(id);
        const bool known = c.knownDeleted[(size_t)i];
        const bool changedUnder = it == table.end() || !c.shown.count(id) || it->second != c.shown[id];
        if (known) {
            conflict = true;
            CheckStatus(opName, i, {SQL_ROW_ERROR, SQL_ROW_DELETED});
            continue;
        }
        if (c.concurrency != SQL_CONCUR_LOCK && changedUnder) {
            conflict = true;
            c.conflicted[(size_t)i] = true;
            CheckStatus(opName, i, {SQL_ROW_ERROR});
            if (it != table.end() && c.shown.count(id))
                what += " [row " + std::to_string(i + 1) + " changed underneath: " + ShowRow(it->second) + "]";
            continue;
        }
        if (it == table.end()) {
            Fail(std::string(opName) + ":gone", "row " + std::to_string(id) + " is not in the model");
            continue;
        }
        CheckStatus(opName, i, {(SQLUSMALLINT)(op == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED)});
        if (failure_) continue;
        OwnChange();
        if (op == SQL_UPDATE) {
            Row next = it->second;
            for (int col = kInt; col < kCols; ++col)
                if (c.bind.bound[col] && !c.ignored[(size_t)i][(size_t)col]) next[col] = want[(size_t)i][col];
            it->second = next;
            c.shown[id] = next;
            c.written[id].push_back(next);
            if (c.type == SQL_CURSOR_STATIC)
                for (size_t m = 0; m < c.members.size(); ++m)
                    if (c.members[m] == id) c.copy[m] = next;
        } else {
            table.erase(it);
            c.knownDeleted[(size_t)i] = true;
            for (size_t m = 0; m < c.members.size(); ++m)
                if (c.members[m] == id) c.ownDeleted[m] = true;
        }
    }
    const SQLRETURN wantRc = conflict ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    const bool noRecord =
        rc == SQL_SUCCESS_WITH_INFO && (state.empty() || state == "00000") && Steer(kInfoWithoutRecord);
    if (!failure_ && (rc != wantRc || (conflict && state != "01001" && !noRecord)))
        Fail(std::string(opName) + ":answer", "answered " + Answer(rc, stmt_) + ", expected " +
                                                  (conflict ? "01001 (a conflict)" : "SQL_SUCCESS"));
    // After SQLBulkOperations the cursor's position is undefined until an absolute fetch.
    if (bulk) {
        c.buffersValid = false;
        c.undefinedPosition = true;
    }
    CheckTable(opName);
    return what;
}

std::string Walker::Refresh(const Step& s)
{
    if (!cur_.open || !cur_.buffersValid || cur_.type == SQL_CURSOR_FORWARD_ONLY) return "";
    CursorModel& c = cur_;
    Rng r(s.a);
    const int n = Fetched();
    int row = r.Chance(20) ? 0 : 1 + r.Below(n);
    if (Steer(kRefreshClass) && c.type == SQL_CURSOR_STATIC) return "";
    if (Steer(kRefreshClass)) row = 0;
    for (int i = 0; i < n; ++i)
        if ((row == 0 || i == row - 1) && c.conflicted[(size_t)i] && Steer(kConflictedRowRefused)) return "";
    const std::string what = "refresh row " + std::to_string(row);
    for (auto& st : statuses_) st = 999;
    const SQLRETURN rc = SQLSetPos(stmt_, (SQLSETPOSIROW)row, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
    lastAnswer_ = Answer(rc, stmt_);
    if (row != 0 && c.knownDeleted[(size_t)row - 1]) {
        if (rc != SQL_ERROR || State(stmt_) != "HY109")
            Fail("refresh:deleted-row", "a row known deleted answered " + Answer(rc, stmt_));
        return what + " (a row known deleted)";
    }
    if (!SQL_SUCCEEDED(rc)) {
        Fail("refresh:answer", "answered " + Answer(rc, stmt_));
        return what;
    }
    for (int i = 0; i < n && !failure_; ++i) {
        if (row != 0 && i != row - 1) continue;
        const int id = c.rowsetIds[(size_t)i];
        auto it = table.find(id);
        if (c.knownDeleted[(size_t)i]) {
            CheckStatus("refresh", i, {SQL_ROW_DELETED});
            continue;
        }
        // A static cursor that changes rows reads them again as they are
        // now (a row gone shows deleted from then on); a read-only copy
        // shows what it holds.
        std::vector<Row> ok;
        const bool copyOnly = c.type == SQL_CURSOR_STATIC && c.concurrency == SQL_CONCUR_READ_ONLY;
        const size_t member = (size_t)(std::find(c.members.begin(), c.members.end(), id) - c.members.begin());
        if (copyOnly) ok.push_back(c.copy[member]);
        else if (it != table.end()) ok.push_back(it->second);
        if (ok.empty()) {
            CheckStatus("refresh", i, {SQL_ROW_DELETED});
            c.knownDeleted[(size_t)i] = true;
            if (c.type == SQL_CURSOR_STATIC) c.ownDeleted[member] = true;
            continue;
        }
        CheckStatus("refresh", i, {SQL_ROW_SUCCESS, SQL_ROW_UPDATED});
        if (failure_) continue;
        Row shown;
        if (CheckRow("refresh", i, ok, &shown).empty()) {
            c.shown[id] = c.fetchedRow[id] = shown;
            c.written.erase(id);
            c.conflicted[(size_t)i] = false;
            c.ignored[(size_t)i] = {};
            // A copy that changes rows took what the refresh read.
            if (c.type == SQL_CURSOR_STATIC) c.copy[member] = shown;
        }
    }
    return what;
}

// SQL_POSITION, then SQLGetData of a column left unbound, in small parts.
std::string Walker::Position(const Step& s)
{
    if (!cur_.open || !cur_.buffersValid) return "";
    CursorModel& c = cur_;
    Rng r(s.a);
    const int n = Fetched();
    const int row = 1 + r.Below(n);
    if (c.conflicted[(size_t)row - 1] && Steer(kConflictedRowRefused)) return "";
    if (c.type == SQL_CURSOR_FORWARD_ONLY && c.rowset > 1 && Steer(kForwardOnlyPosition)) return "";
    if (c.knownDeleted[(size_t)row - 1] && Steer(kGetDataOnDeletedRow)) return "";
    std::vector<int> unbound;
    for (int col = kInt; col < kCols; ++col)
        if (!c.bind.bound[col] && Has(col)) unbound.push_back(col);
    // One time in eight a lock is asked for with the position: the cursor
    // layer takes no row locks of its own (HYC00).
    if (s.b % 8 == 0 && c.type != SQL_CURSOR_FORWARD_ONLY) {
        const SQLUSMALLINT lock = s.b % 16 ? SQL_LOCK_EXCLUSIVE : SQL_LOCK_UNLOCK;
        const SQLRETURN locked = SQLSetPos(stmt_, (SQLSETPOSIROW)row, SQL_POSITION, lock);
        if (locked != SQL_ERROR || State(stmt_) != "HYC00")
            Fail("lock:answer", "a position with a lock answered " + Answer(locked, stmt_));
        return "position row " + std::to_string(row) + (lock == SQL_LOCK_EXCLUSIVE ? " locking it" : " unlocking it");
    }
    SQLRETURN rc = SQLSetPos(stmt_, (SQLSETPOSIROW)row, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    std::string what = "position row " + std::to_string(row);
    if (rc != SQL_SUCCESS) {
        Fail("position:answer", "answered " + Answer(rc, stmt_));
        return what;
    }
    if (unbound.empty()) return what;
    const int col = unbound[(size_t)r.Below((int)unbound.size())];
    const SQLSMALLINT t = col == kBin ? SQL_C_BINARY : src_.wide && r.Chance(50) ? SQL_C_WCHAR : SQL_C_CHAR;
    // Text and binary come in small parts; a number or a timestamp too long
    // for its buffer is refused (22003), so those get room for the whole.
    const bool parts = col == kText || col == kExact || col == kBin || col == kNul || col == kLob;
    const SQLLEN room = !parts ? 62 : t == SQL_C_WCHAR ? 4 + 2 * r.Below(4) : 2 + r.Below(8);
    what += std::string(", get ") + kColNames[col] + " as " + CTypeName(t) + " in parts of " + std::to_string(room);
    std::string bytes;
    bool null = false;
    for (int part = 0; part < 1000; ++part) {
        unsigned char b[64] = {};
        SQLLEN ind = 0;
        rc = SQLGetData(stmt_, pos_[col], t, b, room, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) break;
        if (ind == SQL_NULL_DATA) {
            null = true;
            rc = SQL_SUCCESS;
            break;
        }
        const SQLLEN term = t == SQL_C_BINARY ? 0 : t == SQL_C_WCHAR ? 2 : 1;
        SQLLEN got = rc == SQL_SUCCESS_WITH_INFO ? room - term : ind;
        if (t == SQL_C_WCHAR) got -= got % 2;
        bytes.append((const char*)b, (size_t)got);
        if (rc == SQL_SUCCESS) break;
    }
    if (c.knownDeleted[(size_t)row - 1]) {
        if (rc != SQL_ERROR || State(stmt_) != "HY109")
            Fail("getdata:deleted-row", "SQLGetData on a row known deleted answered " + Answer(rc, stmt_));
        return what + " (a row known deleted)";
    }
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        Fail("getdata:answer", "answered " + Answer(rc, stmt_));
        return what;
    }
    Value got;
    if (!null)
        got = Canonical((Col)col, t == SQL_C_BINARY ? Hex((const unsigned char*)bytes.data(), bytes.size())
                                  : t == SQL_C_WCHAR ? KvtUtf8((const char16_t*)bytes.data(), bytes.size() / 2)
                                                     : bytes);
    const int id = c.rowsetIds[(size_t)row - 1];
    const Value want = c.shown.count(id) ? c.shown[id][col] : Value{};
    // A keyset-driven or dynamic cursor may read a column it did not bind
    // from the data source when asked: the row as it is now is an answer too.
    const bool sensitive = c.type == SQL_CURSOR_KEYSET_DRIVEN || c.type == SQL_CURSOR_DYNAMIC;
    const auto now = table.find(id);
    if (sensitive && now != table.end() && got == now->second[col]) return what;
    if (got != want)
        Fail("getdata:value", std::string("SQLGetData of ") + kColNames[col] + " gave " + Show(got) +
                                  ", the row was shown with " + Show(want));
    return what;
}

std::string Walker::Add(const Step& s)
{
    if (!Changeable() || !cur_.bind.bound[kInt]) return "";
    CursorModel& c = cur_;
    Rng r(s.a);
    const bool bulk = c.type != SQL_CURSOR_DYNAMIC && !Mixed() && r.Chance(50);
    const int n = Fetched();
    const int row = bulk ? 0 : 1 + r.Below(n);
    std::string what = bulk ? "bulk add" : "add from row " + std::to_string(row);
    std::vector<Row> rows;
    for (int i = 0; i < (bulk ? c.rowset : 1); ++i) {
        const int at = bulk ? i : row - 1;
        Row nr;
        nr[kId] = std::to_string(nextId_++);
        for (int col = 0; col < kCols; ++col) {
            if (!c.bind.bound[col]) continue;
            if (col != kId) {
                const bool settable = col != kBin || c.bind.ctype[col] == SQL_C_BINARY;
                nr[col] = settable ? Draw(col, r.Next()) : std::nullopt;
                if (!c.bind.hasLen[col] && !nr[col]) nr[col] = "7";
            }
            Put(col, at, nr[col], r.Chance(30));
        }
        rows.push_back(nr);
        what += " " + ShowRow(nr);
    }
    for (auto& st : statuses_) st = 999;
    const SQLRETURN rc = bulk ? SQLBulkOperations(stmt_, SQL_ADD) : SQLSetPos(stmt_, (SQLSETPOSIROW)row, SQL_ADD, SQL_LOCK_NO_CHANGE);
    c.buffersValid = false;
    c.undefinedPosition = c.undefinedPosition || bulk;
    if (rc != SQL_SUCCESS) {
        Fail("add:answer", "answered " + Answer(rc, stmt_));
        return what;
    }
    OwnChange();
    for (const Row& nr : rows) table[std::stoi(*nr[kId])] = nr;
    CheckTable("add");
    return what;
}

// ---- another connection ------------------------------------------------------------------
// A row of the table for another connection's change: one of the rowset's
// (percent of the time) or any; 0 when the rowset's row drawn is gone.
int Walker::PickRow(Rng& r, int percent)
{
    if (cur_.buffersValid && !cur_.rowsetIds.empty() && r.Chance(percent)) {
        const int id = cur_.rowsetIds[(size_t)r.Below((int)cur_.rowsetIds.size())];
        return table.count(id) ? id : 0;
    }
    auto it = table.begin();
    std::advance(it, r.Below((int)table.size()));
    return it->first;
}

std::string Walker::OtherUpdate(const Step& s)
{
    if (!OtherWritesAllowed() || table.empty()) return "";
    Rng r(s.a);
    const int id = PickRow(r, 70);
    if (!id) return "";
    Row& row = table[id];
    std::vector<std::pair<Col, Value>> params;
    std::string sets, what = "other connection updates " + std::to_string(id);
    std::set<int> cols;
    const int count = 1 + r.Below(2);
    for (int k = 0; k < count; ++k) cols.insert(cols_[(size_t)(1 + r.Below((int)cols_.size() - 1))]);
    for (int col : cols) {
        const bool blind = (col == kText || col == kExact) && r.Chance(70);
        Value v = Draw(col, r.Next(), row[col], blind);
        if (col == kInt && !v) v = "0";
        if ((col == kText || col == kExact) && (eng_.snapshots ? Steer(kNocaseChange) : Steer(kBlindTextChange)) &&
            v && row[col] && BlindSame(*v, *row[col]))
            return "";
        sets += std::string(sets.empty() ? "" : ", ") + kColNames[col] + " = ?";
        params.push_back({(Col)col, v});
        what += " " + std::string(kColNames[col]) + "=" + Show(v);
    }
    params.push_back({kId, std::to_string(id)});
    std::string state;
    const SQLRETURN rc = OtherRun("UPDATE " + tableName_ + " SET " + sets + " WHERE id = ?", params, &state);
    if (!SQL_SUCCEEDED(rc)) {
        if (!LockRefusal(state)) Fail("other:update", "answered " + state);
        return what + " (refused: " + state.substr(0, 5) + ")";
    }
    for (const auto& [col, v] : params)
        if (col != kId) row[col] = v;
    CheckTable("other-update");
    return what;
}

std::string Walker::OtherDelete(const Step& s)
{
    if (!OtherWritesAllowed() || table.empty()) return "";
    Rng r(s.a);
    const int id = PickRow(r, 60);
    if (!id) return "";
    std::string state;
    const std::string what = "other connection deletes " + std::to_string(id);
    if (!SQL_SUCCEEDED(OtherRun("DELETE FROM " + tableName_ + " WHERE id = ?", {{kId, std::to_string(id)}}, &state))) {
        if (!LockRefusal(state)) Fail("other:delete", "answered " + state);
        return what + " (refused)";
    }
    table.erase(id);
    CheckTable("other-delete");
    return what;
}

std::string Walker::OtherInsert(const Step& s)
{
    if (!OtherWritesAllowed()) return "";
    Rng r(s.a);
    Row nr;
    nr[kId] = std::to_string(nextId_++);
    for (int c : cols_)
        if (c != kId) nr[c] = Draw(c, r.Next());
    std::vector<std::pair<Col, Value>> params;
    for (int c : cols_) params.push_back({(Col)c, nr[c]});
    std::string state;
    const std::string what = "other connection inserts " + ShowRow(nr);
    if (!SQL_SUCCEEDED(OtherRun(Insert(), params, &state))) {
        if (!LockRefusal(state)) Fail("other:insert", "answered " + state);
        return what + " (refused)";
    }
    table[std::stoi(*nr[kId])] = nr;
    CheckTable("other-insert");
    return what;
}

// ---- transactions and closing ------------------------------------------------------------
std::string Walker::EndTran(SQLSMALLINT op)
{
    if (!manual_) return "";
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, op);
    const char* name = op == SQL_COMMIT ? "commit" : "rollback";
    if (rc != SQL_SUCCESS) Fail(std::string(name) + ":answer", std::string(name) + " answered " +
                                                                  KvtDiagState(SQL_HANDLE_DBC, dbc_));
    // Whatever the cursor's fate at the end of a transaction, the walk opens a
    // new one; where the source deletes prepared statements then (SQL_CB_DELETE),
    // the next execution prepares again.
    SQLUSMALLINT behavior = SQL_CB_PRESERVE;
    SQLGetInfo(dbc_, op == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR, &behavior,
               sizeof behavior, nullptr);
    if (behavior == SQL_CB_DELETE) prepared_ = false;
    SQLFreeStmt(stmt_, SQL_CLOSE);
    cur_.open = false;
    cur_.buffersValid = false;
    if (op == SQL_ROLLBACK && pendingOwn_) table = committed_;
    pendingOwn_ = locksHeld_ = false;
    CheckTable(name);
    return name;
}

std::string Walker::Close(const Step&)
{
    if (!cur_.open) return "";
    const SQLRETURN rc = SQLCloseCursor(stmt_);
    if (rc != SQL_SUCCESS) Fail("close:answer", "answered " + Answer(rc, stmt_));
    cur_.open = false;
    cur_.buffersValid = false;
    return "close";
}

// ---- running walks -----------------------------------------------------------------------
std::string Join(const std::vector<int>& v)
{
    std::string out;
    for (int i : v) out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
}

std::vector<int> ParseSteps(const std::string& text)
{
    std::vector<int> out;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');)
        if (!item.empty()) out.push_back(std::stoi(item));
    return out;
}

std::optional<Failure> RunOnce(const WalkSource& src, uint64_t seed, const std::vector<int>* only, bool avoid,
                               std::vector<std::string>* log = nullptr, int take = -1, int edition = kEdition)
{
    Walker w(src, seed, avoid, take, edition);
    auto f = w.Run(only);
    if (log) *log = w.log;
    return f;
}

// Drops steps while the walk still fails the same way (a delta-debugging
// pass over ever smaller chunks), within a time budget.
std::vector<int> Shorten(const WalkSource& src, uint64_t seed, bool avoid, const Failure& f, int seconds)
{
    std::vector<int> keep;
    for (int i = 0; i < kStepsPerWalk; ++i) keep.push_back(i);
    // Steps after the failing one never ran.
    const size_t at = f.text.find("step ");
    if (at == 0) keep.resize((size_t)std::stoi(f.text.substr(5)) + 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (size_t chunk = keep.size() / 2; chunk >= 1; chunk /= 2) {
        for (size_t from = 0; from < keep.size() && std::chrono::steady_clock::now() < end;) {
            std::vector<int> trial(keep.begin(), keep.begin() + (long)from);
            trial.insert(trial.end(), keep.begin() + (long)std::min(keep.size(), from + chunk), keep.end());
            const auto again = RunOnce(src, seed, &trial, avoid);
            if (again && again->sig == f.sig) keep = trial;
            else from += chunk;
        }
        if (chunk == 1) break;
    }
    return keep;
}

// Reports a failing walk: its seed, the shortened steps and what they did.
std::string Report(const WalkSource& src, uint64_t seed, bool avoid, const Failure& f, int shortenSeconds)
{
    std::ostringstream out;
    out << "walk " << src.name << " seed " << seed << " failed: " << f.text << "\n";
    const std::vector<int> keep = Shorten(src, seed, avoid, f, shortenSeconds);
    std::vector<std::string> log;
    const auto again = RunOnce(src, seed, &keep, avoid, &log);
    out << "shortened to " << keep.size() << " steps (KVT_WALK_SEED=" << seed << " KVT_WALK_STEPS=" << Join(keep)
        << "), which fail with: " << (again ? again->text : "(no failure on this run)") << "\n";
    for (const std::string& line : log) out << "  " << line << "\n";
    return out.str();
}

class Walk : public ::testing::TestWithParam<WalkSource> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        if (kEngines[GetParam().engine].conn(GetParam().lib).empty())
            GTEST_SKIP() << "no " << kEngines[GetParam().engine].name << " server";
    }
};

// Walks from a seed that changes from run to run (or KVT_WALK_SEED) for
// KVT_WALK_SECONDS; each seed is one walk of kStepsPerWalk steps.
TEST_P(Walk, Random)
{
    const std::string seconds = KvtEnv("KVT_WALK_SECONDS");
    const std::string given = KvtEnv("KVT_WALK_SEED");
    const auto budget = std::chrono::seconds(seconds.empty() ? 30 : std::stoi(seconds));
    if (!given.empty()) {
        const uint64_t seed = std::stoull(given);
        const std::string steps = KvtEnv("KVT_WALK_STEPS");
        const std::vector<int> only = ParseSteps(steps);
        std::vector<std::string> log;
        const auto f = RunOnce(GetParam(), seed, steps.empty() ? nullptr : &only, true, &log);
        for (const std::string& line : log) std::cout << "  " << line << "\n";
        if (f) ADD_FAILURE() << "walk " << GetParam().name << " seed " << seed << " failed: " << f->text;
        return;
    }
    const uint64_t base = (uint64_t)std::chrono::system_clock::now().time_since_epoch().count() % 1000000000ull;
    std::cout << "[ walk     ] " << GetParam().name << " seeds from " << base << " for " << budget.count() << " s\n";
    const auto end = std::chrono::steady_clock::now() + budget;
    int walks = 0;
    // KVT_WALK_GO_ON=1 goes on after a failure, reporting each kind of failure once.
    const bool goOn = KvtEnv("KVT_WALK_GO_ON") == "1";
    std::set<std::string> seen;
    for (uint64_t seed = base; std::chrono::steady_clock::now() < end; ++seed, ++walks) {
        const auto f = RunOnce(GetParam(), seed, nullptr, true);
        if (f && seen.insert(f->sig).second) ADD_FAILURE() << Report(GetParam(), seed, true, *f, 60);
        if (f && !goOn) break;
    }
    std::cout << "[ walk     ] " << GetParam().name << ": " << walks << " walks\n";
}

// Seeds the walk found faults with, kept as fixed cases: each must run
// clean once its fault is mended. A case listed in tests/expected_failures.txt
// (Walk.KnownSeeds/<source>/<seed>) is reported, not failed, while its mend
// is on another branch.
struct KnownSeed {
    const char* source;
    uint64_t seed;
    const char* steps;   // the shortened sequence
    const char* fault;   // its class in kKnownFaults (any other name: a fault of the model itself)
    bool steered;        // found by a walk that stepped around the other known classes
    int edition = 0;     // the walk's edition it was found with
};
const KnownSeed kKnownSeeds[] = {
    {"MY_single", 220139799, "37,41,42,44", "refresh", false},
    {"PG_wide", 217874199, "10,13,14,16,45,49,51,53", "refresh", false},
    {"H2_wide", 916353545, "3,19,21,25,26,27", "refresh", false},
    {"PG_wide", 217874243, "2,32,33,34,48,52,53,59", "refresh", false},
    {"H2_single", 131332872, "48,51,53,54,57", "refresh", true},
    {"H2_single", 498607046, "16,25,32,33,38,39,40,43", "refresh", true},
    {"MY_wide", 794930146, "27,46,51,52,53,59", "refresh", true},
    {"PG_single", 454337821, "11,36,43,45,49,52", "refresh", true},
    {"H2_wide", 568853722, "18,30,31,32,33", "blind-text-change", true},
    {"H2_single", 310703309, "30,35,36,37,38,45,46,47", "blind-text-change", true},
    {"MY_single", 978045779, "15,20,24,25", "blind-text-change", true},
    {"MY_single", 884604375, "25,36,38", "first-change-decides", false},
    {"MY_wide", 919111059, "4,5,6,10,11", "first-change-decides", false},
    {"PG_single", 928798119, "56,57,58,59", "getdata-on-deleted-row", false},
    {"H2_wide", 916353564, "16,22,25,28", "getdata-on-deleted-row", false},
    {"H2_single", 218883462, "33,34,36,38,48", "back-to-fetched-value", false},
    {"PG_wide", 217874154, "35,44,47,49,50,51", "back-to-fetched-value", false},
    {"PG_wide", 217874170, "40,45,48,50,54", "dynamic-end-sticks", false},
    {"H2_wide", 568853551, "5,10,12,17,18,19", "dynamic-end-sticks", false},
    {"PG_wide", 217874299, "18,19,20,29,38,39,42", "conflicted-row-refused", false},
    {"H2_wide", 916354498, "49,51,52,53,57", "conflicted-row-refused", false},
    {"PG_wide", 692844968, "4,5,6,11,20,21,22,23,24,26", "info-without-record", false},
    {"MY_wide", 919111030, "7,14,18", "past-end-from-before-start", false},
    {"H2_wide", 568851391, "26,30,34", "past-end-from-before-start", false},
    {"MY_single", 122365190, "56,59", "absolute-before-first-row", true},
    {"MY_single", 321182783, "48,49,55,56", "absolute-before-first-row", true},
    {"H2_wide", 568852439, "32,48,50,55,56,57", "forward-only-position", false},
    {"MY_wide", 539351442, "6,8,43,44,53,54", "forward-only-position", false},
    {"H2_single", 830431531, "23,24,38,40,44,45", "forward-only-position", true},
    {"MY_single", 978045531, "54,57,59", "all-rows-left-out", true},
    {"MY_wide", 976578312, "46,47,59", "all-rows-left-out", true},
    {"MY_single", 802625929, "46,48,55,58", "info-without-record", false},
    {"H2_single", 498607949, "56,57,58,59", "info-without-record", true},
    {"Derby_single", 576972068, "23,25,31,36,37,38,41,49,53,56,57,59", "deleted-row-in-rowset-change", true},
    {"MY_single", 402635629, "2,5,44,54,56,57", "deleted-row-in-rowset-change", true},
    {"H2_single", 490758, "2,3,32,34,47,53,54,56,57", "deleted-row-in-rowset-change", true},
    {"H2_single", 558459415, "9,10,18,22,31,34,39,43,47", "deleted-row-in-rowset-change", true},
    {"H2_wide", 568306260, "34,39,46,47,50,51,55,56", "deleted-row-in-rowset-change", true},
    {"Derby_single", 344435506, "4,13,17,19,20", "first-row-gone", true, 1},
    {"PG_single", 470796037, "46,55,57,59", "bookmark-before-start", true, 1},
    {"MY_wide", 470579203, "38,50,54,57", "bookmark-before-start", true, 1},
    {"MY_single", 902729317, "39,40,44,50,51,52", "unsigned-max-conflict", true, 1},
    {"MY_single", 707001652, "40,41,51,52,53,54", "unsigned-max-conflict", true, 1},
    {"MY_single", 45966681, "31,32,34,35,36,39,40,41,42", "unsigned-max-conflict", true, 1},
    {"H2_wide", 399396789, "40,53,54,55,56,58", "back-to-fetched-value", true, 1},
    {"MY_wide", 887762957, "45,49,51,56,58", "unsigned-max-conflict", true, 1},
    {"SQLite_wide", 921813839, "55,56,57,59", "nocase-change", true, 1},
    {"SQLite_single", 860220094, "20,21,22,23", "static-copy-after-rowset-update", true, 1},
    {"PG_single", 486940181, "8,24,26,27,28,29", "blind-float-change", true, 1},
    {"H2_wide", 618052778, "5,13,20,22,23,24,25", "model:prior-on-no-rows", false, 1},
    {"PG_single", 621599453, "2,9,10,11,22,24,27,29,30,31", "model:prior-on-no-rows", false, 1},
    {"PG_single", 621603384, "3,35,36,45,48,52,54,55,58,59", "deleted-row-at-exec", false, 1},
    {"H2_wide", 676047035, "6,41,46,48,49,50", "model:mixed-prior-from-after", false, 2},
    {"MY_wide", 678912871, "37,38,41,45,50,51", "model:mixed-prior-from-after", false, 2},
    {"H2_wide", 12345, "7", "time-after-null", false, 3},
    {"SQLite_single", 622232130, "14,55,56,58", "object-class-amount", false, 1},
    {"SQLite_wide", 713271971, "20,21,29,30,31,32,40", "object-class-amount", false, 1},
    {"SQLite_wide", 737751988, "9,43,47,49,51", "object-class-amount", false, 1},
    {"SQLite_wide", 737752145, "16,27,45,46,52,54,55", "object-class-amount", false, 1},
    {"SQLite_wide", 191097054, "9,13,14,25,37,41,42", "object-class-amount", false, 1},
    {"SQLite_wide", 713275487, "1,3,7,13,15,16,28,29,30,31", "narrow-catalog-integer", false, 1},
    {"SQLite_wide", 199016711, "0,5,31,34,35,37,43", "narrow-catalog-integer", false, 1},
};

TEST_P(Walk, KnownSeeds)
{
    for (const KnownSeed& k : kKnownSeeds) {
        if (std::string(k.source) != GetParam().name) continue;
        const std::vector<int> only = ParseSteps(k.steps);
        std::vector<std::string> log;
        int take = -1;
        for (int i = 0; i < kKnownCount; ++i)
            if (std::string(kKnownFaults[i].name) == k.fault) take = i;
        const auto f = RunOnce(GetParam(), k.seed, &only, k.steered, &log, take, k.edition);
        const std::string cell = std::string("Walk.KnownSeeds/") + GetParam().name + "/" + std::to_string(k.seed);
        std::cout << "[ seed     ] " << cell << " (" << k.fault << "): " << (f ? "fails: " + f->text : "runs clean") << "\n";
        if (!f) continue;
        std::string steps;
        for (const std::string& line : log) steps += "  " + line + "\n";
        const std::string listed = KvtExpectedFailure(cell);
        if (!listed.empty()) std::cout << "[ expected ] " << cell << " (" << listed << "): " << f->text << "\n";
        else ADD_FAILURE() << cell << " (" << k.fault << "): " << f->text << "\n" << steps;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Walk, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<WalkSource>& i) { return std::string(i.param.name); });

}  // namespace
