// Parameter binding and procedure output parameters: parameter blocks in the
// value kinds the driver core sends, bound to H2 columns of every kind of SQL
// type and read back; refusals; parameter arrays; CALLs with output and
// input/output parameters on HSQLDB; the date/time text parser and the block
// copy (these two need no VM).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_stmt_fixture.h"
#include "drv_jdbc/agent_connect.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_outparams.h"
#include "drv_jdbc/agent_params.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/agent_stmt.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// ---- building parameter blocks --------------------------------------------------------

// One value of a block: its kind, the width it needs, and either the raw cell
// bytes (fixed and prefixed kinds) or the value of a long cell.
struct Cell {
    // kind is a VK_ value kind and width is the cell width in bytes. For long kinds, bytes is the
    // value itself, which MakeBlock copies into its own allocation instead of into the cell.
    uint32_t kind;
    int32_t width;
    std::string bytes;
    // A null cell keeps its kind and width for the column but carries no bytes; MakeBlock marks it
    // with COLBUF_IND_NULL and writes nothing into it.
    bool null = false;
};

// The bytes of v exactly as they sit in memory, in host byte order; used both for fixed cells and
// for 4-byte length prefixes.
template <typename T>
std::string Raw(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
// Two bytes per UTF-16 unit and no terminator, e.g. u"ab" gives 4 bytes.
std::string Wide(const std::u16string& w) { return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2); }

Cell Long(int32_t v) { return {VK_LONG, 4, Raw(v)}; }
Cell ULong(uint32_t v) { return {VK_ULONG, 4, Raw(v)}; }
Cell Short(int16_t v) { return {VK_SHORT, 2, Raw(v)}; }
Cell Dbl(double v) { return {VK_DOUBLE, 8, Raw(v)}; }
Cell Flt(float v) { return {VK_FLOAT, 4, Raw(v)}; }
// The width leaves one byte past the text for the terminator, e.g. "42" needs 3; MakeBlock copies
// only the text bytes.
Cell Nts(const std::string& s) { return {VK_CHAR_NTS, (int32_t)s.size() + 1, s}; }
// The width may exceed the text: Fixed("ab", 6) copies 2 bytes into a 6-byte cell.
Cell Fixed(const std::string& s, int32_t width) { return {VK_CHAR, width, s}; }
// A 4-byte length prefix followed by the text, so "hello" needs a width of 9.
Cell Var4(const std::string& s) { return {VK_VARCHAR4, (int32_t)s.size() + 4, Raw((uint32_t)s.size()) + s}; }
Cell VarBin4(const std::string& s) { return {VK_VARBINARY4, (int32_t)s.size() + 4, Raw((uint32_t)s.size()) + s}; }
// The 16-byte cell receives only the length and pointer that ColBufPutLong writes; the value lives
// in a separate allocation.
Cell LongText(const std::string& s) { return {VK_VARCHAR_PTR, 16, s}; }
Cell LongBin(const std::string& s) { return {VK_VARBINARY_PTR, 16, s}; }
// The width counts a terminating unit: u" 17 " is 4 units, so (4 + 1) * 2 = 10 bytes.
Cell WNts(const std::u16string& w) { return {VK_WCHAR_NTS, (int32_t)(w.size() + 1) * 2, Wide(w)}; }
// The prefix counts UTF-16 units, not bytes: u"\U0001F600x" is 3 units, so the prefix is 3 and the
// width is 3 * 2 + 4 = 10.
Cell WVar4(const std::u16string& w) { return {VK_WVARCHAR4, (int32_t)w.size() * 2 + 4, Raw((uint32_t)w.size()) + Wide(w)}; }
// Three 16-bit fields at offsets 0, 2 and 4; only the year is signed, so years before year 1 can
// be sent.
Cell Date(int16_t y, uint16_t m, uint16_t d) { return {VK_DATE, 6, Raw(y) + Raw(m) + Raw(d)}; }
Cell Time(uint16_t h, uint16_t m, uint16_t s) { return {VK_TIME, 6, Raw(h) + Raw(m) + Raw(s)}; }
// Six 16-bit fields followed by a 32-bit fraction at offset 12, 16 bytes in all; output timestamps
// are read back at the same offsets.
Cell Stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint32_t f)
{
    return {VK_TIMESTAMP, 16, Raw(y) + Raw(mo) + Raw(d) + Raw(h) + Raw(mi) + Raw(s) + Raw(f)};
}
Cell Null(uint32_t kind, int32_t width) { return {kind, width, "", true}; }

// The three kinds whose cells hold a length and a pointer instead of the value.
bool IsLong(uint32_t kind) { return kind == VK_VARCHAR_PTR || kind == VK_VARBINARY_PTR || kind == VK_WVARCHAR_PTR; }

