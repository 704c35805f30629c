// Diagnostics of every handle kind, narrow and wide, read through the exported
// functions in-process: table messages, agent texts, record numbers, fields.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

#include "driver/env.h"
#include "fake_agent.h"
#include "util/sqlstate.h"

namespace {

// Keeps only the low byte of each code unit, so the result is exact only for ASCII text; w must
// end with a zero unit.
std::string Narrow(const SQLWCHAR* w)
{
    std::string s;
    for (int i = 0; w[i]; ++i) s += (char)w[i];
    return s;
}

// SetUp allocates the environment, the connection and, once the fake agent has opened that
// connection, a statement and a descriptor on it.
class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        FakeOpen(ConnFromHandle(dbc));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc));
    }
    void TearDown() override
    {
        // The fake connection is closed before the environment handle is freed.
        FakeClose(ConnFromHandle(dbc));
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Casts each kind's record to RecHead so tests can plant a pending status in the shared
    // header; any type other than the first three falls to the descriptor.
    RecHead* Rec(SQLSMALLINT type)
    {
        switch (type) {
        case SQL_HANDLE_ENV: return (RecHead*)EnvFromHandle(env);
        case SQL_HANDLE_DBC: return (RecHead*)ConnFromHandle(dbc);
        case SQL_HANDLE_STMT: return (RecHead*)StmtFromHandle(stmt);
        default: return (RecHead*)DescFromHandle(desc);
        }
    }
    // Any type other than the first three answers the descriptor handle.
    SQLHANDLE H(SQLSMALLINT type)
    {
        switch (type) {
        case SQL_HANDLE_ENV: return env;
        case SQL_HANDLE_DBC: return dbc;
        case SQL_HANDLE_STMT: return stmt;
        default: return desc;
        }
    }
    // Routes an agent text and its native code to the add function of the matching record kind.
    void AddText(SQLSMALLINT type, const char* text, int32_t native)
    {
        switch (type) {
        case SQL_HANDLE_ENV: EnvrAddDiag(EnvFromHandle(env), text, native); break;
        case SQL_HANDLE_DBC: ConnAddDiag(ConnFromHandle(dbc), text, native); break;
        case SQL_HANDLE_STMT: StmtAddDiag(StmtFromHandle(stmt), text, native); break;
        default: DescAddDiag(DescFromHandle(desc), text, native); break;
        }
    }
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr, desc = nullptr;
};

// The four handle kinds each looping test visits; SCOPED_TRACE puts the type number into any
// failure message.
const SQLSMALLINT kTypes[] = {SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT, SQL_HANDLE_DESC};

TEST_F(Diagnostics, PendingStatusIsRecordOneWithTheDriverPrefix)
{
    for (SQLSMALLINT type : kTypes) {
        SCOPED_TRACE(type);
        // Planting the status directly makes a pending driver status without running any call, and
        // it must surface as record 1.
        Rec(type)->pendingCode = SC_24000_CURSOR_STATE;
        SQLCHAR st[6], msg[100];
        SQLINTEGER native = -1;
        SQLSMALLINT len = 0;
        // The state buffer holds the five-character SQLSTATE plus its terminator.
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(type, H(type), 1, st, &native, msg, sizeof msg, &len));
        EXPECT_STREQ("24000", (char*)st) << "24000 keeps its code for ODBC 3";
        EXPECT_STREQ("[Korvanta][ODBC][Driver]Invalid cursor state", (char*)msg);
        // The reported length counts the characters written, without the terminator.
        EXPECT_EQ((SQLSMALLINT)strlen((char*)msg), len);
        // Asking past the last record answers SQL_NO_DATA and still writes "00000" into the state
        // buffer.
        EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(type, H(type), 2, st, &native, msg, sizeof msg, &len));
        EXPECT_STREQ("00000", (char*)st);
        SQLINTEGER count = 0;
        // Record 0 is the header; SQL_DIAG_NUMBER is an integer field, so no buffer length is
        // needed.
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(type, H(type), 0, SQL_DIAG_NUMBER, &count, 0, nullptr));
        EXPECT_EQ(1, count);
        // Reading does not remove: the same record again.
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(type, H(type), 1, st, &native, msg, sizeof msg, &len));
        // A negative buffer length is refused, and record 0 is not a record for SQLGetDiagRec.
        EXPECT_EQ(SQL_ERROR, SQLGetDiagRec(type, H(type), 1, st, &native, msg, -1, &len));
        EXPECT_EQ(SQL_ERROR, SQLGetDiagRec(type, H(type), 0, st, &native, msg, sizeof msg, &len));
    }
}

TEST_F(Diagnostics, AgentTextsKeepTheDatabaseStateAndMessage)
{
    for (SQLSMALLINT type : kTypes) {
        SCOPED_TRACE(type);
        // The text carries two markers; only the last, 42S02, becomes the state and is cut from
        // the message, the earlier bogus one stays in the text, and the agent's own tag follows
        // the driver prefix instead of [Driver].
        AddText(type, "[JDBC Server]Table \"T\" not found [SQLSTATE:bogus][SQLSTATE:42S02]", 42102);
        // A text without a marker keeps the native 0 and is given HY000.
        AddText(type, "Unable to allocate server handle", 0);
        SQLWCHAR st[6], msg[200];
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        // The wide form takes its buffer length in characters.
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRecW(type, H(type), 1, st, &native, msg, 200, &len));
        EXPECT_EQ("42S02", Narrow(st)) << "the last marker is the agent's";
        EXPECT_EQ("[Korvanta][ODBC][JDBC Server]Table \"T\" not found [SQLSTATE:bogus]", Narrow(msg));
        EXPECT_EQ(42102, native);
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRecW(type, H(type), 2, st, &native, msg, 200, &len));
        EXPECT_EQ("HY000", Narrow(st)) << "the driver's own text is a general error";
        SQLWCHAR origin[20];
        SQLSMALLINT olen = 0;
        // The class origin of 42S02 is "ISO 9075": eight characters at two bytes each give the 16
        // expected below.
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagFieldW(type, H(type), 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, &olen));
        EXPECT_EQ("ISO 9075", Narrow(origin));
        EXPECT_EQ(16, olen) << "wide text lengths are in bytes";
        SQLCHAR state[6];
        // Record 2 read through the narrow field call gives the same state as through the wide
        // record call.
        ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(type, H(type), 2, SQL_DIAG_SQLSTATE, state, sizeof state, &olen));
        EXPECT_STREQ("HY000", (char*)state);
    }
}

