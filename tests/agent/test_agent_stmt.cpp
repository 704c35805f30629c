// Agent statements against H2: column descriptions of every H2 type, fetching
// blocks in every value kind, prepare/execute/more results, max rows, the
// read-only refusal, and the answers to calls out of order or on bad handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_stmt_fixture.h"
#include "drv_jdbc/agent_block.h"
#include "drv_jdbc/agent_connect.h"
#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stmt.h"
#include "util/colattr.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// A block that frees itself.
struct Block {
    // The block owns its buffers and frees them when it goes out of scope, so each test's fetched
    // blocks need no explicit cleanup.
    ColBufSet set{};
    ~Block() { ColBufSetFree(&set); }
    const ColBuf& col(int i) const { return set.cols[i]; }
    const uint8_t* cell(int c, int r) const { return ColBufCell(&set.cols[c], (size_t)r); }
    // One indicator per row: COLBUF_IND_NULL or COLBUF_IND_VALUE.
    int16_t ind(int c, int r) const { return set.cols[c].indicators[r]; }
    // Text of a cell: terminated, or after its length where the kind has one.
    std::string text(int c, int r) const
    {
        // Every kind except VK_VARCHAR4 is read as NUL-terminated text. A VK_VARCHAR4 cell starts
        // with a 4-byte length, and that many bytes follow.
        if (set.cols[c].kind != VK_VARCHAR4) return (const char*)cell(c, r);
        uint32_t n = 0;
        memcpy(&n, cell(c, r), sizeof n);
        return std::string((const char*)cell(c, r) + 4, n);
    }
    template <typename T>
    T get(int c, int r, size_t off = 0) const
    {
        // Copied with memcpy because a field at an offset inside a cell need not be aligned for T.
        T v;
        memcpy(&v, cell(c, r) + off, sizeof v);
        return v;
    }
    // Long kinds keep a pointer and a length in the cell rather than the data itself.
    ColBufLongCell longCell(int c, int r) const { return ColBufGetLong(cell(c, r)); }
};

// Frees the n descriptions on destruction; a call given a null array pointer leaves d null.
struct Descs {
    uint16_t n = 0;
    ColDesc* d = nullptr;
    ~Descs() { ColDescsFree(d, n); }
};

class AgentStmt : public AgentStmtFixture {
protected:
    void SetUp() override
    {
        // The fixture's server must already be open. Each test gets a fresh connection to the
        // "stmt" database.
        ASSERT_NE(0u, server.handle);
        conn = Connect("stmt", 0);
        ASSERT_NE(0u, conn);
    }
    // A connection to the named in-memory H2 database (kept for the life of the VM).
    AgentHandle Connect(const char* db, intptr_t readOnly)
    {
        // The in-memory database outlives each test, so the tests that share it each create tables
        // and sequences under different names.
        const std::string url = std::string("jdbc:h2:mem:") + db + ";DB_CLOSE_DELAY=-1";
        return Open("org.h2.Driver", url.c_str(), "sa", readOnly);
    }
    // Prepares and executes sql, then fetches everything in blocks of n rows.
    std::vector<int32_t> BlockSizes(AgentHandle s, uint16_t n)
    {
        // Only fetches: the caller has already prepared and executed s. The result holds each
        // block's row count up to and including the first 0, over at most 100 fetches.
        std::vector<int32_t> sizes;
        for (int i = 0; i < 100; ++i) {
            Block b;
            EXPECT_EQ(ST_OK, agentFetch(s, n, &b.set)) << Errors(s);
            sizes.push_back(b.set.rowCount);
            if (b.set.rowCount == 0) break;
        }
        return sizes;
    }
};

// ---- column descriptions ----------------------------------------------------------

struct TypeCase {
    // Columns whose sqlType and valueKind are both -1 have neither checked; digits of -1 is not
    // checked either.
    const char* column;     // upper-case column name
    const char* ddl;
    int32_t sqlType;
    int32_t valueKind;
    int32_t columnSize;     // -1: not checked
    int16_t digits;
};

const TypeCase kTypeCases[] = {
    {"C_BOOL", "BOOLEAN", -7, VK_BIT, -1, 0},
    {"C_TINY", "TINYINT", -6, VK_SHORT, -1, 0},
    {"C_SMALL", "SMALLINT", 5, VK_SHORT, -1, 0},
    {"C_INT", "INTEGER", 4, VK_LONG, -1, 0},
    {"C_BIG", "BIGINT", -5, VK_CHAR_NTS, -1, 0},
    {"C_NUM", "NUMERIC(10,2)", 2, VK_CHAR_NTS, 10, 2},
    {"C_DEC", "DECIMAL(20,5)", 3, VK_CHAR_NTS, 20, 5},
    {"C_REAL", "REAL", 7, VK_FLOAT, -1, 0},
    {"C_DBL", "DOUBLE PRECISION", 8, VK_DOUBLE, -1, 0},
    {"C_CHAR", "CHAR(5)", 1, VK_VARCHAR4, 5, 0},
    {"C_VCHAR", "VARCHAR(20)", 12, VK_VARCHAR4, 20, 0},
    {"C_HUGE", "VARCHAR(100000)", -1, VK_VARCHAR_PTR, 100000, 0},   // long, with its own size
    {"C_CLOB", "CLOB", -1, VK_VARCHAR_PTR, 2147483643, 0},
    {"C_BIN", "BINARY(4)", -2, VK_BINARY, 4, 0},
    {"C_VBIN", "VARBINARY(8)", -3, VK_VARBINARY4, 8, 0},
    {"C_BLOB", "BLOB", -4, VK_VARBINARY_PTR, 2147483643, 0},
    {"C_DATE", "DATE", 9, VK_DATE, 10, 0},
    {"C_TIME", "TIME", 10, VK_TIMESTAMP, 8, 0},     // a time and its fraction in a timestamp cell
    {"C_TIME3", "TIME(3)", 10, VK_TIMESTAMP, 12, 3},
    {"C_TS", "TIMESTAMP(0)", 11, VK_TIMESTAMP, 19, 0},
    {"C_TS3", "TIMESTAMP(3)", 11, VK_TIMESTAMP, 23, 3},
    {"C_UUID", "UUID", -2, VK_BINARY, 16, 0},   // its 16 bytes, not half its text's 36 characters
    {"C_TSTZ", "TIMESTAMP WITH TIME ZONE", 11, VK_CHAR_NTS, -1, -1},   // a timestamp read as text, offset kept
    {"C_ARR", "INTEGER ARRAY[3]", -1, VK_VARCHAR_PTR, 2147483643, -1},
    {"C_JSON", "JSON", -1, -1, -1, -1},
    {"C_ENUM", "ENUM('a','bb')", -1, -1, -1, -1},
    {"C_IVL", "INTERVAL DAY", -1, -1, -1, -1},
};

