// SQLGetInfo through unixODBC on H2 and on the PostgreSQL instance: the
// driver's own answers, the agent's answers per engine, narrow and wide text,
// cut text, unknown types and the per-connection cache; and, on a library
// called directly, the answers given before any connect.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "odbc_harness.h"

namespace {

using Source = KvtSource;
std::string ConnString(const Source& s) { return KvtConnString(s, "getinfo"); }
std::string State(SQLSMALLINT type, SQLHANDLE h) { return KvtDiagState(type, h); }

// Each code unit is cast to char, which keeps only its low byte, and the loop stops at the first
// zero unit. For example, L"H2" gives "H2". The result therefore matches the narrow answer byte
// for byte only when both are ASCII, and w must be zero-terminated.
std::string ToUtf8(const SQLWCHAR* w)
{
    std::string s;
    for (; *w; ++w) s += (char)*w;  // the answers checked here are ASCII
    return s;
}

// Kind picks the buffer handed to SQLGetInfo: a char array for Text, a SQLUSMALLINT whose length
// must come back as 2 for Short, and a SQLUINTEGER whose length must come back as 4 for Long.
enum class Kind { Text, Short, Long };
// NonEmpty is acted on only in the Text branch and HasBits only in the Long branch. The Short
// branch always compares exactly, whatever check says.
enum class Check {
    Equal,     // the answer equals the expected one
    NonEmpty,  // a text that is not empty
    HasBits,   // a number with at least the expected bits
};

// One information type and what each engine answers.
struct InfoCase {
    const char* name;
    SQLUSMALLINT type;
    Kind kind;
    Check check;
    // Expected text per engine. It is nullptr for numeric rows and for NonEmpty rows, where
    // EXPECT_STREQ is never reached.
    const char* h2Text;
    const char* pgText;
    const char* myText;  // MariaDB
    // Expected number per engine. For HasBits rows every bit given must be set in the answer, and
    // further bits are allowed.
    uint32_t h2Num;
    uint32_t pgNum;
    uint32_t myNum;
};

// Used only as a HasBits mask here. The same value is the exact unconnected answer for
// SQL_CONVERT_INTEGER and the low mask checked in the SQL_CONVERT_CHAR test.
constexpr uint32_t kScalarConversions = 0x73FF;
// The unconnected driver answers 0 for SQL_CONVERT_DATE, so these bits are expected only on a
// connection.
constexpr uint32_t kDateConversions = SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR | SQL_CVT_DATE |
                                      SQL_CVT_TIMESTAMP;
constexpr uint32_t kBinaryConversions = SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR | SQL_CVT_BINARY |
                                        SQL_CVT_VARBINARY | SQL_CVT_LONGVARBINARY;
constexpr uint32_t kCommonNumeric = SQL_FN_NUM_ABS | SQL_FN_NUM_FLOOR | SQL_FN_NUM_MOD | SQL_FN_NUM_PI |
                                    SQL_FN_NUM_SQRT | SQL_FN_NUM_LOG10;

constexpr uint32_t kEntryCreateTable =
    SQL_CT_CREATE_TABLE | SQL_CT_COLUMN_CONSTRAINT | SQL_CT_COLUMN_DEFAULT | SQL_CT_TABLE_CONSTRAINT;

// Every row is read once narrow and once wide on the same connection. DataSourceName expects empty
// text, so Equal with "" means the buffer stays empty.
const InfoCase kCases[] = {
    {"DbmsName", SQL_DBMS_NAME, Kind::Text, Check::Equal, "H2", "PostgreSQL", "MariaDB", 0, 0, 0},
    {"DbmsVersion", SQL_DBMS_VER, Kind::Text, Check::NonEmpty, nullptr, nullptr, nullptr, 0, 0, 0},
    {"DriverOdbcVersion", SQL_DRIVER_ODBC_VER, Kind::Text, Check::Equal, "03.50", "03.50", "03.50", 0, 0, 0},
    {"DataSourceNameOfDriverConnect", SQL_DATA_SOURCE_NAME, Kind::Text, Check::Equal, "", "", "", 0, 0, 0},
    {"IdentifierQuote", SQL_IDENTIFIER_QUOTE_CHAR, Kind::Text, Check::Equal, "\"", "\"", "`", 0, 0, 0},
    {"TableTerm", SQL_TABLE_TERM, Kind::Text, Check::Equal, "Table", "Table", "Table", 0, 0, 0},
    // H2 sets no limit (0).
    {"MaxColumnNameLength", SQL_MAX_COLUMN_NAME_LEN, Kind::Short, Check::Equal, nullptr, nullptr, nullptr, 0, 63, 64},
    {"TransactionsCapable", SQL_TXN_CAPABLE, Kind::Short, Check::Equal, nullptr, nullptr, nullptr,
     SQL_TC_DDL_COMMIT, SQL_TC_ALL, SQL_TC_DDL_COMMIT},
    {"DefaultIsolation", SQL_DEFAULT_TXN_ISOLATION, Kind::Long, Check::Equal, nullptr, nullptr, nullptr,
     SQL_TXN_READ_COMMITTED, SQL_TXN_READ_COMMITTED, SQL_TXN_REPEATABLE_READ},
    {"ScrollOptions", SQL_SCROLL_OPTIONS, Kind::Long, Check::Equal, nullptr, nullptr, nullptr, 31, 31, 31},
    {"GetDataExtensions", SQL_GETDATA_EXTENSIONS, Kind::Long, Check::Equal, nullptr, nullptr, nullptr, 7, 7, 7},
    {"ConvertInteger", SQL_CONVERT_INTEGER, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr,
     kScalarConversions, kScalarConversions, kScalarConversions},
    {"ConvertDateFromCapabilities", SQL_CONVERT_DATE, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr,
     kDateConversions, kDateConversions, kDateConversions},
    {"ConvertVarbinaryFromCapabilities", SQL_CONVERT_VARBINARY, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr,
     kBinaryConversions, kBinaryConversions, kBinaryConversions},
    {"NumericFunctionBits", SQL_NUMERIC_FUNCTIONS, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr,
     kCommonNumeric, kCommonNumeric, kCommonNumeric},
    // Every JDBC driver claims SQL-92 entry level, which has these statements.
    {"CreateTable", SQL_CREATE_TABLE, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr, kEntryCreateTable,
     kEntryCreateTable, kEntryCreateTable},
    {"DropTable", SQL_DROP_TABLE, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr, SQL_DT_DROP_TABLE,
     SQL_DT_DROP_TABLE, SQL_DT_DROP_TABLE},
    {"CreateView", SQL_CREATE_VIEW, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr, SQL_CV_CREATE_VIEW,
     SQL_CV_CREATE_VIEW, SQL_CV_CREATE_VIEW},
    {"DropView", SQL_DROP_VIEW, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr, SQL_DV_DROP_VIEW,
     SQL_DV_DROP_VIEW, SQL_DV_DROP_VIEW},
    {"AlterTableAddsColumns", SQL_ALTER_TABLE, Kind::Long, Check::HasBits, nullptr, nullptr, nullptr,
     SQL_AT_ADD_COLUMN_SINGLE, SQL_AT_ADD_COLUMN_SINGLE, SQL_AT_ADD_COLUMN_SINGLE},
    {"UnionBits", SQL_UNION, Kind::Long, Check::Equal, nullptr, nullptr, nullptr,
     SQL_U_UNION | SQL_U_UNION_ALL, SQL_U_UNION | SQL_U_UNION_ALL, SQL_U_UNION | SQL_U_UNION_ALL},
};

// Only these two library names count as wide. The result decides which of the two cut-text tests
// runs and whether SQL_CONVERT_CHAR must match exactly.
bool WideLibrary(const Source& s) { return s.lib == std::string("tarvexhw") || s.lib == std::string("tarvexbw"); }

class GetInfo : public ::testing::TestWithParam<Source> {
protected:
    // Runs once per suite, so the configuration exists before any SetUp opens a connection.
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        // A skipped source returns before connecting, so env and dbc stay null and TearDown's
        // checks free nothing.
        if (const std::string why = KvtSkipReason(GetParam()); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(ConnString(GetParam()), &env, &dbc))) << State(SQL_HANDLE_DBC, dbc);
    }
    void TearDown() override
    {
        // The null checks let TearDown run after a skip, and after an open that failed before a
        // handle was made.
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
};