// A malloc'ed block of rows[r][c], as the driver core hands it over: column
// kinds from row 0, widths the largest any row needs.
ColBufSet* MakeBlock(const std::vector<std::vector<Cell>>& rows)
{
    // Column kinds come from row 0, so every row must have the same number of cells in the same
    // kinds.
    const size_t n = rows.empty() ? 0 : rows[0].size();
    // The set is allocated with calloc so that callers can release it with ColBufSetFree followed
    // by free, as the copy tests do.
    auto* set = static_cast<ColBufSet*>(calloc(1, sizeof(ColBufSet)));
    EXPECT_EQ(ST_OK, ColBufSetInit(set, (uint32_t)n));
    for (size_t c = 0; c < n; ++c) {
        set->cols[c].kind = rows[0][c].kind;
        // Each column is as wide as its widest row: Nts("a") needs 2 and Nts("bc") needs 3, so the
        // column is 3 bytes wide.
        for (const auto& row : rows) set->cols[c].width = std::max(set->cols[c].width, row[c].width);
    }
    // Kinds, widths and colCount are all in place before ColBufSetAlloc is asked for rows.size()
    // rows.
    set->colCount = (uint16_t)n;
    EXPECT_EQ(ST_OK, ColBufSetAlloc(set, (int32_t)rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < n; ++c) {
            const Cell& v = rows[r][c];
            ColBuf& col = set->cols[c];
            // Every row gets an indicator; a null cell is skipped and its bytes are left as they
            // were allocated.
            col.indicators[r] = v.null ? COLBUF_IND_NULL : COLBUF_IND_VALUE;
            if (v.null) continue;
            uint8_t* cell = ColBufCell(&col, r);
            if (IsLong(col.kind)) {
                // Two zero bytes past the value end a wide value with a zero unit as well. The
                // length passed counts units for VK_WVARCHAR_PTR and bytes for the other long
                // kinds.
                void* p = calloc(v.bytes.size() + 2, 1);
                memcpy(p, v.bytes.data(), v.bytes.size());
                ColBufPutLong(cell, (uint32_t)(col.kind == VK_WVARCHAR_PTR ? v.bytes.size() / 2 : v.bytes.size()), p);
            } else {
                // At most the column width is copied, so a prefix claiming more than the cell
                // holds still cannot write past it.
                memcpy(cell, v.bytes.data(), std::min(v.bytes.size(), (size_t)col.width));
            }
        }
    }
    // rowCount is set only after every row is filled.
    set->rowCount = (int32_t)rows.size();
    return set;
}

// Only the SQL type and the direction vary; the three middle fields are 1, 0, 0 for every
// parameter these tests describe.
ParamType In(int16_t sqlType) { return ParamType{sqlType, 1, 0, 0, PARAM_INPUT}; }
ParamType InOut(int16_t sqlType) { return ParamType{sqlType, 1, 0, 0, PARAM_INPUT_OUTPUT}; }
ParamType Out(int16_t sqlType) { return ParamType{sqlType, 1, 0, 0, PARAM_OUTPUT}; }

// A block that frees itself.
struct Block {
    // Fetches and block copies write into set; the destructor frees its buffers, while the set
    // itself lives inside the Block.
    ColBufSet set{};
    ~Block() { ColBufSetFree(&set); }
};

template <typename T>
T Get(const ColBufSet& set, int c, int r, size_t off = 0)
{
    // Copying into v, instead of casting the cell pointer, allows reads at any offset, such as the
    // 32-bit fraction at offset 12.
    T v;
    memcpy(&v, ColBufCell(&set.cols[c], (size_t)r) + off, sizeof v);
    return v;
}

// The value of a text or number cell of a fetched or output block as text.
std::string CellText(const ColBufSet& set, int c, int r)
{
    const ColBuf& col = set.cols[c];
    // A null row reads as "<null>" whatever its kind, so null results compare as text.
    if (col.indicators[r] == COLBUF_IND_NULL) return "<null>";
    const uint8_t* cell = ColBufCell(&col, (size_t)r);
    switch (col.kind) {
    case VK_CHAR_NTS: return std::string(reinterpret_cast<const char*>(cell));
    // The length comes from the 4-byte prefix at offset 0, and the text starts right after it.
    case VK_VARCHAR4: return std::string(reinterpret_cast<const char*>(cell) + 4, Get<uint32_t>(set, c, r));
    case VK_VARCHAR_PTR:
    case VK_VARBINARY_PTR: {
        const ColBufLongCell l = ColBufGetLong(cell);
        return std::string(static_cast<const char*>(l.ptr), l.length);
    }
    case VK_WVARCHAR_PTR: {
        const ColBufLongCell l = ColBufGetLong(cell);
        // The length counts UTF-16 units, so the result is raw UTF-16 bytes, to be compared with
        // Wide(...).
        return Wide(std::u16string(static_cast<const char16_t*>(l.ptr), l.length));
    }
    case VK_LONG: return std::to_string(Get<int32_t>(set, c, r));
    case VK_SHORT: return std::to_string(Get<int16_t>(set, c, r));
    // Any other kind yields a marker naming the kind, so an unexpected kind shows up in the
    // failure message.
    default: return "<kind " + std::to_string(col.kind) + ">";
    }
}

class AgentParams : public AgentStmtFixture {
protected:
    void SetUp() override
    {
        ASSERT_NE(0u, server.handle);
        // Each test connects to a named in-memory H2 database; DB_CLOSE_DELAY=-1 keeps it open
        // after its connections close.
        conn = Connect("org.h2.Driver", "jdbc:h2:mem:params;DB_CLOSE_DELAY=-1", "sa");
        ASSERT_NE(0u, conn);
    }
    AgentHandle Connect(const char* cls, const char* url, const char* user) { return Open(cls, url, user); }
    // Column 1 of every row of a query, as text.
    std::vector<std::string> Column(const std::string& sql, AgentHandle c = 0)
    {
        std::vector<std::string> out;
        AgentHandle s = Stmt(c);
        EXPECT_EQ(ST_OK, agentPrepare(s, sql.c_str())) << sql << ": " << Errors(s);
        EXPECT_EQ(ST_OK, agentExecute(s)) << sql << ": " << Errors(s);
        // Rows are fetched one at a time until a fetch returns none; the cap of 1000 ends the loop
        // if no fetch ever comes back empty.
        for (int i = 0; i < 1000; ++i) {
            // A fresh Block for each row frees that row's buffers before the next fetch.
            Block b;
            EXPECT_EQ(ST_OK, agentFetch(s, 1, &b.set)) << Errors(s);
            if (b.set.rowCount == 0) break;
            out.push_back(CellText(b.set, 0, 0));
        }
        return out;
    }
    // Prepares sql, hands over the block and the signatures, executes.
    StatusCode Exec(AgentHandle s, const char* sql, ColBufSet* block, const std::vector<ParamType>& types)
    {
        // The order is prepare, then block, then signatures, then execute. The first step that
        // fails returns its own status, which is what the refusal tests compare.
        StatusCode st = agentPrepare(s, sql);
        if (st != ST_OK) return st;
        if ((st = agentSetParams(s, block)) != ST_OK) return st;
        if ((st = agentSetParamTypes(s, (uint16_t)types.size(), types.data())) != ST_OK) return st;
        return agentExecute(s);
    }
};