std::string AllTypesDdl()
{
    std::string ddl = "CREATE TABLE all_types (";
    for (size_t i = 0; i < sizeof kTypeCases / sizeof kTypeCases[0]; ++i)
        ddl += std::string(i ? ", " : "") + kTypeCases[i].column + " " + kTypeCases[i].ddl;
    return ddl + ", C_NN INTEGER NOT NULL)";
}

TEST_F(AgentStmt, EveryH2TypeIsDescribedWithItsKindSizeAndDigits)
{
    // Prepare alone must describe the table, before any execute.
    Run(AllTypesDdl().c_str());
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT * FROM all_types")) << Errors(s);
    Descs d;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &d.n, &d.d));
    const size_t n = sizeof kTypeCases / sizeof kTypeCases[0];
    ASSERT_EQ(n + 1, d.n);
    for (size_t i = 0; i < n; ++i) {
        const TypeCase& c = kTypeCases[i];
        SCOPED_TRACE(c.column);
        EXPECT_STREQ(c.column, d.d[i].name);
        ASSERT_NE(nullptr, d.d[i].label);
        EXPECT_STREQ(c.column, d.d[i].label);
        // The JSON, ENUM and INTERVAL cases only run the checks common to every column.
        if (c.sqlType != -1 || c.valueKind != -1) {
            EXPECT_EQ(c.sqlType, d.d[i].sqlType);
            EXPECT_EQ(c.valueKind, d.d[i].valueKind);
        }
        if (c.columnSize >= 0) {
            EXPECT_EQ(c.columnSize, d.d[i].columnSize);
        }
        if (c.digits >= 0) {
            EXPECT_EQ(c.digits, d.d[i].decimalDigits);
        }
        // Every table column is nullable (flag value 1); only C_NN, checked after the loop, is 0.
        EXPECT_EQ(1, d.d[i].flags & COLDESC_NULLABILITY_MASK) << "nullable";
        // Every kind the describe hands out is one the fetch can read.
        EXPECT_GE(ValueKindWidth((uint32_t)d.d[i].valueKind, d.d[i].octetLength), 1);
    }
    EXPECT_EQ(0, d.d[n].flags & COLDESC_NULLABILITY_MASK) << "NOT NULL column";
    EXPECT_EQ(nullptr, d.d[0].catalogName);
    // The whole table is fetched without a failure in any value kind.
    Run("INSERT INTO all_types (C_NN) VALUES (1)");
    AgentHandle q = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(q, "SELECT * FROM all_types"));
    ASSERT_EQ(ST_OK, agentExecute(q));
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(q, 10, &b.set)) << Errors(q);
    ASSERT_EQ(1, b.set.rowCount);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(COLBUF_IND_NULL, b.ind((int)i, 0)) << kTypeCases[i].column;
    EXPECT_EQ(1, b.get<int32_t>((int)n, 0));
}

TEST_F(AgentStmt, DateTypesFollowTheApplicationsOdbcVersion)
{
    // With odbcVersion 3, DATE, TIME and TIMESTAMP are 91, 92 and 93, where the type table above
    // expects 9, 10 and 11 on the fixture's connection. The reported type follows too.
    agentConnFromHandle(conn)->odbcVersion = 3;
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT DATE '2001-02-03' D, TIME '10:11:12' T, TIMESTAMP '2001-02-03 10:11:12' TS"));
    Descs d;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &d.n, &d.d));
    ASSERT_EQ(3, d.n);
    EXPECT_EQ(91, d.d[0].sqlType);
    EXPECT_EQ(92, d.d[1].sqlType);
    EXPECT_EQ(93, d.d[2].sqlType);
    EXPECT_EQ(91, d.d[0].reportedType);
}

TEST_F(AgentStmt, LongLabelIsCutForTheNameAndKeptWholeAsLabel)
{
    // 30 two-byte characters: 60 bytes, more than the 40-byte name holds.
    std::string label;
    // 30 two-byte characters make 60 bytes. A cut at 40 bytes lands between characters because
    // each one is two bytes, and the label keeps all 60.
    for (int i = 0; i < 30; ++i) label += "\xC3\xA9";
    AgentHandle s = Stmt();
    std::string sql = "SELECT 1 AS \"" + label + "\"";
    ASSERT_EQ(ST_OK, agentPrepare(s, sql.c_str())) << Errors(s);
    Descs d;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &d.n, &d.d));
    ASSERT_EQ(1, d.n);
    EXPECT_EQ(label, d.d[0].label);
    EXPECT_EQ(label.substr(0, 40), d.d[0].name) << "cut between characters";
}

TEST_F(AgentStmt, WideConnectionDescribesAndFetchesUtf16)
{
    // In wide mode, text columns turn into their wide types (-9, -10, -8) and cells hold UTF-16.
    agentConnFromHandle(conn)->wideMode = 1;
    AgentHandle s = Stmt();
    // U+00E9, U+20AC and U+1F600 (a surrogate pair in UTF-16).
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT CAST('e\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80' AS VARCHAR(10)) V, "
                                     "CAST('x' AS CLOB) L, CAST('ab' AS CHAR(2)) C"))
        << Errors(s);
    ASSERT_EQ(ST_OK, agentExecute(s));
    Descs d;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &d.n, &d.d));
    ASSERT_EQ(3, d.n);
    EXPECT_EQ(-9, d.d[0].sqlType);
    EXPECT_EQ(VK_WVARCHAR4, d.d[0].valueKind);
    EXPECT_EQ(-10, d.d[1].sqlType);
    EXPECT_EQ(VK_WVARCHAR_PTR, d.d[1].valueKind);
    EXPECT_EQ(-8, d.d[2].sqlType);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &b.set)) << Errors(s);
    ASSERT_EQ(1, b.set.rowCount);
    const char16_t want[] = {u'e', 0xE9, 0x20AC, 0xD83D, 0xDE00};
    char16_t got[5];
    // Four characters take five UTF-16 units, because the last one is a surrogate pair.
    EXPECT_EQ(5u, b.get<uint32_t>(0, 0)) << "the length prefix, in UTF-16 units";
    memcpy(got, b.cell(0, 0) + 4, sizeof got);
    EXPECT_EQ(0, memcmp(want, got, sizeof want));
    ColBufLongCell lc = b.longCell(1, 0);
    // A long cell's length counts UTF-16 units here: one for "x".
    ASSERT_EQ(1u, lc.length);
    EXPECT_EQ(u'x', ((const char16_t*)lc.ptr)[0]);
}

// ---- the size rules, case by case ---------------------------------------------------

struct SizeCase {
    const char* name;
    // in and ctx are brace-initialized by position, and fields not listed are zero. The expected
    // values follow in the order sqlType, columnSize, displaySize, valueKind, octetLength.
    JdbcColumnInfo in;
    DescribeContext ctx;
    int32_t sqlType, columnSize, displaySize, valueKind, octetLength;
};