TEST_P(GetInfo, EachTypeAnswersPerEngineNarrowAndWide)
{
    const KvtEngine e = GetParam().engine;
    for (const InfoCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Any engine other than PG and MariaDB reads the H2 columns.
        const char* text = e == ENGINE_PG ? c.pgText : e == ENGINE_MARIADB ? c.myText : c.h2Text;
        uint32_t num = e == ENGINE_PG ? c.pgNum : e == ENGINE_MARIADB ? c.myNum : c.h2Num;
        if (c.kind == Kind::Text) {
            SQLCHAR buf[512] = {};
            SQLWCHAR wbuf[512] = {};
            SQLSMALLINT len = -1, wlen = -1;
            ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, c.type, buf, sizeof buf, &len)) << State(SQL_HANDLE_DBC, dbc);
            // BufferLength of SQLGetInfoW counts bytes, so sizeof wbuf gives 1024 bytes for 512
            // units.
            ASSERT_EQ(SQL_SUCCESS, SQLGetInfoW(dbc, c.type, wbuf, sizeof wbuf, &wlen))
                << State(SQL_HANDLE_DBC, dbc);
            // The narrow length counts characters without the terminator, so it must equal strlen
            // of the answer.
            EXPECT_EQ((size_t)len, strlen((char*)buf));
            // The wide length is in bytes. For example, "03.50" gives len 5 and wlen 5 *
            // sizeof(SQLWCHAR), which is 10 with two-byte units.
            EXPECT_EQ((size_t)wlen, strlen((char*)buf) * sizeof(SQLWCHAR));
            EXPECT_EQ((char*)buf, ToUtf8(wbuf));
            // Rows such as the DBMS version have no fixed text, so only a positive length is
            // required.
            if (c.check == Check::NonEmpty)
                EXPECT_GT(len, 0);
            else
                EXPECT_STREQ(text, (char*)buf);
        } else if (c.kind == Kind::Short) {
            // The sentinel is none of the expected shorts in the table, so an answer that writes
            // nothing fails the comparison.
            SQLUSMALLINT v = 0xEEEE;
            SQLSMALLINT len = -1;
            ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, c.type, &v, sizeof v, &len)) << State(SQL_HANDLE_DBC, dbc);
            EXPECT_EQ(2, len);
            EXPECT_EQ(num, v);
        } else {
            // Both sentinels remain if nothing is written. The wide call passes no length pointer,
            // so only the narrow length is checked.
            SQLUINTEGER v = 0xEEEEEEEE, wv = 0xEEEEEEEE;
            SQLSMALLINT len = -1;
            ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, c.type, &v, sizeof v, &len)) << State(SQL_HANDLE_DBC, dbc);
            ASSERT_EQ(SQL_SUCCESS, SQLGetInfoW(dbc, c.type, &wv, sizeof wv, nullptr));
            EXPECT_EQ(4, len);
            if (c.check == Check::HasBits) {
                // The AND keeps only the expected bits. For example, num 0x3 with v 0x7 gives 0x3
                // and passes, while v 0x5 gives 0x1 and fails.
                EXPECT_EQ(num, v & num) << std::hex << v;
                EXPECT_EQ(num, wv & num) << std::hex << wv;
            } else {
                EXPECT_EQ(num, v);
                EXPECT_EQ(num, wv);
            }
        }
    }
}