// ---- values bound by kind and SQL type, read back ---------------------------------------

struct RoundTrip {
    const char* proves;
    const char* ddl;
    int16_t sqlType;
    Cell value;
    const char* select;     // expression over column c
    std::string expected;
};

// The lowercase alphabet repeated, e.g. Pattern(28) is "abc…zab", so the position of any character
// can be checked: the 1-based SUBSTRING(c, 99999, 2) must equal Pattern(100000).substr(99998).
std::string Pattern(size_t n)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + i % 26);
    return s;
}

// Three characters in four UTF-16 units, because the face takes a surrogate pair.
const std::u16string kNonBmp = u"A\U0001F600\u00e9";   // A, a grinning face (a surrogate pair), e acute

std::vector<RoundTrip> RoundTrips()
{
    // sqlType is the ODBC type code that each case's text names. The 0.1 + 0.2 case sends a double
    // to VARCHAR and expects all 17 significant digits, so the text parses back to the same
    // double.
    return {
        {"BIGINT text keeps all 19 digits", "BIGINT", -5, Nts("9223372036854775807"), "CAST(c AS VARCHAR)",
         "9223372036854775807"},
        {"BIGINT from a signed number", "BIGINT", -5, Long(-5), "CAST(c AS VARCHAR)", "-5"},
        {"BIGINT from an unsigned number above 2^31", "BIGINT", -5, ULong(4000000000u), "CAST(c AS VARCHAR)",
         "4000000000"},
        {"NUMERIC with 30 digits from text is exact", "NUMERIC(30,0)", 2, Nts("123456789012345678901234567890"),
         "CAST(c AS VARCHAR)", "123456789012345678901234567890"},
        {"NUMERIC text in a blank-padded fixed cell", "NUMERIC(32,2)", 3,
         Fixed(" 123456789012345678901234567890.25  ", 40), "CAST(c AS VARCHAR)",
         "123456789012345678901234567890.25"},
        {"NUMERIC from wide text is exact", "NUMERIC(30,0)", 2, WNts(u"987654321098765432109876543210"),
         "CAST(c AS VARCHAR)", "987654321098765432109876543210"},
        {"NUMERIC from a double", "NUMERIC(10,2)", 2, Dbl(1.5), "CAST(c AS VARCHAR)", "1.50"},
        {"INTEGER from text", "INTEGER", 4, Nts("42"), "CAST(c AS VARCHAR)", "42"},
        {"INTEGER from a double is cut to its whole part", "INTEGER", 4, Dbl(12.9), "CAST(c AS VARCHAR)", "12"},
        {"INTEGER from an unsigned number", "INTEGER", 4, ULong(7), "CAST(c AS VARCHAR)", "7"},
        {"INTEGER from blank-padded wide text", "INTEGER", 4, WNts(u" 17 "), "CAST(c AS VARCHAR)", "17"},
        {"SMALLINT takes its lowest value from text", "SMALLINT", 5, Nts("-32768"), "CAST(c AS VARCHAR)", "-32768"},
        {"SMALLINT from a 16-bit number", "SMALLINT", 5, Short(-300), "CAST(c AS VARCHAR)", "-300"},
        {"TINYINT from a signed number", "TINYINT", -6, Long(-7), "CAST(c AS VARCHAR)", "-7"},
        {"REAL from a double", "REAL", 7, Dbl(1.5), "CAST(c AS VARCHAR)", "1.5"},
        {"REAL from a float", "REAL", 7, Flt(0.25f), "CAST(c AS VARCHAR)", "0.25"},
        {"DOUBLE from text", "DOUBLE PRECISION", 8, Nts("2.25"), "CAST(c AS VARCHAR)", "2.25"},
        {"DOUBLE 1e300 passes unchanged", "DOUBLE PRECISION", 8, Dbl(1e300), "CAST(c AS VARCHAR)", "1.0E300"},
        {"FLOAT 1e300 passes unchanged", "DOUBLE PRECISION", 6, Dbl(1e300), "CAST(c AS VARCHAR)", "1.0E300"},
        {"a double as text reads back as the same double", "VARCHAR(40)", 12, Dbl(0.1 + 0.2), "c",
         "0.30000000000000004"},
        {"DATE from a date structure", "DATE", 91, Date(2003, 12, 31), "CAST(c AS VARCHAR)", "2003-12-31"},
        {"DATE (ODBC 2 code) from ISO text", "DATE", 9, Nts("2003-12-31"), "CAST(c AS VARCHAR)", "2003-12-31"},
        {"DATE from wide text", "DATE", 91, WNts(u"2004-02-29"), "CAST(c AS VARCHAR)", "2004-02-29"},
        {"TIMESTAMP from day.month.year text", "TIMESTAMP(0)", 93, Nts("31.12.2003 23:59:59"), "CAST(c AS VARCHAR)",
         "2003-12-31 23:59:59"},
        {"TIME from text without seconds", "TIME", 92, Nts("12:30"), "CAST(c AS VARCHAR)", "12:30:00"},
        {"TIME from a time structure", "TIME", 10, Time(23, 59, 58), "CAST(c AS VARCHAR)", "23:59:58"},
        {"TIMESTAMP keeps nanoseconds", "TIMESTAMP(9)", 93, Stamp(2020, 2, 29, 13, 14, 15, 123456789),
         "CAST(c AS VARCHAR)", "2020-02-29 13:14:15.123456789"},
        {"TIMESTAMP text fraction .5 is half a second", "TIMESTAMP(3)", 11, Nts("2020-01-02 03:04:05.5"),
         "CAST(c AS VARCHAR)", "2020-01-02 03:04:05.5"},
        {"TIMESTAMP from a date structure is midnight", "TIMESTAMP(0)", 93, Date(1999, 1, 2), "CAST(c AS VARCHAR)",
         "1999-01-02 00:00:00"},
        {"VARBINARY bytes with a zero byte", "VARBINARY(8)", -3, VarBin4(std::string("\x00\x01\xfe", 3)),
         "RAWTOHEX(c)", "0001fe"},
        {"VARBINARY from a signed number's own bytes", "VARBINARY(8)", -3, Long(0x04030201), "RAWTOHEX(c)",
         "01020304"},
        {"LONGVARBINARY from a long cell of 70000 bytes", "BLOB", -4, LongBin(Pattern(70000)), "OCTET_LENGTH(c)",
         "70000"},
        {"LONGVARCHAR from a long cell of 100000 characters", "CLOB", -1, LongText(Pattern(100000)),
         "CHAR_LENGTH(c) || ':' || SUBSTRING(c, 99999, 2)", "100000:" + Pattern(100000).substr(99998)},
        {"VARCHAR from a long cell", "VARCHAR(200000)", 12, LongText(Pattern(150000)), "CHAR_LENGTH(c)", "150000"},
        {"VARCHAR from a 4-byte-prefixed UTF-8 text", "VARCHAR(20)", 12, Var4("h\xc3\xa9llo"), "c", "h\xc3\xa9llo"},
        {"CHAR text shorter than its fixed cell", "VARCHAR(10)", 1, Fixed("ab", 6), "c || '|'", "ab|"},
        {"WVARCHAR keeps a character outside the BMP (NUL-terminated)", "VARCHAR(20)", -9, WNts(kNonBmp), "c",
         "A\xf0\x9f\x98\x80\xc3\xa9"},
        {"WVARCHAR keeps a character outside the BMP (counted)", "VARCHAR(20)", -9, WVar4(u"\U0001F600x"), "c",
         "\xf0\x9f\x98\x80x"},
        {"WLONGVARCHAR from wide text", "CLOB", -10, WNts(kNonBmp), "c", "A\xf0\x9f\x98\x80\xc3\xa9"},
        {"BIT from text starting with t is true", "BOOLEAN", -7, Nts("t"), "CAST(c AS VARCHAR)", "TRUE"},
        {"BIT from text starting with f is false", "BOOLEAN", -7, Nts("f"), "CAST(c AS VARCHAR)", "FALSE"},
        {"BIT from a non-zero number is true", "BOOLEAN", -7, Long(5), "CAST(c AS VARCHAR)", "TRUE"},
        {"NULL in a text column bound to INTEGER", "INTEGER", 4, Null(VK_CHAR_NTS, 8), "c", "<null>"},
        {"NULL date", "DATE", 91, Null(VK_DATE, 6), "c", "<null>"},
        {"NULL in a wide column bound to WVARCHAR", "VARCHAR(5)", -9, Null(VK_WCHAR_NTS, 4), "c", "<null>"},
    };
}