class SizeRules : public ::testing::TestWithParam<SizeCase> {};

// agentDescribeColumn works on one column's JDBC facts and the connection context alone, so the
// rules are checked without a VM or a database.
TEST_P(SizeRules, GiveSizeDisplayKindAndOctets)
{
    const SizeCase& c = GetParam();
    ColDesc d{};
    agentDescribeColumn(&d, c.in, c.ctx);
    EXPECT_EQ(c.sqlType, d.sqlType);
    EXPECT_EQ(c.columnSize, d.columnSize);
    EXPECT_EQ(c.displaySize, d.displaySize);
    EXPECT_EQ(c.valueKind, d.valueKind);
    EXPECT_EQ(c.octetLength, d.octetLength);
}

// Octet lengths in these cases follow fixed sizes. Narrow text slots take 4 bytes a character plus
// 1, so 8000 gives 32001 and 100 gives 401. Wide slots take 2 a character plus 1, so 8001 gives
// 16003. A VARBINARY of 8001 bytes plus its 4-byte length prefix gives 8005. Date and time cells
// take 16 bytes. Kinds read by pointer give 0, and unbounded sizes are 2147483643, or 1073741821
// for wide text.
const SizeCase kSizeCases[] = {
    {"VarcharWithoutSizesTakesTheNullCharSize", {12, 0, 0, 0, 1, 0, 1}, {0, 2, 0, 0, 254, 0}, 12, 254, 254, 20, 1017},
    // Longer than 8000 characters or bytes: described long with its own
    // size; in a row slot up to 60000, by pointer beyond.
    {"VarcharOfPrecision100000IsLongFetchedByPointer", {12, 100000, 0, 100000, 1, 0, 1}, {}, -1, 100000, 100000, 15,
     0},
    {"WideVarcharOverTheLimitIsALongUtf16Cell", {12, 70000, 0, 70000, 1, 0, 1}, {1}, -10, 70000, 70000, 26, 0},
    {"VarcharOf8000IsBounded", {12, 8000, 0, 8000, 1, 0, 1}, {}, 12, 8000, 8000, 20, 32001},
    {"VarcharOf8001IsLongInARowSlot", {12, 8001, 0, 8001, 1, 0, 1}, {}, -1, 8001, 8001, 20, 32005},
    {"WideVarcharOf8001IsLong", {12, 8001, 0, 8001, 1, 0, 1}, {1}, -10, 8001, 8001, 27, 16003},
    {"VarbinaryOf8001IsLong", {-3, 8001, 0, 16002, 1, 0, 1}, {}, -4, 8001, 16002, 23, 8005},
    {"NegativePrecisionWithoutFixIsLong", {12, -5, 0, 30, 1, 0, 1}, {}, -1, 2147483643, 2147483643, 15, 0},
    {"VarcharWithoutPrecisionIsLongNotItsDisplaySize", {12, 0, 0, 20, 1, 0, 1}, {}, -1, 2147483643, 2147483643, 15,
     0},
    {"WideCharWithoutPrecisionIsLong", {1, 0, 0, 20, 1, 0, 1}, {1}, -10, 1073741821, 1073741821, 26, 0},
    {"NegativePrecisionWithFixIsMadePositive", {12, -50, 0, 30, 1, 0, 1}, {0, 2, 0, 1}, 12, 50, 50, 20, 201},
    {"NumericOfPrecision10HasDisplay12", {2, 10, 2, 0, 1, 0, 1}, {}, 2, 10, 12, 17, 26},
    // A number without a precision admits 38 digits, or as many as its display size tells.
    {"NumericWithoutPrecisionHasRoomForUntoldDigits", {2, 0, 0, 12, 1, 0, 1}, {}, 2, 38, 40, 17, 54},
    {"NumericWithoutPrecisionOfAWideDisplayUsesDisplayLessTwo", {2, 0, 0, 131089, 1, 0, 1}, {}, 2, 131087, 131089, 17,
     131103},
    // A column the driver reads as java.util.UUID is its 36 characters.
    {"UuidObjectIsItsText", {1111, 0, 0, 2147483647, 1, 0, 1, 0, 0, 1}, {}, 12, 36, 36, 20, 145},
    {"NumericWithoutAnySizeIsLongText", {2, 0, 0, 0, 1, 0, 1}, {}, -1, 2147483643, 2147483643, 15, 0},
    {"NumericWithAnUnboundDisplayIsLongText", {2, 0, 0, 2147483647, 1, 0, 1}, {}, -1, 2147483643, 2147483643, 15, 0},
    {"BigintWithAnUnboundDisplayHas19Digits", {-5, 0, 0, 2147483647, 1, 0, 1}, {}, -5, 19, 20, 17, 20},
    {"UnsignedTinyintIsSmallint", {-6, 3, 0, 3, 1, 0, 1, 1}, {}, 5, 3, 6, 4, 2},
    {"UnsignedIntegerIsBigint", {4, 10, 0, 10, 1, 0, 1, 1}, {}, -5, 10, 12, 17, 12},
    {"UnsignedBigintStaysBigint", {-5, 20, 0, 20, 1, 0, 1, 1}, {}, -5, 20, 22, 17, 22},
    {"BigintWithJetIsDecimal", {-5, 19, 0, 20, 1, 0, 1}, {0, 2, 1}, 3, 19, 21, 17, 21},
    {"TimestampScale3HasSize23", {93, 23, 3, 23, 1, 0, 1}, {0, 3}, 93, 23, 23, 13, 16},
    {"TimestampScale0HasSize19", {93, 19, 0, 19, 1, 0, 1}, {0, 2}, 11, 19, 19, 13, 16},
    // A binary column is as long as its precision, whatever width the data
    // source prints it in (a UUID's precision 16 and display size 36).
    {"BinaryIsItsPrecisionNotHalfItsDisplay", {-2, 4, 0, 16, 1, 0, 1}, {}, -2, 4, 8, 14, 4},
    {"UuidIsItsSixteenBytes", {-2, 16, 0, 36, 1, 0, 1}, {}, -2, 16, 32, 14, 16},
    // A length the driver does not know (-1: MariaDB's GEOMETRY) is long data.
    {"VarbinaryWithoutALengthIsLong", {-3, -1, 0, -1, 1, 0, 1}, {}, -4, 2147483643, 2147483643, 16, 0},
    {"BinaryOfPrecisionZeroIsLong", {-2, 0, 0, 20, 1, 0, 1}, {}, -4, 2147483643, 2147483643, 16, 0},
    {"BinaryWithProductFlagTakesTheDisplaySize", {-3, 4, 0, 16, 1, 0, 1}, {0, 2, 0, 0, 0, 1}, -3, 16, 32, 23, 20},
    // Single-byte text slots hold four UTF-8 bytes a character, wide ones two
    // UTF-16 units; text carries its length (a NUL inside is part of it).
    {"OtherWithPrecisionIsVarchar", {1111, 100, 0, 100, 1, 0, 1}, {}, 12, 100, 100, 20, 401},
    {"WideVarcharSlotHoldsPairs", {12, 10, 0, 10, 1, 0, 1}, {1}, -9, 10, 10, 27, 21},
    {"OtherWithoutPrecisionIsLongvarchar", {1111, 0, 0, 0, 1, 0, 1}, {}, -1, 2147483643, 2147483643, 15, 0},
    {"ArrayIsLongText", {2003, 0, 0, 0, 1, 0, 1}, {}, -1, 2147483643, 2147483643, 15, 0},
    {"JavaObjectOfHugePrecisionIsLongText", {2000, 2147483647, 0, 0, 1, 0, 1}, {}, -1, 2147483643, 2147483643, 15,
     0},
    {"ZonedTimestampIsATimestampReadAsTextWithRoomForTheOffset", {2014, 25, 0, 25, 1, 0, 1}, {}, 11, 19, 19, 17, 161},
    {"ZonedTimeIsItsTextInAWideConnection", {2013, 0, 0, 0, 1, 0, 1}, {1}, -9, 17, 17, 17, 161},
    {"ZonedTimeIsSizedForItsFractionAndOffset", {2013, 21, 6, 21, 1, 0, 1}, {0, 3}, 12, 24, 24, 17, 161},
    {"TimeKeepsItsFractionInATimestampCell", {92, 12, 3, 12, 1, 0, 1}, {0, 3}, 92, 12, 12, 13, 16},
    {"BitOfFourBitsIsItsText", {-7, 4, 0, 4, 1, 0, 1}, {}, 12, 4, 4, 20, 17},
    {"WideBitVaryingIsItsText", {-7, 8, 0, 8, 1, 0, 1}, {1}, -9, 8, 8, 27, 17},
    {"BitOfOneBitIsABoolean", {-7, 1, 0, 1, 1, 0, 1}, {}, -7, 1, 3, 2, 1},
    {"BooleanIsABoolean", {16, 1, 0, 5, 1, 0, 1}, {}, -7, 1, 3, 2, 1},
    {"VendorTypeWithPrecisionIsVarchar", {-101, 30, 0, 30, 1, 0, 1}, {}, 12, 30, 30, 20, 121},
    {"VendorTypeWithoutPrecisionIsLongText", {-102, 0, 0, 0, 1, 0, 1}, {}, -1, 2147483643, 2147483643, 15, 0},
};