// The driver names the library the driver manager loaded, and its version in
// ODBC's ##.##.#### form (Python wrappers read it at connect).
TEST_P(GetInfo, DriverNameAndVersionInOdbcForm)
{
    char buf[256] = {};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DRIVER_NAME, buf, sizeof buf, &len)) << State(SQL_HANDLE_DBC, dbc);
    // The expected name is "lib", then the source's library name, then ".so".
    EXPECT_EQ("lib" + std::string(GetParam().lib) + ".so", std::string(buf));
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DRIVER_VER, buf, sizeof buf, &len)) << State(SQL_HANDLE_DBC, dbc);
    const std::string v = buf;
    // Ten characters with dots at positions 2 and 5 and digits everywhere else, which is the
    // ##.##.#### form.
    ASSERT_EQ(10u, v.size()) << v;
    for (size_t i = 0; i < v.size(); ++i) EXPECT_TRUE(i == 2 || i == 5 ? v[i] == '.' : isdigit((unsigned char)v[i])) << v;
}

TEST_P(GetInfo, WideFormOfConversionTypesAddsTheWideCharacterTypes)
{
    SQLUINTEGER v = 0;
    // On a wide library the answer must be exactly 0xE073FF, which holds every 0x73FF bit plus
    // 0xE00000. Other libraries need only the 0x73FF bits.
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfoW(dbc, SQL_CONVERT_CHAR, &v, sizeof v, nullptr));
    if (WideLibrary(GetParam()))
        EXPECT_EQ(0xE073FFu, v);
    else
        EXPECT_EQ(0x73FFu, v & 0x73FFu);
}