// Each case gets its own table, rt<i>, so rows from one case never show up in another case's
// read-back.
TEST_F(AgentParams, ValuesOfEveryKindBindAsTheirSqlTypeAndReadBack)
{
    const std::vector<RoundTrip> cases = RoundTrips();
    for (size_t i = 0; i < cases.size(); ++i) {
        const RoundTrip& c = cases[i];
        SCOPED_TRACE(c.proves);
        const std::string table = "rt" + std::to_string(i);
        // The column type comes from the case's DDL, while the bound SQL type comes from sqlType,
        // so the two can differ, e.g. a FLOAT code bound into a DOUBLE PRECISION column.
        Run(("CREATE TABLE " + table + " (c " + c.ddl + ")").c_str());
        AgentHandle s = Stmt();
        ASSERT_EQ(ST_OK, Exec(s, ("INSERT INTO " + table + " VALUES (?)").c_str(), MakeBlock({{c.value}}),
                              {In(c.sqlType)}))
            << Errors(s);
        // rowCount on the statement record is the number of rows the insert reported.
        EXPECT_EQ(1, Rec(s)->rowCount);
        EXPECT_EQ(std::vector<std::string>{c.expected},
                  Column(std::string("SELECT ") + c.select + " FROM " + table));
    }
}

// ---- refusals -------------------------------------------------------------------------------

struct Refusal {
    const char* proves;
    const char* ddl;
    int16_t sqlType;
    Cell value;
    StatusCode status;
    const char* message;    // part of the posted text
};