// Each case's name becomes its test's name, so the names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, SizeRules, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A column's description made a parameter's: sizes a client can allocate a
// row of bound values for.
TEST(ParamSizeRules, LongTypesTellNoSizeAndNumbersAtMost38Digits)
{
    struct Case {
        const char* name;
        int32_t sqlType, size;
        int16_t digits;
        int32_t wantSize;
        int16_t wantDigits;
    } cases[] = {
        {"unbounded text", -1, 2147483643, 0, 0, 0},
        {"unbounded wide text", -10, 1073741821, 0, 0, 0},
        {"unbounded bytes", -4, 2147483643, 0, 0, 0},
        {"text longer than a row holds", -1, 16777215, 0, 0, 0},
        {"bounded text keeps its size", 12, 36, 0, 36, 0},
        {"a numeric of untold precision", 2, 131087, 18, 38, 18},
        {"a declared numeric keeps its sizes", 3, 10, 3, 10, 3},
        {"an integer keeps its size", 4, 10, 0, 10, 0},
    };
    // Long types, including long text with a known size of 16777215, give size 0 and digits 0. A
    // numeric wider than 38 is cut to 38 and keeps its digits, and every other case is unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColDesc d{};
        d.sqlType = c.sqlType;
        d.columnSize = c.size;
        d.decimalDigits = c.digits;
        agentDescribeAsParam(&d);
        EXPECT_EQ(c.wantSize, d.columnSize);
        EXPECT_EQ(c.wantDigits, d.decimalDigits);
    }
}

// ---- fetch --------------------------------------------------------------------------

// Dates, times and timestamps whose printed forms vary: years beyond 9999,
// fractions of every length, midnight. Each comes back field by field exactly.
TEST_F(AgentStmt, DateAndTimeFieldsOfEveryPrintedForm)
{
    // f holds year, month, day, hour, minute and second.
    struct Case {
        const char* literal;
        int16_t f[6];
        int32_t nanos;
    };
    const Case cases[] = {
        {"TIMESTAMP '2001-02-03 04:05:06'", {2001, 2, 3, 4, 5, 6}, 0},
        {"TIMESTAMP '2001-02-03 04:05:06.5'", {2001, 2, 3, 4, 5, 6}, 500000000},
        {"TIMESTAMP '2001-02-03 04:05:06.000000001'", {2001, 2, 3, 4, 5, 6}, 1},
        {"TIMESTAMP '2001-02-03 04:05:06.123456789'", {2001, 2, 3, 4, 5, 6}, 123456789},
        {"TIMESTAMP '1900-01-01 00:00:00'", {1900, 1, 1, 0, 0, 0}, 0},
        {"TIMESTAMP '9999-12-31 23:59:59.999999999'", {9999, 12, 31, 23, 59, 59}, 999999999},
        {"TIMESTAMP '12345-06-07 08:09:10.25'", {12345, 6, 7, 8, 9, 10}, 250000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        AgentHandle s = Stmt();
        // TIME(9): the time keeps its fraction, in a timestamp cell whose date fields are 0.
        const std::string sql = std::string("SELECT ") + c.literal + ", CAST(" + c.literal + " AS DATE), CAST(" +
                                c.literal + " AS TIME(9))";
        ASSERT_EQ(ST_OK, agentPrepare(s, sql.c_str())) << Errors(s);
        ASSERT_EQ(ST_OK, agentExecute(s));
        Block b;
        ASSERT_EQ(ST_OK, agentFetch(s, 10, &b.set)) << Errors(s);
        ASSERT_EQ(1, b.set.rowCount);
        // A timestamp cell holds six int16 fields at offsets 0 to 10 and an int32 of nanoseconds
        // at 12. A year of 12345 still fits the int16.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(c.f[k], b.get<int16_t>(0, 0, 2 * (size_t)k)) << "timestamp field " << k;
        EXPECT_EQ(c.nanos, b.get<int32_t>(0, 0, 12));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.f[k], b.get<int16_t>(1, 0, 2 * (size_t)k)) << "date field " << k;
        // The TIME column uses a timestamp cell whose date fields are zero.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(0, b.get<int16_t>(2, 0, 2 * (size_t)k)) << "time's date field " << k;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.f[3 + k], b.get<int16_t>(2, 0, 6 + 2 * (size_t)k)) << "time field " << k;
        EXPECT_EQ(c.nanos, b.get<int32_t>(2, 0, 12)) << "time's fraction";
        // Freed on each pass so that every case starts from a new statement.
        agentFreeStmt(s);
    }
}