// unixODBC converts the text of a library without the other form itself, and
// its own cut rules differ: each form is checked on the libraries that serve it.
TEST_P(GetInfo, WideTextCutToTheBufferReportsTheFullLengthInBytes)
{
    if (!WideLibrary(GetParam())) GTEST_SKIP() << "the driver manager converts the text";
    // Three units are 6 bytes. The 0xEEEE fill shows which units the driver wrote.
    SQLWCHAR w[3] = {0xEEEE, 0xEEEE, 0xEEEE};
    SQLSMALLINT len = -1;
    // "03.50" into 6 bytes: two characters and the NUL.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, w, sizeof w, &len));
    // The length reports the whole answer in bytes, 5 characters times 2, not the 4 bytes actually
    // written.
    EXPECT_EQ(10, len);
    EXPECT_EQ('0', w[0]);
    EXPECT_EQ('3', w[1]);
    EXPECT_EQ(0, w[2]);
    // 01004 is ODBC's state for string data truncated on the right.
    EXPECT_EQ("01004", State(SQL_HANDLE_DBC, dbc));

    // An agent answer cut the same way.
    SQLWCHAR full[256] = {};
    SQLSMALLINT fullLen = 0;
    // The full read supplies the length and first character that the cut read must reproduce.
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfoW(dbc, SQL_DBMS_NAME, full, sizeof full, &fullLen));
    // Two units are 4 bytes, room for one character and the terminator.
    SQLWCHAR part[2] = {0xEEEE, 0xEEEE};
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfoW(dbc, SQL_DBMS_NAME, part, sizeof part, &len));
    EXPECT_EQ(fullLen, len);
    EXPECT_EQ(full[0], part[0]);
    EXPECT_EQ(0, part[1]);
}

TEST_P(GetInfo, NarrowTextCutToTheBufferReportsTheFullLength)
{
    if (WideLibrary(GetParam())) GTEST_SKIP() << "the driver manager converts the text";
    // Four bytes hold "03." and the terminator, while len must still report all 5 characters of
    // "03.50".
    SQLCHAR buf[4] = {};
    SQLSMALLINT len = -1;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, buf, sizeof buf, &len));
    EXPECT_EQ(5, len);
    EXPECT_STREQ("03.", (char*)buf);
    EXPECT_EQ("01004", State(SQL_HANDLE_DBC, dbc));
}

TEST_P(GetInfo, UnknownTypeIsOutOfRange)
{
    SQLUINTEGER v = 0;
    // 9999 is passed as an information type the driver does not know, and the call must fail with
    // HY096.
    EXPECT_EQ(SQL_ERROR, SQLGetInfo(dbc, 9999, &v, sizeof v, nullptr));
    EXPECT_EQ("HY096", State(SQL_HANDLE_DBC, dbc));
}

TEST_P(GetInfo, SecondReadAnswersFromTheCacheTheSame)
{
    struct Repeat {
        SQLUSMALLINT type;
        bool text;
    };
    // The list mixes numeric and text types, and each is read twice on one connection.
    for (Repeat r : {Repeat{SQL_NUMERIC_FUNCTIONS, false}, Repeat{SQL_STRING_FUNCTIONS, false},
                     Repeat{SQL_OJ_CAPABILITIES, false}, Repeat{SQL_DBMS_VER, true}, Repeat{SQL_KEYWORDS, true},
                     Repeat{SQL_MAX_TABLE_NAME_LEN, false}}) {
        SCOPED_TRACE(r.type);
        char first[4096] = {}, second[4096] = {};
        SQLSMALLINT len1 = 0, len2 = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, r.type, first, sizeof first, &len1));
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, r.type, second, sizeof second, &len2));
        EXPECT_EQ(len1, len2);
        // Both buffers start zeroed, so text rows compare the whole buffer, including the bytes
        // past the terminator. Numeric rows compare only the len1 bytes the driver wrote.
        EXPECT_EQ(0, memcmp(first, second, r.text ? sizeof first : (size_t)len1));
    }
    // 65003 is answered like SQL_OJ_CAPABILITIES and shares its slot.
    SQLUINTEGER oj = 0, alias = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_OJ_CAPABILITIES, &oj, sizeof oj, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, 65003, &alias, sizeof alias, nullptr));
    EXPECT_EQ(oj, alias);
}