// Each refusal names the status to expect and a part of the posted text. The date cases expect a
// field out of range (month 13, 29 February 2003) to be refused, not rolled over, and a text that
// is no date to get a different status than one that overflows.
const Refusal kRefusals[] = {
    {"unsigned 70000 does not fit SMALLINT", "SMALLINT", 5, ULong(70000), SC_22003_OUT_OF_RANGE,
     "Numeric value out of range"},
    {"signed 40000 does not fit SMALLINT", "SMALLINT", 5, Long(40000), SC_22003_OUT_OF_RANGE,
     "Short value out of range [40000]"},
    {"text 200 does not fit TINYINT", "TINYINT", -6, Nts("200"), SC_22003_OUT_OF_RANGE,
     "Byte value out of range [200]"},
    {"1e300 does not fit REAL", "REAL", 7, Dbl(1e300), SC_22003_OUT_OF_RANGE, "Float value out of range"},
    {"text 3000000000 does not fit INTEGER", "INTEGER", 4, Nts("3000000000"), SC_22003_OUT_OF_RANGE,
     "out of range"},
    {"a double beyond INTEGER is refused, not wrapped", "INTEGER", 4, Dbl(1e20), SC_22003_OUT_OF_RANGE,
     "out of range"},
    {"a text that is no number is refused for INTEGER", "INTEGER", 4, Nts("abc"), SC_22005_ASSIGNMENT,
     "not a number"},
    {"two bytes cannot make an INTEGER", "INTEGER", 4, VarBin4("\x01\x02"), SC_22005_ASSIGNMENT, "too short"},
    {"a date structure cannot be bound to INTEGER", "INTEGER", 4, Date(2003, 1, 1), SC_S1C00_NOT_CAPABLE,
     "cannot be bound as SQL type 4"},
    {"a number cannot be bound to DATE", "DATE", 91, Long(1), SC_S1C00_NOT_CAPABLE, "cannot be bound"},
    {"an SQL type outside the rules is refused", "VARCHAR(10)", -11, Nts("x"), SC_S1C00_NOT_CAPABLE,
     "cannot be bound"},
    {"an unknown value kind is refused", "VARCHAR(10)", 12, Cell{VK_NONE, 4, "abcd"}, SC_S1C00_NOT_CAPABLE,
     "Value kind 0"},
    {"month 13 is refused, not rolled over", "DATE", 91, Nts("2003-13-01"), SC_22008_DATE_OVERFLOW,
     "Datetime field overflow"},
    {"29 February of a common year is refused", "DATE", 91, Date(2003, 2, 29), SC_22008_DATE_OVERFLOW,
     "Datetime field overflow"},
    {"a text that is no date is refused", "DATE", 91, Nts("yesterday"), SC_22007_DATETIME_FORMAT, "not a date"},
    {"a date followed by other text is refused", "DATE", 91, Nts("2003-12-31x"), SC_22007_DATETIME_FORMAT,
     "not a date"},
};

TEST_F(AgentParams, ValuesThatCannotBeBoundAreRefusedWithTheirStatusAndNothingIsWritten)
{
    for (size_t i = 0; i < sizeof kRefusals / sizeof kRefusals[0]; ++i) {
        const Refusal& c = kRefusals[i];
        SCOPED_TRACE(c.proves);
        const std::string table = "rf" + std::to_string(i);
        Run(("CREATE TABLE " + table + " (c " + c.ddl + ")").c_str());
        AgentHandle s = Stmt();
        // The status returned by Exec is the first failing step's, here the execute that binds the
        // value.
        EXPECT_EQ(c.status,
                  Exec(s, ("INSERT INTO " + table + " VALUES (?)").c_str(), MakeBlock({{c.value}}), {In(c.sqlType)}));
        const std::string errors = Errors(s);
        // Only part of the message must appear in the collected error text; the whole text is
        // printed on failure.
        EXPECT_NE(std::string::npos, errors.find(c.message)) << errors;
        // A refused bind reports no rows and leaves the table empty.
        EXPECT_EQ(0, Rec(s)->rowCount);
        EXPECT_EQ(std::vector<std::string>{"0"}, Column("SELECT COUNT(*) FROM " + table));
    }
}

// ---- parameter arrays, signatures and the execute-direct slot ------------------------------------

TEST_F(AgentParams, ParameterArrayRunsOncePerRowAndCountsEveryRow)
{
    Run("CREATE TABLE arr (a INTEGER, b VARCHAR(10))");
    AgentHandle s = Stmt();
    // Three rows, the second with a null text; the null column is 1 byte wide, and the other rows
    // widen it.
    ASSERT_EQ(ST_OK, Exec(s, "INSERT INTO arr VALUES (?, ?)",
                          MakeBlock({{Long(1), Nts("one")}, {Long(2), Null(VK_CHAR_NTS, 1)}, {Long(3), Nts("three")}}),
                          {In(4), In(12)}))
        << Errors(s);
    // rowCount adds up the rows of all three executions, and execCount counts one execution per
    // row.
    EXPECT_EQ(3, Rec(s)->rowCount);
    EXPECT_EQ(3, Rec(s)->execCount);
    EXPECT_EQ((std::vector<std::string>{"1:one", "2:<null>", "3:three"}),
              Column("SELECT a || ':' || COALESCE(b, '<null>') FROM arr ORDER BY a"));
}

TEST_F(AgentParams, FailingRowStopsTheArrayAndTellsHowManyRowsWereDone)
{
    Run("CREATE TABLE arr_fail (a SMALLINT)");
    AgentHandle s = Stmt();
    // Row 2 sends 40000, which fails SMALLINT, so row 3 is never executed.
    EXPECT_EQ(SC_22003_OUT_OF_RANGE, Exec(s, "INSERT INTO arr_fail VALUES (?)",
                                          MakeBlock({{Long(1)}, {Long(40000)}, {Long(3)}}), {In(5)}));
    // rowCount tells how many rows were done before the failure: one.
    EXPECT_EQ(1, Rec(s)->rowCount);
    EXPECT_EQ(std::vector<std::string>{"1"}, Column("SELECT a FROM arr_fail"));
}

TEST_F(AgentParams, ExecDirectTakesBlockAndSignaturesAndKeepsThemForTheNextExecution)
{
    Run("CREATE TABLE direct (a INTEGER, d DATE)");
    AgentHandle s = Stmt();
    const ParamType types[] = {In(4), In(91)};
    // The first call sends the text, the block and two signatures; the date is day.month.year text
    // bound as DATE.
    ASSERT_EQ(ST_OK, agentExecDirect(s, "INSERT INTO direct VALUES (?, ?)",
                                     MakeBlock({{Nts("10"), Nts("31.12.2003")}}), 2, types))
        << Errors(s);
    // Later executions of the prepared text send a new block and no signatures.
    ASSERT_EQ(ST_OK, agentExecDirect(s, nullptr, MakeBlock({{Long(11), Date(2004, 1, 1)}}), 0, nullptr))
        << Errors(s);
    // The second row used the kept signatures to bind a LONG and a date structure, which shows
    // they survived the first execution.
    EXPECT_EQ((std::vector<std::string>{"10 2003-12-31", "11 2004-01-01"}),
              Column("SELECT a || ' ' || CAST(d AS VARCHAR) FROM direct ORDER BY a"));
}