TEST_F(AgentStmt, FetchStoresEveryValueKindAndNulls)
{
    // 16 columns. The row with id 2 sets only id, so it checks a NULL in every other kind.
    Run("CREATE TABLE v (b BOOLEAN, t TINYINT, s SMALLINT, i INTEGER, g BIGINT, n NUMERIC(10,2), r REAL, "
        "d DOUBLE PRECISION, c VARCHAR(10), bi BINARY(3), vb VARBINARY(8), dt DATE, tm TIME, ts TIMESTAMP(9), "
        "bl BLOB, id INTEGER)");
    Run("INSERT INTO v VALUES (TRUE, -7, -300, 123456, 9007199254740993, -12345678.90, 1.5, 2.25, 'h\xC3\xA9llo', "
        "X'010203', X'0A0B', DATE '2001-02-03', TIME '10:11:12', TIMESTAMP '2001-02-03 04:05:06.5', X'DEADBEEF', 1)");
    Run("INSERT INTO v (id) VALUES (2)");
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT * FROM v ORDER BY id"));
    ASSERT_EQ(ST_OK, agentExecute(s));
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 10, &b.set)) << Errors(s);
    // Ten rows are asked for, but the BLOB column limits each block to one row, so the NULL row
    // comes in the second fetch.
    ASSERT_EQ(1, b.set.rowCount) << "a BLOB column: one row per block";
    // BOOLEAN is one byte holding 1 for TRUE.
    EXPECT_EQ(1, b.get<uint8_t>(0, 0));
    EXPECT_EQ(-7, b.get<int16_t>(1, 0));
    EXPECT_EQ(-300, b.get<int16_t>(2, 0));
    EXPECT_EQ(123456, b.get<int32_t>(3, 0));
    // BIGINT is described as text (VK_CHAR_NTS), so a value beyond a double's exact integer range
    // is not rounded.
    EXPECT_EQ("9007199254740993", b.text(4, 0)) << "BIGINT as text keeps every digit";
    EXPECT_EQ("-12345678.90", b.text(5, 0));
    EXPECT_EQ(1.5f, b.get<float>(6, 0));
    EXPECT_EQ(2.25, b.get<double>(7, 0));
    EXPECT_EQ("h\xC3\xA9llo", b.text(8, 0));
    EXPECT_EQ(0, memcmp("\x01\x02\x03", b.cell(9, 0), 3));
    EXPECT_EQ(2u, b.get<uint32_t>(10, 0)) << "length prefix of VARBINARY";
    EXPECT_EQ(0, memcmp("\x0A\x0B", b.cell(10, 0) + 4, 2));
    // A date cell holds the year at offset 0, the month at 2 and the day at 4.
    EXPECT_EQ(2001, b.get<int16_t>(11, 0));
    EXPECT_EQ(2, b.get<uint16_t>(11, 0, 2));
    EXPECT_EQ(3, b.get<uint16_t>(11, 0, 4));
    // TIME uses the timestamp layout: hour at 6, second at 10.
    EXPECT_EQ(10, b.get<uint16_t>(12, 0, 6));
    EXPECT_EQ(12, b.get<uint16_t>(12, 0, 10));
    EXPECT_EQ(2001, b.get<int16_t>(13, 0));
    EXPECT_EQ(6, b.get<uint16_t>(13, 0, 10));
    EXPECT_EQ(500000000u, b.get<uint32_t>(13, 0, 12));
    ColBufLongCell blob = b.longCell(14, 0);
    ASSERT_EQ(4u, blob.length);
    EXPECT_EQ(0, memcmp("\xDE\xAD\xBE\xEF", blob.ptr, 4));
    // All 16 columns of the first row hold values.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(COLBUF_IND_VALUE, b.ind(c, 0)) << c;

    Block n;
    ASSERT_EQ(ST_OK, agentFetch(s, 10, &n.set)) << Errors(s);
    ASSERT_EQ(1, n.set.rowCount);
    // Columns 0 to 14 are NULL; column 15 is id.
    for (int c = 0; c < 15; ++c) EXPECT_EQ(COLBUF_IND_NULL, n.ind(c, 0)) << c;
    EXPECT_EQ(nullptr, n.longCell(14, 0).ptr) << "a NULL long value holds no buffer";
    EXPECT_EQ(2, n.get<int32_t>(15, 0));

    Block end;
    ASSERT_EQ(ST_OK, agentFetch(s, 10, &end.set));
    EXPECT_EQ(0, end.set.rowCount);
}

TEST_F(AgentStmt, RowsCrossBlockBoundariesInOrder)
{
    AgentHandle s = Stmt();
    // X is a BIGINT, read as text, hence stoi. 25 rows in blocks of 10 arrive as 10, 10, 5 and
    // then 0.
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT X, CAST(X AS VARCHAR(5)) FROM SYSTEM_RANGE(1, 25) ORDER BY X"));
    ASSERT_EQ(ST_OK, agentExecute(s));
    std::vector<int32_t> seen;
    for (int i = 0; i < 5; ++i) {
        Block b;
        ASSERT_EQ(ST_OK, agentFetch(s, 10, &b.set));
        for (int r = 0; r < b.set.rowCount; ++r) {
            seen.push_back(std::stoi(b.text(0, r)));
            EXPECT_EQ(std::to_string(seen.back()), b.text(1, r));
        }
        if (!b.set.rowCount) break;
    }
    ASSERT_EQ(25u, seen.size());
    for (int i = 0; i < 25; ++i) EXPECT_EQ(i + 1, seen[i]);
}

TEST_F(AgentStmt, LongColumnsAreFetchedOneRowPerBlock)
{
    AgentHandle s = Stmt();
    // Each CLOB value is 80000 characters, one ASCII pair repeated 40000 times.
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT X, CAST(REPEAT('ab', 40000) AS CLOB) FROM SYSTEM_RANGE(1, 3)"));
    ASSERT_EQ(ST_OK, agentExecute(s));
    Block b;
    // 60 rows are asked for, but the CLOB column limits each block to one row.
    ASSERT_EQ(ST_OK, agentFetch(s, 60, &b.set));
    ASSERT_EQ(1, b.set.rowCount);
    ColBufLongCell c = b.longCell(1, 0);
    EXPECT_EQ(80000u, c.length);
    // strlen equal to the length shows the long text is NUL-terminated right after its data.
    EXPECT_EQ(std::string(80000, 'a').size(), strlen((const char*)c.ptr));
    // The remaining two rows come one per block, and then the empty block marks the end.
    EXPECT_EQ((std::vector<int32_t>{1, 1, 0}), BlockSizes(s, 60));
}