TEST_P(GetInfo, CacheIsEmptiedByDisconnect)
{
    char before[256] = {}, after[256] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DBMS_NAME, before, sizeof before, nullptr));
    // The same dbc is disconnected and reconnected with an identical string. The name read
    // afterwards must equal the one read before.
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    std::string cs = ConnString(GetParam());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DBMS_NAME, after, sizeof after, nullptr));
    EXPECT_STREQ(before, after);
}

// There is one instantiation per entry of kKvtSources, and each is named after its name field.
INSTANTIATE_TEST_SUITE_P(Sources, GetInfo, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

// The library called directly: the driver manager refuses SQLGetInfo before a
// connect, the driver itself answers the types it needs no connection for.
using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using SetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetInfoFn = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
using GetDiagRecFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                   SQLSMALLINT, SQLSMALLINT*);

// The checks at 319 go in order: an error state first, then text, otherwise a 32-bit number. Each
// row therefore sets only one of the three.
struct UnconnectedCase {
    const char* name;
    SQLUSMALLINT type;
    SQLRETURN rc;
    const char* state;     // of an error
    const char* text;      // of a text answer
    uint32_t number;       // of a 32-bit answer
};
const UnconnectedCase kUnconnected[] = {
    {"DriverOdbcVersion", SQL_DRIVER_ODBC_VER, SQL_SUCCESS, nullptr, "03.50", 0},
    {"DataSourceName", SQL_DATA_SOURCE_NAME, SQL_SUCCESS, nullptr, "", 0},
    {"ConvertInteger", SQL_CONVERT_INTEGER, SQL_SUCCESS, nullptr, nullptr, 0x73FF},
    {"ConvertDateWithoutCapabilities", SQL_CONVERT_DATE, SQL_SUCCESS, nullptr, nullptr, 0},
    {"DtcTransitionCost", SQL_DTC_TRANSITION_COST, SQL_SUCCESS, nullptr, nullptr, 3},
    {"DbmsVersionNeedsAConnection", SQL_DBMS_VER, SQL_ERROR, "08003", nullptr, 0},
    {"UnknownType", 9999, SQL_ERROR, "HY096", nullptr, 0},
};

TEST(GetInfoUnconnected, DriverAnswersWithoutAConnection)
{
    // The driver library is loaded directly, so SQLGetInfo reaches the driver on a dbc that never
    // connected.
    DirectLib lib("tarvexhs");
    auto alloc = lib.fn<AllocHandleFn>("SQLAllocHandle");
    auto freeh = lib.fn<FreeHandleFn>("SQLFreeHandle");
    auto setEnv = lib.fn<SetEnvAttrFn>("SQLSetEnvAttr");
    auto getInfo = lib.fn<GetInfoFn>("SQLGetInfo");
    auto diag = lib.fn<GetDiagRecFn>("SQLGetDiagRec");
    // All five entry points must resolve before any of them is called.
    ASSERT_TRUE(alloc && freeh && setEnv && getInfo && diag);
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    // The ODBC version is set before the dbc is allocated, because ODBC refuses to allocate a
    // connection on an environment without one.
    ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    for (const UnconnectedCase& c : kUnconnected) {
        SCOPED_TRACE(c.name);
        char buf[64] = {};
        // The -1 sentinel shows whether a numeric answer set its length, which must be 4.
        SQLSMALLINT len = -1;
        SQLRETURN rc = getInfo(dbc, c.type, buf, sizeof buf, &len);
        EXPECT_EQ(c.rc, rc);
        if (c.state) {
            // Six bytes hold the five-character state plus its terminator, and only the first
            // record is read.
            SQLCHAR st[6] = {}, text[256] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT tl = 0;
            diag(SQL_HANDLE_DBC, dbc, 1, st, &native, text, sizeof text, &tl);
            EXPECT_STREQ(c.state, (char*)st);
        } else if (c.text) {
            EXPECT_STREQ(c.text, buf);
        } else {
            uint32_t v = 0;
            // memcpy reads the four answer bytes out of the char buffer without reinterpreting its
            // type.
            memcpy(&v, buf, sizeof v);
            EXPECT_EQ(c.number, v);
            EXPECT_EQ(4, len);
        }
    }
    // The dbc is freed before the env, because an environment that still owns connections cannot
    // be freed.
    freeh(SQL_HANDLE_DBC, dbc);
    freeh(SQL_HANDLE_ENV, env);
}

}  // namespace