TEST_F(AgentParams, ParameterWithoutSignatureBindsAsCharacterInput)
{
    Run("CREATE TABLE untyped (a INTEGER, b VARCHAR(10))");
    AgentHandle s = Stmt();
    // Only the first parameter has a signature; the second is bound as CHAR text.
    ASSERT_EQ(ST_OK, Exec(s, "INSERT INTO untyped VALUES (?, ?)", MakeBlock({{Long(5), Long(6)}}), {In(4)}))
        << Errors(s);
    // Long(6) has no signature, so it goes in as text and reads back as "6".
    EXPECT_EQ(std::vector<std::string>{"5/6"}, Column("SELECT a || '/' || b FROM untyped"));
}

TEST_F(AgentParams, SelectWithMarkersBindsItsFirstRow)
{
    AgentHandle s = Stmt();
    // The block holds two rows, but a SELECT binds only the first: 41 + 1.
    ASSERT_EQ(ST_OK, Exec(s, "SELECT CAST(? AS INTEGER) + 1", MakeBlock({{Long(41)}, {Long(99)}}), {In(4)}))
        << Errors(s);
    Block b;
    // Up to 5 rows are asked for, yet the query yields a single row.
    ASSERT_EQ(ST_OK, agentFetch(s, 5, &b.set)) << Errors(s);
    ASSERT_EQ(1, b.set.rowCount);
    EXPECT_EQ("42", CellText(b.set, 0, 0));
}

TEST_F(AgentParams, SlotsAnswerInvalidArgumentForUnknownHandlesAndMissingSignatures)
{
    // An unknown handle is refused for both the block and the signatures.
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentSetParams(0xCCCC0FFF, MakeBlock({{Long(1)}})));
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentSetParamTypes(0xCCCC0FFF, 0, nullptr));
    AgentHandle s = Stmt();
    // A non-zero count with no signatures is refused.
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentSetParamTypes(s, 2, nullptr));
    const ParamType t = In(4);
    ASSERT_EQ(ST_OK, agentSetParamTypes(s, 1, &t));
    EXPECT_EQ(1u, Rec(s)->paramTypes.size());
    // Setting signatures marks the statement with AST_REBIND.
    EXPECT_TRUE(Rec(s)->state & AST_REBIND);
    // A zero count clears the signatures; any parameter then falls back to an input with SQL type
    // 1, the character binding seen in the untyped test.
    ASSERT_EQ(ST_OK, agentSetParamTypes(s, 0, nullptr));
    EXPECT_TRUE(Rec(s)->paramTypes.empty());
    EXPECT_EQ(PARAM_INPUT, agentParamSignature(Rec(s), 0).paramType);
    EXPECT_EQ(1, agentParamSignature(Rec(s), 0).sqlType);
}

TEST_F(AgentParams, NewBlockReplacesTheOldOne)
{
    AgentHandle s = Stmt();
    ColBufSet* first = MakeBlock({{Long(1)}});
    ASSERT_EQ(ST_OK, agentSetParams(s, first));
    EXPECT_EQ(first, Rec(s)->params);
    // The same block handed over again stays.
    ASSERT_EQ(ST_OK, agentSetParams(s, first));
    EXPECT_EQ(first, Rec(s)->params);
    ColBufSet* second = MakeBlock({{Long(2)}});
    // A different block takes the place of the one held.
    ASSERT_EQ(ST_OK, agentSetParams(s, second));
    EXPECT_EQ(second, Rec(s)->params);
}

// ---- procedures with output parameters (HSQLDB) ---------------------------------------------

class AgentCallParams : public AgentParams {
protected:
    void SetUp() override
    {
        AgentParams::SetUp();
        // A second connection, to an in-memory HSQLDB database: p doubles a into b and appends 'x'
        // to c, q sets its output to NULL, and d returns fixed date, timestamp, double and binary
        // values.
        hsql = Connect("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:h10params", "SA");
        ASSERT_NE(0u, hsql);
        Run("CREATE PROCEDURE p(IN a INT, OUT b INT, INOUT c VARCHAR(20)) "
            "BEGIN ATOMIC SET b = a * 2; SET c = c || 'x'; END",
            hsql);
        Run("CREATE PROCEDURE q(IN a INT, OUT b VARCHAR(10)) BEGIN ATOMIC SET b = NULL; END", hsql);
        Run("CREATE PROCEDURE d(OUT x DATE, OUT y TIMESTAMP(6), OUT z DOUBLE, OUT v VARBINARY(4)) "
            "BEGIN ATOMIC SET x = DATE '2003-12-31'; SET y = TIMESTAMP '2020-02-29 13:14:15.123456'; "
            "SET z = 2.5; SET v = X'00FF'; END",
            hsql);
    }
    void TearDown() override
    {
        // The database name is the same in every test, so the procedures are dropped with the
        // schema before the next SetUp creates them again.
        Run("DROP SCHEMA PUBLIC CASCADE", hsql);
        AgentParams::TearDown();
    }
    AgentHandle hsql = 0;
};