// The block reader's two guards, reached with small rows by lowering its
// limits: rows larger than the staging buffer are read a row per call, and
// rows larger than the largest block row are read value by value; either way
// every row and value equals the per-value reads, none is lost or cut.
TEST_F(AgentStmt, RowsBeyondTheBlockLimitsArriveWhole)
{
    // The rows of one query, as "id|col|col" strings, and whether a block reader was ever used
    // while reading them.
    struct Read {
        std::vector<std::string> rows;
        bool blocks = false;
    };
    auto read = [&](const char* sql) {
        Read out;
        AgentHandle s = Stmt();
        EXPECT_EQ(ST_OK, agentPrepare(s, sql)) << Errors(s);
        EXPECT_EQ(ST_OK, agentExecute(s)) << Errors(s);
        for (int i = 0; i < 100; ++i) {
            Block b;
            EXPECT_EQ(ST_OK, agentFetch(s, 7, &b.set)) << Errors(s);
            // A statement that never got a block reader was read value by value.
            out.blocks = out.blocks || Rec(s)->blockReader != nullptr;
            if (b.set.rowCount == 0) break;
            for (int r = 0; r < b.set.rowCount; ++r) {
                std::string row = std::to_string(b.get<int32_t>(0, r));
                for (int c = 1; c < b.set.colCount; ++c)
                    row += "|" + (b.ind(c, r) == COLBUF_IND_NULL ? std::string("<null>") : b.text(c, r));
                out.rows.push_back(row);
            }
        }
        return out;
    };
    // A row of about 820 bytes of cells, and one of about 1220.
    const char* small = "SELECT CAST(X AS INTEGER), CAST(REPEAT('\u00e9', 200) AS VARCHAR(200)), "
                        "CASE WHEN MOD(X, 3) = 0 THEN NULL ELSE CAST(X AS VARCHAR(3)) END FROM SYSTEM_RANGE(1, 30)";
    const char* large = "SELECT CAST(X AS INTEGER), CAST(REPEAT(CAST(X AS VARCHAR(3)), 100) AS VARCHAR(300)) "
                        "FROM SYSTEM_RANGE(1, 30)";
    std::vector<Read> slow, fast;
    // With KVT_FAST_PATHS set to 0 no block reader is used; these reads are the reference.
    setenv("KVT_FAST_PATHS", "0", 1);
    for (const char* sql : {small, large}) slow.push_back(read(sql));
    unsetenv("KVT_FAST_PATHS");
    // With limits of 256 and 1000, the roughly 820-byte rows exceed the first limit but not the
    // second, while the roughly 1220-byte rows exceed both. That selects the row-a-call path for
    // the small query and the value-by-value path for the large one.
    agentBlockSetLimits(256, 1000);
    for (const char* sql : {small, large}) fast.push_back(read(sql));
    agentBlockSetLimits(0, 0);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(30u, slow[i].rows.size());
        // Each path must give exactly the same rows as the reference read.
        EXPECT_EQ(slow[i].rows, fast[i].rows);
        EXPECT_FALSE(slow[i].blocks);
    }
    EXPECT_TRUE(fast[0].blocks) << "rows under the row limit are read in blocks, one a call";
    EXPECT_FALSE(fast[1].blocks) << "rows over the row limit are read value by value";
    std::string e, thirty;
    for (int i = 0; i < 200; ++i) e += "\xc3\xa9";
    for (int i = 0; i < 100; ++i) thirty += "30";
    EXPECT_EQ("1|" + e + "|1", fast[0].rows[0]);
    EXPECT_EQ("3|" + e + "|<null>", fast[0].rows[2]);
    EXPECT_EQ("30|" + thirty, fast[1].rows[29]);
}

TEST_F(AgentStmt, MaxRowsLimitsTheRowsOfEveryFetch)
{
    // maxRows caps the whole result, not each block. With 25 rows, a cap of 10 and blocks of 4,
    // the fetches give 4, 4, 2 and then 0.
    agentConnFromHandle(conn)->opts.maxRows = 10;
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT X FROM SYSTEM_RANGE(1, 25)"));
    ASSERT_EQ(ST_OK, agentExecute(s));
    EXPECT_EQ((std::vector<int32_t>{4, 4, 2, 0}), BlockSizes(s, 4));
    Block again;
    ASSERT_EQ(ST_OK, agentFetch(s, 4, &again.set));
    EXPECT_EQ(0, again.set.rowCount) << "the limit holds after the end too";
}

// redirectCol counts from 1. With 3 there is no such column in a two-column result, so the fetch
// fails. With 2, the query's only read value lands in the second column and the first stays NULL.
TEST_F(AgentStmt, RedirectColumnBeyondTheBlockIsRefused)
{
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT 1, 2"));
    ASSERT_EQ(ST_OK, agentExecute(s));
    Rec(s)->redirectCol = 3;
    Block b;
    EXPECT_EQ(SC_S1000_GENERAL, agentFetch(s, 5, &b.set));
    Rec(s)->redirectCol = 2;
    Block r;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &r.set));
    ASSERT_EQ(1, r.set.rowCount);
    EXPECT_EQ(COLBUF_IND_NULL, r.ind(0, 0)) << "only the redirected column is read";
    EXPECT_EQ(1, r.get<int32_t>(1, 0)) << "the first result column lands in column 2";
}

// ---- prepare and execute --------------------------------------------------------------

TEST_F(AgentStmt, MarkerlessSelectIsDescribedAtPrepareAndRunsAtEachExecute)
{
    // The sequence counts how often the SELECT runs. Describing it after prepare must not advance
    // it, and each execute advances it by exactly one.
    Run("CREATE SEQUENCE seq1");
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT NEXT VALUE FOR seq1"));
    Descs d;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &d.n, &d.d));
    EXPECT_EQ(1, d.n) << "described before it runs";
    EXPECT_FALSE(Rec(s)->state & AST_EXECUTED) << "the prepare did not run the SELECT";
    ASSERT_EQ(ST_OK, agentExecute(s));
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &b.set));
    ASSERT_EQ(1, b.set.rowCount);
    EXPECT_EQ("1", b.text(0, 0)) << "the first execute ran the SELECT once";
    ASSERT_EQ(ST_OK, agentExecute(s));
    Block c;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &c.set));
    ASSERT_EQ(1, c.set.rowCount);
    EXPECT_EQ("2", c.text(0, 0));
}

TEST_F(AgentStmt, SelectStarWithoutBlankRunsOnlyAtExecute)
{
    Run("CREATE SEQUENCE seq2");
    AgentHandle s = Stmt();
    // Without a blank after SELECT, the statement is classed SQLK_OTHER. It is still described
    // without running, and the first fetch shows the sequence ran once.
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT*FROM (SELECT NEXT VALUE FOR seq2 AS V)"));
    EXPECT_EQ(SQLK_OTHER, Rec(s)->sql.kind);
    Descs before;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &before.n, &before.d));
    EXPECT_EQ(1, before.n) << "a statement run by its text is described before it runs, without running";
    ASSERT_EQ(ST_OK, agentExecute(s));
    Descs after;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &after.n, &after.d));
    EXPECT_EQ(1, after.n);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &b.set));
    ASSERT_EQ(1, b.set.rowCount);
    EXPECT_EQ("1", b.text(0, 0));
}