TEST_F(Diagnostics, WideMessageCutReportsTheFullLengthInCharacters)
{
    // A message with a character outside the BMP: one pair of UTF-16 units.
    AddText(SQL_HANDLE_STMT, "[JDBC Server]caf\xc3\xa9 \xf0\x9f\x98\x80 done[SQLSTATE:01000]", 0);
    // Only its size is used: each '?' stands for one UTF-16 unit, the accented letter taking one
    // and the non-BMP character two, so the size is the full message length in units.
    const std::string expect = "[Korvanta][ODBC][JDBC Server]caf? ?? done";
    SQLWCHAR st[6], msg[8];
    SQLINTEGER native;
    SQLSMALLINT len = 0;
    // Eight units hold seven plus the terminator, so the cut answers SQL_SUCCESS_WITH_INFO while
    // len still reports the whole length.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, st, &native, msg, 8, &len));
    EXPECT_EQ((SQLSMALLINT)expect.size(), len);
    // Seven = buffer of eight minus the terminator.
    EXPECT_EQ(7u, Narrow(msg).size());
    SQLWCHAR big[100];
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, st, &native, big, 100, &len));
    // The pair is followed by the five units of " done", so its first unit sits at len-7 and its
    // second at len-6.
    EXPECT_EQ(0xD83D, big[len - 7]) << "non-BMP character as a surrogate pair";
    EXPECT_EQ(0xDE00, big[len - 6]);
}

TEST_F(Diagnostics, StatementHeaderFieldsAndConnectionOnlyFields)
{
    // -1 first, so the 0 expected below must have been written.
    SQLLEN rows = -1;
    // SQL_DIAG_ROW_COUNT is a statement header field; the same field on a connection is an error.
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr));
    EXPECT_EQ(0, rows);
    EXPECT_EQ(SQL_ERROR, SQLGetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr));
    SQLCHAR fn[32];
    SQLSMALLINT len = -1;
    // With no statement executed, the dynamic function is an empty string of length 0; descriptors
    // refuse the field.
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, fn, sizeof fn, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(SQL_ERROR, SQLGetDiagField(SQL_HANDLE_DESC, desc, 0, SQL_DIAG_DYNAMIC_FUNCTION, fn, sizeof fn, &len));
    // A handle type outside the four kinds answers SQL_INVALID_HANDLE even with a valid handle,
    // for the field call and the wide record call alike.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLGetDiagField(7, stmt, 0, SQL_DIAG_NUMBER, &rows, 0, nullptr));
    SQLWCHAR w[10];
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLGetDiagRecW(7, stmt, 1, w, nullptr, w, 10, &len));
}

TEST_F(Diagnostics, Odbc2EnvironmentsSeeOdbc2States)
{
    SQLINTEGER v2 = SQL_OV_ODBC2;
    // The version is passed as an integer in the pointer argument, as SQLSetEnvAttr expects.
    ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)v2, 0));
    Rec(SQL_HANDLE_STMT)->pendingCode = SC_S1010_SEQUENCE;
    SQLCHAR st[6], msg[100];
    SQLINTEGER native;
    SQLSMALLINT len;
    // With only the statement handle given, SQLError reads that statement's record; under ODBC 2
    // the status keeps its S1 form.
    ASSERT_EQ(SQL_SUCCESS, SQLError(nullptr, nullptr, stmt, st, &native, msg, sizeof msg, &len));
    EXPECT_STREQ("S1010", (char*)st);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    // Planted again, so the second read does not depend on what the first read left on the record.
    Rec(SQL_HANDLE_STMT)->pendingCode = SC_S1010_SEQUENCE;
    ASSERT_EQ(SQL_SUCCESS, SQLError(nullptr, nullptr, stmt, st, &native, msg, sizeof msg, &len));
    EXPECT_STREQ("HY010", (char*)st);
}

TEST_F(Diagnostics, TransactWithAForeignConnectionHandleNeverWidensToTheEnvironment)
{
    // An arbitrary value that names no allocated connection.
    SQLHANDLE bogus = (SQLHANDLE)(uintptr_t)0x00027777;
    // With a connection handle given, SQLTransact acts on that connection alone, so a bad one is
    // refused instead of ending every transaction of the environment.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLTransact(env, bogus, SQL_COMMIT));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLEndTran(SQL_HANDLE_DBC, bogus, SQL_COMMIT));
    // Only environments and connections end transactions: never a silent success.
    EXPECT_EQ(SQL_ERROR, SQLEndTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT));
    // The refusal leaves S1092 pending on the statement itself.
    EXPECT_EQ(SC_S1092_OPTION_TYPE, Rec(SQL_HANDLE_STMT)->pendingCode);
    // An unknown handle type is an invalid handle even with a valid environment.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLEndTran(99, env, SQL_COMMIT));
}

}  // namespace