TEST_F(AgentCallParams, CallHandsBackInputsAsGivenAndOutputsReadFromTheProcedure)
{
    AgentHandle s = Stmt(hsql);
    // The output parameter's column holds a value that must not be sent; the
    // input/output text is longer after the call than the cell it came in.
    ASSERT_EQ(SC_IM906_OUTPUT_PARAMS, Exec(s, "{call p(?, ?, ?)}", MakeBlock({{Long(21), Long(999), Nts("ab")}}),
                                           {In(4), Out(4), InOut(12)}))
        << Errors(s);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 0, &b.set)) << Errors(s);
    ASSERT_EQ(3, b.set.colCount);
    ASSERT_EQ(1, b.set.rowCount);
    // The input comes back as given, and b is 21 * 2.
    EXPECT_EQ("21", CellText(b.set, 0, 0));
    EXPECT_EQ("42", CellText(b.set, 1, 0));
    // The input/output column comes back as a long text cell, so "abx" fits even though "ab"
    // arrived in a 3-byte cell.
    EXPECT_EQ((uint32_t)VK_VARCHAR_PTR, b.set.cols[2].kind);
    EXPECT_EQ("abx", CellText(b.set, 2, 0));
    // Once the outputs have been fetched, the statement is marked AST_END.
    EXPECT_TRUE(Rec(s)->state & AST_END);
}

TEST_F(AgentCallParams, NullOutputHasIndicatorMinusOne)
{
    AgentHandle s = Stmt(hsql);
    ASSERT_EQ(SC_IM906_OUTPUT_PARAMS,
              Exec(s, "{call q(?, ?)}", MakeBlock({{Long(1), Nts("old")}}), {In(4), Out(12)}))
        << Errors(s);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 0, &b.set)) << Errors(s);
    ASSERT_EQ(2, b.set.colCount);
    EXPECT_EQ(COLBUF_IND_NULL, b.set.cols[1].indicators[0]);
    // A null long output carries no pointer as well as its null indicator.
    EXPECT_EQ(nullptr, ColBufGetLong(ColBufCell(&b.set.cols[1], 0)).ptr);
}

TEST_F(AgentCallParams, WideInputOutputKeepsCharactersOutsideTheBmp)
{
    AgentHandle s = Stmt(hsql);
    // The output slot is sent as a null LONG; only the signature says it is an output.
    ASSERT_EQ(SC_IM906_OUTPUT_PARAMS, Exec(s, "{call p(?, ?, ?)}",
                                           MakeBlock({{Long(1), Null(VK_LONG, 4), WNts(u"\U0001F600")}}),
                                           {In(4), Out(4), InOut(-9)}))
        << Errors(s);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 0, &b.set)) << Errors(s);
    EXPECT_EQ((uint32_t)VK_WVARCHAR_PTR, b.set.cols[2].kind);
    // The wide input/output stays UTF-16: the face plus 'x' comes back as raw UTF-16 bytes, and b
    // is 1 * 2.
    EXPECT_EQ(Wide(u"\U0001F600x"), CellText(b.set, 2, 0));
    EXPECT_EQ("2", CellText(b.set, 1, 0));
}

TEST_F(AgentCallParams, DateTimestampDoubleAndBinaryOutputs)
{
    AgentHandle s = Stmt(hsql);
    ASSERT_EQ(SC_IM906_OUTPUT_PARAMS,
              Exec(s, "{call d(?, ?, ?, ?)}",
                   MakeBlock({{Null(VK_DATE, 6), Null(VK_TIMESTAMP, 16), Null(VK_DOUBLE, 8), Null(VK_VARBINARY4, 4)}}),
                   {Out(91), Out(93), Out(8), Out(-3)}))
        << Errors(s);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 0, &b.set)) << Errors(s);
    ASSERT_EQ(4, b.set.colCount);
    // Date fields sit at offsets 0, 2 and 4, the same layout as the Date cells built above.
    EXPECT_EQ(2003, Get<int16_t>(b.set, 0, 0, 0));
    EXPECT_EQ(12, Get<uint16_t>(b.set, 0, 0, 2));
    EXPECT_EQ(31, Get<uint16_t>(b.set, 0, 0, 4));
    // In the timestamp, the day is at offset 4, the second at 10 and the fraction at 12.
    EXPECT_EQ(2020, Get<int16_t>(b.set, 1, 0, 0));
    EXPECT_EQ(29, Get<uint16_t>(b.set, 1, 0, 4));
    EXPECT_EQ(15, Get<uint16_t>(b.set, 1, 0, 10));
    // TIMESTAMP(6) carries microseconds, so .123456 becomes 123456000 nanoseconds.
    EXPECT_EQ(123456000u, Get<uint32_t>(b.set, 1, 0, 12));
    EXPECT_EQ(2.5, Get<double>(b.set, 2, 0));
    // The VARBINARY output comes back as a long binary cell, keeping its zero byte: two bytes, 00
    // and FF.
    EXPECT_EQ((uint32_t)VK_VARBINARY_PTR, b.set.cols[3].kind);
    EXPECT_EQ(std::string("\x00\xff", 2), CellText(b.set, 3, 0));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(COLBUF_IND_VALUE, b.set.cols[c].indicators[0]) << c;
}

TEST_F(AgentCallParams, ParameterArrayGivesOutputsInRowZeroAndCopiesOfTheInputsElsewhere)
{
    AgentHandle s = Stmt(hsql);
    ASSERT_EQ(SC_IM906_OUTPUT_PARAMS,
              Exec(s, "{call p(?, ?, ?)}",
                   MakeBlock({{Long(1), Null(VK_LONG, 4), Nts("a")}, {Long(2), Long(7), Nts("bb")}}),
                   {In(4), Out(4), InOut(12)}))
        << Errors(s);
    // Two rows mean two executions of the call.
    EXPECT_EQ(2, Rec(s)->execCount);
    Block b;
    ASSERT_EQ(ST_OK, agentFetch(s, 0, &b.set)) << Errors(s);
    ASSERT_EQ(2, b.set.rowCount);
    // Row 0 receives what the last execution gave back.
    EXPECT_EQ("4", CellText(b.set, 1, 0));
    EXPECT_EQ("bbx", CellText(b.set, 2, 0));
    // Row 0 keeps its own input in column 0, while row 1 is a copy of its inputs as sent,
    // including the 7 in the output column.
    EXPECT_EQ("1", CellText(b.set, 0, 0));
    EXPECT_EQ("2", CellText(b.set, 0, 1));
    EXPECT_EQ("7", CellText(b.set, 1, 1));
    EXPECT_EQ("bb", CellText(b.set, 2, 1));
}