TEST_F(AgentStmt, InsertSelectReportsTheUpdateCountAndNoMoreResults)
{
    Run("CREATE TABLE dst (x INTEGER)");
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "INSERT INTO dst SELECT X FROM SYSTEM_RANGE(1, 7)"));
    ASSERT_EQ(ST_OK, agentExecute(s));
    // The update count is 7, one per inserted row. The fetch then gives an empty block with no
    // columns, and there is no further result.
    EXPECT_EQ(7, Rec(s)->rowCount);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &b.set));
    EXPECT_EQ(0, b.set.rowCount);
    EXPECT_EQ(0, b.set.colCount);
    EXPECT_EQ(SC_IM901_NO_MORE_RESULTS, agentMoreResults(s));
    // The rows are there once.
    AgentHandle q = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(q, "SELECT COUNT(*) FROM dst"));
    ASSERT_EQ(ST_OK, agentExecute(q));
    Block c;
    ASSERT_EQ(ST_OK, agentFetch(q, 5, &c.set));
    EXPECT_EQ("7", c.text(0, 0));
}

TEST_F(AgentStmt, MoreResultsAfterTheLastResultAnswersNoMore)
{
    AgentHandle s = Stmt();
    // Before any execute there is no result at all, and the answer is the same IM901.
    EXPECT_EQ(SC_IM901_NO_MORE_RESULTS, agentMoreResults(s)) << "nothing executed";
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT 1"));
    ASSERT_EQ(ST_OK, agentExecute(s));
    EXPECT_EQ(SC_IM901_NO_MORE_RESULTS, agentMoreResults(s));
    // After the last result, the statement is marked AST_END and a fetch returns no rows.
    EXPECT_TRUE(Rec(s)->state & AST_END);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &b.set));
    EXPECT_EQ(0, b.set.rowCount);
}

TEST_F(AgentStmt, ReadOnlyConnectionRefusesAllButSelect)
{
    // A separate database opened read-only. Statements are refused at prepare, whatever their
    // leading blanks or case, unless they are a SELECT.
    AgentHandle ro = Connect("readonly", 1);
    ASSERT_NE(0u, ro);
    AgentHandle s = Stmt(ro);
    EXPECT_EQ(SC_IM916_READ_ONLY_CONNECTION, agentPrepare(s, "CREATE TABLE t (a INT)"));
    EXPECT_EQ(SC_IM916_READ_ONLY_CONNECTION, agentPrepare(s, "  delete from t"));
    EXPECT_EQ(ST_OK, agentPrepare(s, "select 1"));
}

TEST_F(AgentStmt, EscapesReachTheDriverAndFnNullIsWrittenOut)
{
    AgentHandle s = Stmt();
    // {fn null} is written out as NULL. The date escape becomes a date cell, and ucase reaches the
    // driver.
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT {fn null} AS N, {d '2003-12-31'} AS D, {fn ucase('a')} AS U")) << Errors(s);
    ASSERT_EQ(ST_OK, agentExecute(s));
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &b.set)) << Errors(s);
    ASSERT_EQ(1, b.set.rowCount);
    EXPECT_EQ(COLBUF_IND_NULL, b.ind(0, 0));
    EXPECT_EQ(2003, b.get<int16_t>(1, 0));
    EXPECT_EQ("A", b.text(2, 0));
}

TEST_F(AgentStmt, CloseCursorKeepsDescriptionsAndANewPrepareDropsThem)
{
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT 1 A, 2 B"));
    // Closing the cursor of a prepared, never-executed SELECT keeps its two descriptions. A null
    // description pointer asks for the count only.
    ASSERT_EQ(ST_OK, agentCloseCursor(s));
    Descs d;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &d.n, nullptr));
    EXPECT_EQ(2, d.n);
    Block b;
    EXPECT_EQ(SC_S1010_SEQUENCE, agentFetch(s, 5, &b.set)) << "closed: nothing to fetch";
    // A new prepare of a statement with no result replaces the old descriptions, leaving zero
    // columns.
    ASSERT_EQ(ST_OK, agentPrepare(s, "CREATE TABLE cc (a INT)"));
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &d.n, nullptr));
    EXPECT_EQ(0, d.n);
}

TEST_F(AgentStmt, ExtendedAttributesTellAutoIncrementAndUpdatability)
{
    Run("CREATE TABLE ext (id INTEGER GENERATED ALWAYS AS IDENTITY, v VARCHAR(5))");
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT id, v FROM ext"));
    uint16_t n = 0;
    int16_t na = 0;
    ColDesc* d = nullptr;
    ColAttrValue* a = nullptr;
    // The extended call returns the column descriptions and a list of attribute values. The caller
    // frees text values and the list with free, and the descriptions with ColDescsFree.
    ASSERT_EQ(ST_OK, agentDescribeColsExt(s, &n, &na, &d, &a));
    EXPECT_EQ(2, n);
    bool autoId = false, defaultUpdatable = false;
    for (int i = 0; i < na; ++i) {
        EXPECT_GE(a[i].field, 0) << "fields not provided are dropped";
        // The identity column id is column 1. Column 0 carries the value applied to every column,
        // and a column's value equal to it is left out of the list.
        if (a[i].field == 11 && a[i].column == 1) autoId = a[i].value.i == 1;
        if (a[i].field == 10 && a[i].column == 0) defaultUpdatable = a[i].value.i == 2;
        EXPECT_FALSE(a[i].field == 11 && a[i].column == 2) << "equal to the default: compacted away";
        if (a[i].type == COLATTR_TEXT) free((void*)a[i].value.text);
    }
    EXPECT_TRUE(autoId);
    EXPECT_TRUE(defaultUpdatable);
    free(a);
    ColDescsFree(d, n);
    // A null attribute output pointer is refused.
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentDescribeColsExt(s, &n, &na, &d, nullptr));
}

TEST_F(AgentStmt, DefaultParameterDescriptionsOnePerMarker)
{
    AgentHandle s = Stmt();
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELECT * FROM SYSTEM_RANGE(1, 5) WHERE X > ? AND X < ?"));
    Descs p;
    // Without describing parameters from the driver, each marker gets a default: reported type
    // -9999, SQL type 12 and size 255.
    ASSERT_EQ(ST_OK, agentDescribeParams(s, &p.n, &p.d));
    ASSERT_EQ(2, p.n);
    EXPECT_EQ(-9999, p.d[0].reportedType);
    EXPECT_EQ(12, p.d[0].sqlType);
    EXPECT_EQ(255, p.d[1].columnSize);
    // Executing with markers but no parameter block gives 07001.
    EXPECT_EQ(SC_07001_WRONG_PARAM_COUNT, agentExecute(s)) << "markers without a parameter block";
    Descs c;
    ASSERT_EQ(ST_OK, agentDescribeCols(s, &c.n, &c.d));
    EXPECT_EQ(1, c.n) << "described from the prepared statement's metadata";
}

// ---- errors and bad input -------------------------------------------------------------

TEST_F(AgentStmt, DriverRefusingTheTextAnswersSyntaxErrorWithItsMessage)
{
    AgentHandle s = Stmt();
    // A SELECT reaches the driver at prepare, so its refusal comes back as 37000, and the errors
    // keep the driver's own SQLSTATE, which starts with 42.
    EXPECT_EQ(SC_37000_SYNTAX, agentPrepare(s, "SELECT nonsense FROM WHERE"));
    std::string e = Errors(s);
    EXPECT_NE(std::string::npos, e.find("42")) << "the driver's own SQLSTATE: " << e;
    // A plain statement reaches the driver only when executed.
    ASSERT_EQ(ST_OK, agentPrepare(s, "SELEC nonsense"));
    EXPECT_EQ(SC_37000_SYNTAX, agentExecute(s));
    EXPECT_NE(std::string::npos, Errors(s).find("42"));
    // An unclosed escape fails at prepare and leaves nothing prepared, so the next execute answers
    // S1010.
    EXPECT_EQ(SC_37000_SYNTAX, agentPrepare(s, "SELECT {fn ucase('a') FROM t"));
    EXPECT_EQ(SC_S1010_SEQUENCE, agentExecute(s)) << "a failed prepare leaves nothing prepared";
}

TEST_F(AgentStmt, CallsOutOfOrderAnswerSequenceError)
{
    AgentHandle s = Stmt();
    Block b;
    // Execute and fetch before any prepare are out of sequence.
    EXPECT_EQ(SC_S1010_SEQUENCE, agentExecute(s));
    EXPECT_EQ(SC_S1010_SEQUENCE, agentFetch(s, 5, &b.set));
    char name[24];
    uint16_t len = 7;
    // A statement without a name gets one beginning "SQL_CUR", and len reports its full length.
    ASSERT_EQ(ST_OK, agentGetCursorName(s, name, sizeof name, &len)) << "a name is made for the statement";
    EXPECT_EQ(0, strncmp(name, "SQL_CUR", 7)) << name;
    EXPECT_EQ(strlen(name), len);
    EXPECT_EQ(ST_OK, agentSetCursorName(s, "C1")) << "before a prepare: kept";
    ASSERT_EQ(ST_OK, agentPrepare(s, "CREATE TABLE cn (a INT)"));
    ASSERT_EQ(ST_OK, agentExecute(s));
    EXPECT_EQ(ST_OK, agentGetCursorName(s, name, sizeof name, &len)) << "executed without a result set";
    EXPECT_STREQ("C1", name);
    // Names in the "SQL_CUR" form the agent itself generates are refused with 34000.
    EXPECT_EQ(SC_34000_CURSOR_NAME, agentSetCursorName(s, "SQL_CUR1")) << "the driver's own form";
}

TEST_F(AgentStmt, UnknownHandlesAnswerInvalidArgument)
{
    // Every entry point refuses an unknown handle with S1009. Out counts and lengths are cleared
    // (n from 5 to 0, len from 9 to 0), and no statement handle is produced.
    const AgentHandle bad = 0xCCCCFFF0;
    Block b;
    uint16_t n = 5;
    ColDesc* d = nullptr;
    char buf[8];
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentPrepare(bad, "SELECT 1"));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentExecute(bad));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentFetch(bad, 5, &b.set));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentMoreResults(bad));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentCloseCursor(bad));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentFreeStmt(bad));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentCancel(bad));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentSetCursorName(bad, "x"));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentGetCursorName(bad, buf, 8, &n));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentDescribeCols(bad, &n, &d));
    EXPECT_EQ(0, n);
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentDescribeParams(bad, &n, &d));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentExecDirect(bad, "SELECT 1", nullptr, 0, nullptr));
    AgentHandle s = 0;
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentAllocStmt(bad, &s));
    EXPECT_EQ(0u, s);
    uint32_t len = 9;
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentNativeSql(bad, "x", buf, 8, &len));
    EXPECT_EQ(0u, len);
    AgentHandle good = Stmt();
    // Cancel on a valid, idle statement succeeds, while a fetch with a null block pointer is
    // refused.
    EXPECT_EQ(ST_OK, agentCancel(good));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentFetch(good, 5, nullptr));
}

TEST_F(AgentStmt, NativeSqlCutsToTheBufferAndTellsTheFullLength)
{
    char buf[64];
    uint32_t len = 0;
    // len is the length of the native text, and the text fits in 64 bytes whole.
    ASSERT_EQ(ST_OK, agentNativeSql(conn, "SELECT 1", buf, sizeof buf, &len));
    EXPECT_EQ(std::string(buf), std::string("SELECT 1").substr(0, len));
    char small[4];
    // With 4 bytes, 3 characters and a NUL are written, the answer is 01004, and len still tells
    // the full 8.
    EXPECT_EQ(SC_01004_TRUNCATED, agentNativeSql(conn, "SELECT 1", small, sizeof small, &len));
    EXPECT_EQ(3u, strlen(small));
    EXPECT_EQ(8u, len);
}

TEST_F(AgentStmt, ExecDirectPreparesAndExecutes)
{
    AgentHandle s = Stmt();
    // No parameters: null block, count 0. The literal 42 is an INTEGER, read as int32.
    ASSERT_EQ(ST_OK, agentExecDirect(s, "SELECT 42", nullptr, 0, nullptr));
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &b.set));
    ASSERT_EQ(1, b.set.rowCount);
    EXPECT_EQ(42, b.get<int32_t>(0, 0));
}

TEST_F(AgentStmt, DisconnectFreesTheConnectionsStatements)
{
    AgentHandle c2 = Connect("other", 0);
    AgentHandle a = 0, b = 0;
    ASSERT_EQ(ST_OK, agentAllocStmt(c2, &a));
    ASSERT_EQ(ST_OK, agentAllocStmt(c2, &b));
    ASSERT_EQ(ST_OK, agentPrepare(a, "SELECT 1"));
    AgentHandle mine = Stmt();
    {
        // Called under the agent mutex with the server's env. It frees every statement of c2 and
        // none of another connection's.
        CsLock mx(AgentMutex());
        agentFreeConnStatements(agentConnFromHandle(c2), server.env);
    }
    EXPECT_EQ(nullptr, agentStmtFromHandle(a));
    EXPECT_EQ(nullptr, agentStmtFromHandle(b));
    EXPECT_NE(nullptr, agentStmtFromHandle(mine)) << "another connection's statement stays";
}

}  // namespace