// ---- pure functions -------------------------------------------------------------------------

struct DateText {
    const char* proves;
    const char* text;
    bool ok;
    ParamDateTime expected;
    // When len is non-zero, it replaces strlen, so a case can include NUL bytes.
    size_t len = 0;     // 0: up to the NUL
};

// A BC year n becomes 1 - n, so 1 BC is year 0 and 2 BC is year -1. Fraction digits are scaled to
// nanoseconds, so ".5" gives 500000000.
const DateText kDateTexts[] = {
    {"day.month.year with time", "31.12.2003 23:59:59", true, {2003, 12, 31, 23, 59, 59, 0}},
    {"ISO date", "2003-12-31", true, {2003, 12, 31, 0, 0, 0, 0}},
    {"time without seconds", "12:30", true, {0, 0, 0, 12, 30, 0, 0}},
    {"time with seconds", "01:02:03", true, {0, 0, 0, 1, 2, 3, 0}},
    {"timestamp without seconds", "2003-12-31 10:20", true, {2003, 12, 31, 10, 20, 0, 0}},
    {"one fraction digit is tenths", "2020-01-02 03:04:05.5", true, {2020, 1, 2, 3, 4, 5, 500000000}},
    {"nine fraction digits are nanoseconds", "2020-01-02 03:04:05.123456789", true,
     {2020, 1, 2, 3, 4, 5, 123456789}},
    {"trailing blanks and NULs are padding", "2003-12-31  \0\0", true, {2003, 12, 31, 0, 0, 0, 0}, 14},
    {"year 0 is a year", "0000-01-01", true, {0, 1, 1, 0, 0, 0, 0}},
    {"1 BC, as PostgreSQL prints it, is year 0", "0001-01-01 BC", true, {0, 1, 1, 0, 0, 0, 0}},
    {"2 BC is year -1", "0002-12-31 10:20:30 BC", true, {-1, 12, 31, 10, 20, 30, 0}},
    {"an era on a time alone is refused", "10:20:30 BC", false, {}},
    {"words are no date", "yesterday", false, {}},
    {"empty text", "", false, {}},
    {"trailing text is refused", "12:30 pm", false, {}},
    {"a date with an hour but no minute is refused", "2003-12-31 10", false, {}},
};

TEST(AgentParamText, DateTimeTextsParseInTheirThreeForms)
{
    for (const DateText& c : kDateTexts) {
        SCOPED_TRACE(c.proves);
        // The padding case passes 14: ten date characters, two blanks and two NULs.
        const size_t len = c.len ? c.len : strlen(c.text);
        // Refused cases expect every field to be zero, so a parse that fails must leave each field
        // of the zeroed v at zero.
        ParamDateTime v{};
        EXPECT_EQ(c.ok, parseDateTimeText(c.text, len, &v));
        EXPECT_EQ(c.expected.year, v.year);
        EXPECT_EQ(c.expected.month, v.month);
        EXPECT_EQ(c.expected.day, v.day);
        EXPECT_EQ(c.expected.hour, v.hour);
        EXPECT_EQ(c.expected.minute, v.minute);
        EXPECT_EQ(c.expected.second, v.second);
        EXPECT_EQ(c.expected.fraction, v.fraction);
    }
}

TEST(AgentParamText, CopiedBlockOwnsItsOwnLongValues)
{
    // Row 1's long cell is null, so only row 0 owns a long value to copy.
    ColBufSet* in = MakeBlock({{Long(1), LongText("first"), Nts("a")}, {Long(2), Null(VK_VARCHAR_PTR, 16), Nts("bc")}});
    Block out;
    ASSERT_EQ(ST_OK, copyParamBlock(&out.set, in));
    ASSERT_EQ(3, out.set.colCount);
    ASSERT_EQ(2, out.set.rowCount);
    EXPECT_EQ("1", CellText(out.set, 0, 0));
    EXPECT_EQ("2", CellText(out.set, 0, 1));
    EXPECT_EQ("first", CellText(out.set, 1, 0));
    EXPECT_EQ("<null>", CellText(out.set, 1, 1));
    EXPECT_EQ("bc", CellText(out.set, 2, 1));
    // The copy's long value sits in its own allocation, not in the original's.
    EXPECT_NE(ColBufGetLong(ColBufCell(&in->cols[1], 0)).ptr, ColBufGetLong(ColBufCell(&out.set.cols[1], 0)).ptr);
    // The original is freed completely before the copy is read again.
    ColBufSetFree(in);
    free(in);
    // Still readable after the original is gone.
    EXPECT_EQ("first", CellText(out.set, 1, 0));
}

TEST(AgentParamText, ValueBytesNeverReachBeyondTheCell)
{
    // A 4-byte prefix claiming 100 bytes in a cell of 4 + 3.
    ColBufSet* in = MakeBlock({{Cell{VK_VARCHAR4, 7, Raw((uint32_t)100) + "abc"}}});
    const uint8_t* data = nullptr;
    size_t n = 0;
    // The prefix claims 100 bytes, but the 7-byte cell holds only 7 - 4 = 3 after it, so n is cut
    // to 3.
    ASSERT_TRUE(agentValueBytes(&in->cols[0], 0, &data, &n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(0, memcmp(data, "abc", 3));
    // A negative row is refused.
    EXPECT_FALSE(agentValueBytes(&in->cols[0], -1, &data, &n));
    ColBufSetFree(in);
    free(in);
}

}  // namespace
