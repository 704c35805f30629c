// Direct calls on each library's exports, where a driver manager would hide
// the driver's own answers (handle values, invalid handles, attribute checks).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "arg_cases.h"
#include "odbc_harness.h"
#include "shared_conn_load.h"

namespace {

using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using AllocEnvFn = SQLRETURN (*)(SQLHENV*);
using SetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
using GetDiagRecFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                   SQLSMALLINT, SQLSMALLINT*);
using GetDiagRecWFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                    SQLSMALLINT, SQLSMALLINT*);
using ErrorFn = SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                              SQLSMALLINT*);

SQLRETURN DirectConnect(DirectLib& lib, bool wide, SQLHDBC dbc, const std::string& cs);

class Exports : public ::testing::TestWithParam<KvtLibrary> {
protected:
    void SetUp() override
    {
        // Loads the library named by the test parameter. Every function pointer taken below comes
        // from this object, and it lives exactly as long as the fixture.
        lib = std::make_unique<DirectLib>(GetParam().name);
        // SQLAllocHandle and SQLFreeHandle are resolved once here and shared by every test. Other
        // exports are looked up by name where they are used.
        alloc = lib->fn<AllocHandleFn>("SQLAllocHandle");
        freeh = lib->fn<FreeHandleFn>("SQLFreeHandle");
        setEnv = lib->fn<SetEnvAttrFn>("SQLSetEnvAttr");
        getEnv = lib->fn<GetEnvAttrFn>("SQLGetEnvAttr");
        // A missing export fails the test here, before any test body calls through a null pointer.
        ASSERT_TRUE(alloc && freeh && setEnv && getEnv);
    }

    // SQLSTATE and message of diagnostic record 1, through the narrow or wide export.
    std::pair<std::string, std::string> Diag(SQLSMALLINT type, SQLHANDLE h)
    {
        // Wide libraries are read through SQLGetDiagRecW. Each UTF-16 unit is cast to char, which
        // keeps five-letter SQLSTATEs and ASCII messages intact.
        if (GetParam().wide) {
            auto fn = lib->fn<GetDiagRecWFn>("SQLGetDiagRecW");
            // A wide library without the W export yields a marker that equals no expected
            // SQLSTATE, so the caller's comparison fails and shows the marker.
            if (!fn) return {"<no SQLGetDiagRecW>", ""};
            // Six units hold the five-character SQLSTATE and its terminator; the message buffer
            // takes 299 characters plus its terminator.
            SQLWCHAR st[6] = {}, msg[300] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            // When record 1 is absent or the call fails, both strings come back empty, which
            // matches no expected state.
            if (!SQL_SUCCEEDED(fn(type, h, 1, st, &native, msg, 300, &len))) return {"", ""};
            std::string s, m;
            for (int i = 0; st[i]; ++i) s += (char)st[i];
            for (int i = 0; msg[i]; ++i) m += (char)msg[i];
            return {s, m};
        }
        // The narrow path asks SQLGetDiagRec for the same record; its message length is given in
        // bytes, sizeof msg = 300.
        auto fn = lib->fn<GetDiagRecFn>("SQLGetDiagRec");
        SQLCHAR st[6] = {}, msg[300] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(fn(type, h, 1, st, &native, msg, sizeof msg, &len))) return {"", ""};
        return {(char*)st, (char*)msg};
    }

    // An ODBC 3 (or the given version's) environment and a connection to an
    // in-memory H2 database, through the exports; CloseH2 disconnects and frees them.
    void OpenH2(const std::string& db, bool wide, SQLHENV* env, SQLHDBC* dbc, SQLULEN version = SQL_OV_ODBC3)
    {
        // The steps run in a fixed order: environment, version, connection, connect. An ASSERT
        // failing here returns only from this helper, so callers check HasFatalFailure or wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, env));
        // The version is set before the connection is allocated. The ODBC 2 callers pass
        // SQL_OV_ODBC2 as version and so get S1-prefixed states later.
        ASSERT_EQ(SQL_SUCCESS, setEnv(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)version, 0));
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, *env, dbc));
        // Each db name makes its own H2 in-memory database, so tests that use different names
        // never see each other's tables. When the connect fails, the connection's diagnostic
        // message is printed.
        ASSERT_TRUE(SQL_SUCCEEDED(DirectConnect(*lib, wide, *dbc, "DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:" + db)))
            << Diag(SQL_HANDLE_DBC, *dbc).second;
    }
    // Teardown order matters. The driver refuses to free a connection that is still connected, and
    // an environment that still holds a connection, both with HY010, as
    // StaleAndForeignHandlesNeverReachALiveObject shows.
    void CloseH2(SQLHENV env, SQLHDBC dbc)
    {
        using DisconnectFn = SQLRETURN (*)(SQLHDBC);
        EXPECT_EQ(SQL_SUCCESS, lib->fn<DisconnectFn>("SQLDisconnect")(dbc));
        EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_DBC, dbc));
        EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, env));
    }

    // Owns the loaded library for the whole test. The four pointers below are only valid while it
    // is alive.
    std::unique_ptr<DirectLib> lib;
    AllocHandleFn alloc = nullptr;
    FreeHandleFn freeh = nullptr;
    SetEnvAttrFn setEnv = nullptr;
    GetEnvAttrFn getEnv = nullptr;
};

TEST_P(Exports, HandleValuesCarryTheTypeInTheHighHalf)
{
    // Two environments and one connection are allocated, so the two slots of the environment table
    // and the first slot of the connection table can be checked.
    SQLHANDLE env1 = nullptr, env2 = nullptr, dbc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env1));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env2));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env1, &dbc));
    // Lower 32 bits: table tag << 16 | slot; upper 32: the library's tag byte
    // << 24 | the slot's generation.
    EXPECT_EQ((uintptr_t)0x00010000, (uintptr_t)env1 & 0xFFFFFFFF);
    // With env1 still live, the second environment takes slot 1 of the same table, tag 1.
    EXPECT_EQ((uintptr_t)0x00010001, (uintptr_t)env2 & 0xFFFFFFFF);
    // The connection lives in a table of its own, tag 2, where it takes slot 0.
    EXPECT_EQ((uintptr_t)0x00020000, (uintptr_t)dbc & 0xFFFFFFFF);
    // Only the upper half holds the library's tag byte (its top 8 bits) and the 24-bit generation
    // below it.
    const uintptr_t upper = (uintptr_t)env1 >> 32;
    // The tag byte must be one of four accepted values. The test checks only membership, not which
    // library owns which value.
    EXPECT_EQ(1u, std::set<uintptr_t>({0x11, 0x12, 0x21, 0x22}).count(upper >> 24)) << "the library tag";
    EXPECT_NE(0u, upper & 0xFFFFFF) << "a generation is never 0";
    // The connection is freed before its environment, because freeing an environment that still
    // has a connection is refused.
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, env2));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, env1));
}

// SQLAllocEnv is the ODBC 2 entry point. The environment it makes reads back SQL_OV_ODBC2, while
// SQLAllocHandle's reads back SQL_OV_ODBC3 without any version being set.
TEST_P(Exports, OdbcVersionFollowsTheAllocationCall)
{
    auto allocEnv = lib->fn<AllocEnvFn>("SQLAllocEnv");
    SQLHENV v3 = nullptr, v2 = nullptr;
    SQLINTEGER ver = 0;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &v3));
    ASSERT_EQ(SQL_SUCCESS, allocEnv(&v2));
    ASSERT_EQ(SQL_SUCCESS, getEnv(v3, SQL_ATTR_ODBC_VERSION, &ver, 0, nullptr));
    EXPECT_EQ(SQL_OV_ODBC3, ver);
    ASSERT_EQ(SQL_SUCCESS, getEnv(v2, SQL_ATTR_ODBC_VERSION, &ver, 0, nullptr));
    EXPECT_EQ(SQL_OV_ODBC2, ver);
    // The version can still be changed on an environment with no connections, and the new value is
    // read back at once.
    ASSERT_EQ(SQL_SUCCESS, setEnv(v3, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0));
    ASSERT_EQ(SQL_SUCCESS, getEnv(v3, SQL_ATTR_ODBC_VERSION, &ver, 0, nullptr));
    EXPECT_EQ(SQL_OV_ODBC2, ver);
    // Return codes of the frees are not checked; the assertions above are the point of the test.
    freeh(SQL_HANDLE_ENV, v3);
    freeh(SQL_HANDLE_ENV, v2);
}

// One row of the attribute table. The value travels in the pointer argument, since ODBC passes
// integer attributes by value.
struct EnvAttrCase {
    const char* what;
    SQLINTEGER attr;
    intptr_t value;
    SQLRETURN rc;
    const char* state;  // ODBC 3 state of the refusal, "" when accepted
};

TEST_P(Exports, EnvironmentAttributesAreCheckedAndReadBack)
{
    // The cases run in order on one environment, so each case's "before" value is whatever the
    // previous accepted case left. For example, after "pooling 2 accepted", the refused pooling 3
    // must still read back 2.
    const EnvAttrCase cases[] = {
        {"version 3 accepted", SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, SQL_SUCCESS, ""},
        {"version 3.80 read as an ODBC 3 application", SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3_80, SQL_SUCCESS, ""},
        {"version 4 refused", SQL_ATTR_ODBC_VERSION, 4, SQL_ERROR, "HY024"},
        {"pooling 2 accepted", SQL_ATTR_CONNECTION_POOLING, 2, SQL_SUCCESS, ""},
        {"pooling 3 refused", SQL_ATTR_CONNECTION_POOLING, 3, SQL_ERROR, "HY024"},
        {"cp match 1 accepted", SQL_ATTR_CP_MATCH, 1, SQL_SUCCESS, ""},
        {"cp match -1 refused", SQL_ATTR_CP_MATCH, -1, SQL_ERROR, "HY024"},
        {"output nts 0 accepted", SQL_ATTR_OUTPUT_NTS, 0, SQL_SUCCESS, ""},
        {"unknown attribute refused", 4711, 1, SQL_ERROR, "HY092"},
    };
    SQLHENV env = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SQLINTEGER before = -99, after = -99;
        // The read before the set is not checked, because for the unknown attribute 4711 this read
        // is refused too.
        getEnv(env, c.attr, &before, 0, nullptr);
        EXPECT_EQ(c.rc, setEnv(env, c.attr, (SQLPOINTER)c.value, 0));
        if (c.rc == SQL_SUCCESS) {
            ASSERT_EQ(SQL_SUCCESS, getEnv(env, c.attr, &after, 0, nullptr));
            // Every accepted version, 3.80 included, reads back as SQL_OV_ODBC3. The other
            // attributes read back exactly the value set, e.g. pooling 2 gives 2.
            EXPECT_EQ(c.attr == SQL_ATTR_ODBC_VERSION ? SQL_OV_ODBC3 : c.value, after);
        } else {
            // Diag reads record 1 of the environment, which is the refusal just made. The state
            // must be HY024 for a bad value and HY092 for an unknown attribute.
            EXPECT_EQ(c.state, Diag(SQL_HANDLE_ENV, env).first);
            getEnv(env, c.attr, &after, 0, nullptr);
            // For a refused value, the attribute must read the same before and after the call.
            EXPECT_EQ(before, after) << "a refused value must leave the attribute unchanged";
        }
    }
    SQLINTEGER v = 0;
    // Reading an unknown attribute is refused with the same HY092 as setting it.
    EXPECT_EQ(SQL_ERROR, getEnv(env, 4711, &v, 0, nullptr));
    EXPECT_EQ("HY092", Diag(SQL_HANDLE_ENV, env).first);
    freeh(SQL_HANDLE_ENV, env);
}

TEST_P(Exports, InvalidHandlesAreRefusedWithoutTouchingAnything)
{
    SQLHENV env = nullptr, freed = nullptr;
    SQLHDBC dbc = nullptr;
    // A handle is allocated and freed at once to get a stale value. The environment allocated next
    // takes the same slot, as checked further down.
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &freed));
    ASSERT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, freed));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    SQLINTEGER v = 0;
    // Each value below must resolve to no environment. They are: a live handle of another type,
    // the live environment with its upper half zeroed, the same with its generation raised by one,
    // an altered upper half, a slot far beyond the table, an unknown table tag, and null.
    const struct {
        const char* what;
        SQLHANDLE h;
    } bad[] = {
        {"a connection handle used as an environment", dbc},
        {"upper 32 bits cleared", (SQLHANDLE)((uintptr_t)env & 0xFFFFFFFF)},
        {"another generation", (SQLHANDLE)((uintptr_t)env + ((uintptr_t)1 << 32))},
        {"another library's tag", (SQLHANDLE)((uintptr_t)env ^ ((uintptr_t)0x30 << 48))},
        {"slot far past the table", (SQLHANDLE)(uintptr_t)0x0001FFFF},
        {"foreign tag", (SQLHANDLE)(uintptr_t)0x77770000},
        {"null", nullptr},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        // Both the get and the set must answer SQL_INVALID_HANDLE for every bad value.
        EXPECT_EQ(SQL_INVALID_HANDLE, getEnv(b.h, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr));
        // The set passes 2 (SQL_OV_ODBC2). Because of this, a value wrongly resolved to the live
        // environment would change that environment's version.
        EXPECT_EQ(SQL_INVALID_HANDLE, setEnv(b.h, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)2, 0));
    }
    // The freed environment's slot now belongs to the live one, but the stale
    // value carries the old generation: it resolves to nothing.
    EXPECT_EQ((uintptr_t)freed & 0xFFFFFFFF, (uintptr_t)env & 0xFFFFFFFF);
    // Same low half but a different full value: only the generation tells the stale handle from
    // the live one.
    EXPECT_NE(freed, env);
    EXPECT_EQ(SQL_INVALID_HANDLE, getEnv(freed, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr));
    // The stale value can't free the live environment that now occupies its slot.
    EXPECT_EQ(SQL_INVALID_HANDLE, freeh(SQL_HANDLE_ENV, freed));
    // A live environment value given as SQL_HANDLE_DBC is refused: the declared type and the
    // value's table must agree.
    EXPECT_EQ(SQL_INVALID_HANDLE, freeh(SQL_HANDLE_DBC, env));
    // Handle type numbers 5 and 7 answer SQL_INVALID_HANDLE rather than SQL_ERROR, even with a
    // valid environment.
    EXPECT_EQ(SQL_INVALID_HANDLE, alloc(5, env, &dbc));
    EXPECT_EQ(SQL_INVALID_HANDLE, freeh(7, env));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_DBC, dbc));
    // Freeing the same connection a second time answers SQL_INVALID_HANDLE, because its generation
    // is gone.
    EXPECT_EQ(SQL_INVALID_HANDLE, freeh(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, env));
    // The same holds for a second free of the environment.
    EXPECT_EQ(SQL_INVALID_HANDLE, freeh(SQL_HANDLE_ENV, env));
}

// Narrow or wide SQLDriverConnect / SQLExecDirect on the library's exports.
SQLRETURN DirectConnect(DirectLib& lib, bool wide, SQLHDBC dbc, const std::string& cs)
{
    // The wide form widens each byte of cs to one SQLWCHAR and adds a terminator, which is exact
    // for ASCII connection strings.
    if (wide) {
        using Fn = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                 SQLUSMALLINT);
        std::vector<SQLWCHAR> w(cs.begin(), cs.end());
        w.push_back(0);
        // No window, no output buffer and SQL_DRIVER_NOPROMPT: the connection must come from the
        // string alone.
        return lib.fn<Fn>("SQLDriverConnectW")(dbc, nullptr, w.data(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT);
    }
    using Fn = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                             SQLUSMALLINT);
    return lib.fn<Fn>("SQLDriverConnect")(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT);
}

// Runs SQL through SQLExecDirect or SQLExecDirectW, widening byte by byte like DirectConnect, with
// SQL_NTS as the length.
SQLRETURN DirectExec(DirectLib& lib, bool wide, SQLHSTMT stmt, const std::string& sql)
{
    if (wide) {
        std::vector<SQLWCHAR> w(sql.begin(), sql.end());
        w.push_back(0);
        return lib.fn<SQLRETURN (*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER)>("SQLExecDirectW")(stmt, w.data(), SQL_NTS);
    }
    return lib.fn<SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLExecDirect")(stmt, (SQLCHAR*)sql.c_str(),
                                                                                 SQL_NTS);
}

TEST_P(Exports, StaleAndForeignHandlesNeverReachALiveObject)
{
    // Another library loaded beside this one: the same slot, another tag.
    int mine = 0;
    while (std::string(kKvtLibraries[mine].name) != GetParam().name) ++mine;
    // Takes the next entry of kKvtLibraries, wrapping after the fourth, so each library is checked
    // against a different one. The loop above finds the parameter's own index.
    const KvtLibrary& other = kKvtLibraries[(mine + 1) % 4];
    // The second library stays loaded beside this one for the rest of the test.
    DirectLib lib2(other.name);
    SQLHENV env = nullptr, env2 = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, lib2.fn<AllocHandleFn>("SQLAllocHandle")(SQL_HANDLE_ENV, nullptr, &env2));
    SQLINTEGER v = 0;
    // A handle from this library passed to the other library's export must be refused.
    EXPECT_EQ(SQL_INVALID_HANDLE, lib2.fn<GetEnvAttrFn>("SQLGetEnvAttr")(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr))
        << "a handle of " << GetParam().name << " in " << other.name;
    // The reverse case: the other library's handle passed to this library's SQLGetEnvAttr.
    EXPECT_EQ(SQL_INVALID_HANDLE, getEnv(env2, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr));
    // env2 is freed through its own library's export.
    lib2.fn<FreeHandleFn>("SQLFreeHandle")(SQL_HANDLE_ENV, env2);

    // Two connections; a freed statement of the first must not run SQL on the
    // second's statement that took its slot.
    SQLHDBC dbc1 = nullptr, dbc2 = nullptr;
    // env gets its version only now, before connections are allocated; until here it served only
    // the cross-library check.
    ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc1));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc2));
    // Two separate in-memory databases, stale_1 and stale_2. If the stale statement reached the
    // live one, the table "leaked" would appear in the second database.
    const std::string cs = "DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:stale_";
    ASSERT_TRUE(SQL_SUCCEEDED(DirectConnect(*lib, GetParam().wide, dbc1, cs + "1"))) << Diag(SQL_HANDLE_DBC, dbc1).second;
    ASSERT_TRUE(SQL_SUCCEEDED(DirectConnect(*lib, GetParam().wide, dbc2, cs + "2"))) << Diag(SQL_HANDLE_DBC, dbc2).second;
    SQLHSTMT s1 = nullptr, s2 = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc1, &s1));
    // s1 is freed before s2 is allocated on the other connection. Statements of both connections
    // come from one table, so s2 takes s1's slot.
    ASSERT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_STMT, s1));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc2, &s2));
    EXPECT_EQ((uintptr_t)s1 & 0xFFFFFFFF, (uintptr_t)s2 & 0xFFFFFFFF) << "the slot was reused";
    // The stale s1 must be refused, not run on s2's connection.
    EXPECT_EQ(SQL_INVALID_HANDLE, DirectExec(*lib, GetParam().wide, s1, "CREATE TABLE leaked(x INT)"));
    // s2 itself runs normally, which proves the slot holds a live statement.
    EXPECT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, s2, "CREATE TABLE mine(x INT)"));

    // Only environments and connections end transactions.
    using EndTranFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    auto endTran = lib->fn<EndTranFn>("SQLEndTran");
    // SQLEndTran with the statement handle type on a live statement is SQL_ERROR, with HY092
    // recorded on that statement.
    EXPECT_EQ(SQL_ERROR, endTran(SQL_HANDLE_STMT, s2, SQL_COMMIT));
    EXPECT_EQ("HY092", Diag(SQL_HANDLE_STMT, s2).first);
    // The stale s1 fails earlier, as an invalid handle, before the handle type is judged.
    EXPECT_EQ(SQL_INVALID_HANDLE, endTran(SQL_HANDLE_STMT, s1, SQL_COMMIT));

    // A connected connection, or an environment with one, is not freed.
    EXPECT_EQ(SQL_ERROR, freeh(SQL_HANDLE_DBC, dbc1));
    // dbc1 is still connected, so freeing it fails with HY010. The environment then fails the same
    // way because its connections are still allocated.
    EXPECT_EQ("HY010", Diag(SQL_HANDLE_DBC, dbc1).first);
    EXPECT_EQ(SQL_ERROR, freeh(SQL_HANDLE_ENV, env));
    EXPECT_EQ("HY010", Diag(SQL_HANDLE_ENV, env).first);
    // The refusals left s2 and its connection usable.
    EXPECT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, s2, "DROP TABLE mine")) << "still usable";
    using DisconnectFn = SQLRETURN (*)(SQLHDBC);
    EXPECT_EQ(SQL_SUCCESS, lib->fn<DisconnectFn>("SQLDisconnect")(dbc1));
    EXPECT_EQ(SQL_SUCCESS, lib->fn<DisconnectFn>("SQLDisconnect")(dbc2));
    // Once dbc1 is freed, its value is stale, and even SQLDisconnect answers SQL_INVALID_HANDLE.
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_DBC, dbc1));
    EXPECT_EQ(SQL_INVALID_HANDLE, lib->fn<DisconnectFn>("SQLDisconnect")(dbc1)) << "a stale connection handle";
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_DBC, dbc2));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, env));
}

// A program that allocates and frees statements one after another reuses one
// slot: a statement handle it kept by mistake must stay invalid through
// 200,000 reuses, not reach a later statement of the slot.
TEST_P(Exports, AStaleStatementHandleStaysInvalidThrough200000Reuses)
{
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    ASSERT_TRUE(SQL_SUCCEEDED(DirectConnect(*lib, GetParam().wide, dbc, "DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:reuse")))
        << Diag(SQL_HANDLE_DBC, dbc).second;
    using GetStmtAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    // The attribute getter is the one matching the library's width, because the wide libraries
    // export SQLGetStmtAttrW in place of the plain name.
    auto getAttr = lib->fn<GetStmtAttrFn>(GetParam().wide ? "SQLGetStmtAttrW" : "SQLGetStmtAttr");
    ASSERT_TRUE(getAttr);
    SQLHSTMT first = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &first));
    // first is allocated and freed before the loop, so its value is stale from the first round on.
    ASSERT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_STMT, first));
    int sameSlot = 0, reached = 0;
    for (int i = 0; i < 200000; ++i) {
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &s)) << i;
        // Only the lower halves (table tag and slot) are compared. A match means s occupies the
        // slot that first once held.
        if (((uintptr_t)s & 0xFFFFFFFF) == ((uintptr_t)first & 0xFFFFFFFF)) {
            ++sameSlot;
            SQLULEN size = 0;
            // Any answer other than SQL_INVALID_HANDLE means the stale value reached the live
            // statement s.
            if (getAttr(first, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr) != SQL_INVALID_HANDLE) ++reached;
        }
        // Each statement is freed before the next allocation, leaving exactly one free slot to
        // reuse.
        ASSERT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_STMT, s)) << i;
    }
    // With 200000 rounds, every round must take that same slot, and the stale value must stay
    // refused in every one.
    EXPECT_EQ(200000, sameSlot) << "every statement took the first one's slot";
    EXPECT_EQ(0, reached) << "the stale handle reached a later statement";
    using DisconnectFn = SQLRETURN (*)(SQLHDBC);
    EXPECT_EQ(SQL_SUCCESS, lib->fn<DisconnectFn>("SQLDisconnect")(dbc));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, env));
}

// True when the process's C heap (the main arena, where this thread's
// allocations go) holds the bytes of text. The Java VM's heap is elsewhere.
bool CHeapHolds(const char* text)
{
    // Reads the process's own memory map. If it can't be opened, the answer is false.
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps) return false;
    char line[512];
    bool found = false;
    const size_t n = strlen(text);
    // Lines are read into a 512-byte buffer until the first match.
    while (!found && fgets(line, sizeof line, maps)) {
        // Only mappings labelled [heap] are searched; every other mapping is skipped.
        if (!strstr(line, "[heap]")) continue;
        unsigned long lo = 0, hi = 0;
        // The line starts with the mapping's start and end addresses in hex; a line that doesn't
        // parse is skipped.
        if (sscanf(line, "%lx-%lx", &lo, &hi) != 2) continue;
        // The whole mapping is searched in place for the n bytes of text, without its terminating
        // NUL.
        found = memmem((const void*)lo, hi - lo, text, n) != nullptr;
    }
    fclose(maps);
    return found;
}

// After a connect, a statement and a disconnect, no copy of the password the
// driver made (connection-string copies, the parsed options, the completed
// string, the connection's and the agent's records) is left readable in the
// C heap. The password and the connection string live on this test's stack.
TEST_P(Exports, PasswordCopiesAreWipedOnceTheyAreNoLongerNeeded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory elsewhere";
#endif
    // A fresh random value of 32 characters, each drawn from a 16-letter set, plus the NUL. Any
    // copy found later must therefore come from this connection.
    char secret[33];
    std::random_device rd;
    for (int i = 0; i < 32; ++i) secret[i] = "ghijklmnopqrstuv"[rd() % 16];
    secret[32] = '\0';
    char cs[256];
    // The connection string is also built on the stack. The only heap copies are then the ones the
    // library made.
    snprintf(cs, sizeof cs, "DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:wipe;UID=sa;PWD=%s", secret);
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    SQLRETURN rc;
    if (GetParam().wide) {
        using Fn = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                 SQLUSMALLINT);
        // The wide form widens the stack string into a stack buffer of UTF-16 units.
        SQLWCHAR wcs[256];
        size_t i = 0;
        for (; cs[i]; ++i) wcs[i] = (SQLWCHAR)cs[i];
        wcs[i] = 0;
        // The completed connection string is requested, so the driver must build it. The stack
        // buffer that receives it is cleared right after the call.
        SQLWCHAR out[512];
        SQLSMALLINT outLen = 0;
        rc = lib->fn<Fn>("SQLDriverConnectW")(dbc, nullptr, wcs, SQL_NTS, out, 512, &outLen, SQL_DRIVER_NOPROMPT);
        memset(out, 0, sizeof out);
    } else {
        using Fn = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                 SQLUSMALLINT);
        SQLCHAR out[512];
        SQLSMALLINT outLen = 0;
        rc = lib->fn<Fn>("SQLDriverConnect")(dbc, nullptr, (SQLCHAR*)cs, SQL_NTS, out, 512, &outLen,
                                             SQL_DRIVER_NOPROMPT);
        memset(out, 0, sizeof out);
    }
    // A failed connect stops the test with the driver's message.
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, dbc).second;
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &s));
    // A statement runs and every handle is freed before the heap is searched. By then no copy of
    // the password may remain readable.
    EXPECT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, s, "SELECT 1"));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_STMT, s));
    using DisconnectFn = SQLRETURN (*)(SQLHDBC);
    EXPECT_EQ(SQL_SUCCESS, lib->fn<DisconnectFn>("SQLDisconnect")(dbc));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, env));
    EXPECT_FALSE(CHeapHolds(secret)) << "a copy of the password is left in the C heap";
    // The stack copy of the connection string is cleared before the function returns.
    memset(cs, 0, sizeof cs);
}

// Changes through a keyset-driven cursor whose rows another statement
// deleted match no row: the new-value block goes from the driver core to the
// cursor layer and is freed there exactly once (the sanitized build of these
// tests shows a double free or a use after free of it), and the rows say why.
TEST_P(Exports, ChangesThatMatchNoRowReportTheConflictAndFreeTheirValuesOnce)
{
    const bool wide = GetParam().wide;
    using SetStmtAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using BindColFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    using FetchScrollFn = SQLRETURN (*)(SQLHSTMT, SQLSMALLINT, SQLLEN);
    using BulkFn = SQLRETURN (*)(SQLHSTMT, SQLSMALLINT);
    using SetPosFn = SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
    using DisconnectFn = SQLRETURN (*)(SQLHDBC);
    // The statement attribute setter has a W form in the wide libraries. The other four exports
    // below have one name for both widths.
    auto setAttr = lib->fn<SetStmtAttrFn>(wide ? "SQLSetStmtAttrW" : "SQLSetStmtAttr");
    auto bind = lib->fn<BindColFn>("SQLBindCol");
    auto fetch = lib->fn<FetchScrollFn>("SQLFetchScroll");
    auto bulk = lib->fn<BulkFn>("SQLBulkOperations");
    auto setPos = lib->fn<SetPosFn>("SQLSetPos");
    ASSERT_TRUE(setAttr && bind && fetch && bulk && setPos);

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT cursor = nullptr, work = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    // The database name includes the library name, so each instantiation gets its own table t.
    const std::string cs = std::string("DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:nomatch_") + GetParam().name;
    ASSERT_TRUE(SQL_SUCCEEDED(DirectConnect(*lib, wide, dbc, cs))) << Diag(SQL_HANDLE_DBC, dbc).second;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &work));
    // work creates and later empties the table; cursor holds the keyset over it.
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &cursor));
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, wide, work, "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))"));
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, wide, work, "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"));

    constexpr SQLULEN kRows = 3;
    // Bookmarks are held in 4-byte slots, with sizeof marks[0] as the buffer length for
    // SQL_C_VARBOOKMARK.
    SQLINTEGER marks[kRows] = {};
    char names[kRows][21] = {};
    SQLLEN markInd[kRows] = {}, nameInd[kRows] = {};
    SQLUSMALLINT statuses[kRows] = {};
    // The cursor is keyset-driven with value comparison. It uses variable bookmarks, which update
    // and delete by bookmark need, and a rowset of three rows with a status array.
    ASSERT_EQ(SQL_SUCCESS, setAttr(cursor, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, setAttr(cursor, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    ASSERT_EQ(SQL_SUCCESS, setAttr(cursor, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
    ASSERT_EQ(SQL_SUCCESS, setAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRows, 0));
    ASSERT_EQ(SQL_SUCCESS, setAttr(cursor, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
    // Column 0 is the bookmark column. Only name (column 2) is bound besides it; id stays unbound.
    ASSERT_EQ(SQL_SUCCESS, bind(cursor, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd));
    ASSERT_EQ(SQL_SUCCESS, bind(cursor, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, wide, cursor, "SELECT id, name FROM t ORDER BY id"))
        << Diag(SQL_HANDLE_STMT, cursor).second;
    // One fetch brings all three rows into the rowset.
    ASSERT_EQ(SQL_SUCCESS, fetch(cursor, SQL_FETCH_NEXT, 0)) << Diag(SQL_HANDLE_STMT, cursor).second;
    // Every row is deleted through the other statement after the fetch, so no key or bookmark of
    // the rowset matches a row any more.
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, wide, work, "DELETE FROM t"));
    // New names are set for all three rows as NUL-terminated strings, ready for the update.
    for (SQLULEN r = 0; r < kRows; ++r) {
        snprintf(names[r], sizeof names[r], "new %d", (int)r);
        nameInd[r] = SQL_NTS;
    }

    // Rows gone underneath: the cursor conflict warning, each row in error.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, bulk(cursor, SQL_UPDATE_BY_BOOKMARK));
    // Bulk update by bookmark: 01001 is recorded, and every status is set to SQL_ROW_ERROR.
    EXPECT_EQ("01001", Diag(SQL_HANDLE_STMT, cursor).first);
    EXPECT_EQ((std::vector<SQLUSMALLINT>(kRows, SQL_ROW_ERROR)), std::vector<SQLUSMALLINT>(statuses, statuses + kRows));
    // This status is reset so the next check sees SQLSetPos write SQL_ROW_ERROR itself rather than
    // a leftover.
    statuses[1] = SQL_ROW_SUCCESS;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, setPos(cursor, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("01001", Diag(SQL_HANDLE_STMT, cursor).first);
    EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
    // A delete by bookmark of rows already gone must not succeed; its exact code is not checked.
    EXPECT_NE(SQL_SUCCESS, bulk(cursor, SQL_DELETE_BY_BOOKMARK));

    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_STMT, cursor));
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_STMT, work));
    EXPECT_EQ(SQL_SUCCESS, lib->fn<DisconnectFn>("SQLDisconnect")(dbc));
    freeh(SQL_HANDLE_DBC, dbc);
    freeh(SQL_HANDLE_ENV, env);
}

TEST_P(Exports, NullOutputPointersFailWithoutAWrite)
{
    // A null output pointer for a new environment is refused, and there is no handle yet to record
    // a diagnostic on.
    EXPECT_EQ(SQL_ERROR, alloc(SQL_HANDLE_ENV, nullptr, nullptr));
    auto allocEnv = lib->fn<AllocEnvFn>("SQLAllocEnv");
    // The ODBC 2 allocation refuses a null output the same way.
    EXPECT_EQ(SQL_ERROR, allocEnv(nullptr));
    SQLHENV env = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    // With a live parent environment, the refusal is recorded on that environment as HY009.
    EXPECT_EQ(SQL_ERROR, alloc(SQL_HANDLE_DBC, env, nullptr));
    EXPECT_EQ("HY009", Diag(SQL_HANDLE_ENV, env).first);
    freeh(SQL_HANDLE_ENV, env);
}

TEST_P(Exports, DisconnectOfANeverConnectedHandleIsRefused)
{
    using DisconnectFn = SQLRETURN (*)(SQLHDBC);
    auto disconnect = lib->fn<DisconnectFn>("SQLDisconnect");
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    // A connection that never connected can't disconnect: SQL_ERROR with 08003.
    EXPECT_EQ(SQL_ERROR, disconnect(dbc));
    EXPECT_EQ("08003", Diag(SQL_HANDLE_DBC, dbc).first);
    freeh(SQL_HANDLE_DBC, dbc);
    freeh(SQL_HANDLE_ENV, env);
}

TEST_P(Exports, StatementsAndDescriptorsNeedAnOpenConnection)
{
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    for (SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
        // A non-null sentinel, so the check below proves the output was written to null.
        SQLHANDLE out = (SQLHANDLE)0x1234;
        EXPECT_EQ(SQL_ERROR, alloc(type, dbc, &out));
        EXPECT_EQ(nullptr, out) << "the output is cleared before the refusal";
        auto [state, msg] = Diag(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ("08003", state);
        // The full message text, bracketed prefixes included, is compared.
        EXPECT_EQ("[Korvanta][ODBC][Driver]Connection not open", msg);
    }
    freeh(SQL_HANDLE_DBC, dbc);
    freeh(SQL_HANDLE_ENV, env);
}

using ErrorWFn = SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                               SQLSMALLINT*);

TEST_P(Exports, SqlErrorTakesThePendingStatusOnce)
{
    SQLHENV env = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    // Leaves one pending HY092 record on the environment, for SQLError to take.
    ASSERT_EQ(SQL_ERROR, setEnv(env, 4711, nullptr, 0));
    // Both forms answer the same: state, native 0, then nothing left to take.
    auto take = [&](SQLHENV e, std::string* state, SQLSMALLINT* len, SQLSMALLINT bufChars) {
        // Starts at -1, so the check below shows the call wrote 0.
        SQLINTEGER native = -1;
        SQLRETURN rc;
        // Reads through SQLErrorW or SQLError with only the environment handle. bufChars sets the
        // message buffer size, and len receives the full length.
        if (GetParam().wide) {
            SQLWCHAR st[6] = {}, msg[128] = {};
            rc = lib->fn<ErrorWFn>("SQLErrorW")(e, nullptr, nullptr, st, &native, msg, bufChars, len);
            state->clear();
            // The wide state is rebuilt unit by unit into the narrow string.
            for (int i = 0; st[i]; ++i) *state += (char)st[i];
        } else {
            SQLCHAR st[6] = {}, msg[128] = {};
            rc = lib->fn<ErrorFn>("SQLError")(e, nullptr, nullptr, st, &native, msg, bufChars, len);
            *state = (char*)st;
        }
        // native is checked only when a record was actually returned.
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(0, native);
        }
        return rc;
    };
    std::string state;
    SQLSMALLINT len = 0;
    // The first take returns HY092 with the message's full length.
    EXPECT_EQ(SQL_SUCCESS, take(env, &state, &len, 128));
    EXPECT_EQ("HY092", state);
    const std::string full = "[Korvanta][ODBC][Driver]Option type out of range";
    EXPECT_EQ((SQLSMALLINT)full.size(), len);
    // SQLError consumes the record it returns, so a second call finds nothing: SQL_NO_DATA.
    EXPECT_EQ(SQL_NO_DATA, take(env, &state, &len, 128));
    // A cut message answers SQL_SUCCESS_WITH_INFO with the full length.
    ASSERT_EQ(SQL_ERROR, setEnv(env, 4711, nullptr, 0));
    // A buffer of 10 characters cuts the message. The answer is SQL_SUCCESS_WITH_INFO, yet len
    // still reports the full length.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, take(env, &state, &len, 10));
    EXPECT_EQ((SQLSMALLINT)full.size(), len);
    // A null environment with null connection and statement answers SQL_INVALID_HANDLE.
    EXPECT_EQ(SQL_INVALID_HANDLE, take(nullptr, &state, &len, 128));
    freeh(SQL_HANDLE_ENV, env);
}

// The trace opens at the first call of a process, so each case runs in a fresh one.
std::string RunTraceChild(const char* lib, const std::string& setting, const std::string& traceFile,
                          std::string* stderrText = nullptr, const char* mode = "")
{
    // The child's stderr goes to a file in a temporary directory of its own.
    std::string dir = MakeTempDir("trace-err");
    // The setting is single-quoted, so the shell passes $ sequences to the child unchanged, which
    // the escape test needs. mode is passed as the child's last argument and is empty by default.
    std::string cmd = "KVT_DEBUGFILE='" + setting + "' " + KVT_TRACE_CHILD + " " + KvtLibPath(lib) + " " + mode +
                      " 2>" + dir + "/err";
    // The child must exit with status 0.
    EXPECT_EQ(0, system(cmd.c_str())) << cmd;
    if (stderrText) *stderrText = ReadFile(dir + "/err");
    // An empty traceFile means no trace is read, as when the trace goes to stderr or to a name the
    // caller can't know.
    return traceFile.empty() ? "" : ReadFile(traceFile);
}

TEST_P(Exports, TraceRecordsEachCallAndItsReturnCode)
{
    std::string file = MakeTempDir("trace") + "/trace.log";
    // The setting names the trace file directly, and the same path is read back.
    std::string t = RunTraceChild(GetParam().name, file, file);
    EXPECT_NE(std::string::npos, t.find("** Korvanta ODBC Trace file for TRACE_CHILD **")) << t;
    EXPECT_NE(std::string::npos, t.find("** started on ")) << t;
    // Each call's entry starts with "[" and follows an empty line.
    EXPECT_NE(std::string::npos, t.find("\n\n[")) << "an empty line before each call";
    // handleType=1 is SQL_HANDLE_ENV, so this is the environment allocation.
    EXPECT_NE(std::string::npos, t.find("] SQLAllocHandle\nhandleType=1\n")) << t;
    // The environment's low half, 00010000 (table 1, slot 0), is followed by attribute 200,
    // SQL_ATTR_ODBC_VERSION.
    EXPECT_NE(std::string::npos, t.find("00010000\nAttribute=200 ValuePtr=")) << t;
    // Handles are traced as 16 uppercase hex digits: all 64 bits, not just the low half.
    EXPECT_TRUE(std::regex_search(t, std::regex("\\] SQLGetEnvAttr hEnv=[0-9A-F]{16}\n"))) << "the whole handle: " << t;
    EXPECT_NE(std::string::npos, t.find("] SQLGetEnvAttr: returning SQL_SUCCESS")) << t;
    // The child also passes an invalid handle value. It is traced as given and answered
    // SQL_INVALID_HANDLE.
    EXPECT_NE(std::string::npos, t.find("] SQLGetEnvAttr hEnv=17777\n")) << t;
    EXPECT_NE(std::string::npos, t.find("] SQLGetEnvAttr: returning SQL_INVALID_HANDLE")) << t;
    EXPECT_NE(std::string::npos, t.find("** finished on ")) << t;
    // The trace ends with a closing line only after a normal end of the process.
    EXPECT_NE(std::string::npos, t.find("** normal end **")) << t;
}

TEST_P(Exports, EntryPointsPassEveryArgumentAtItsFullWidth)
{
    std::string file = MakeTempDir("trace-args") + "/trace.log";
    // In "args" mode the child calls entry points with values beyond 16 and 32 bits. For example,
    // ipar=65535 shows an unsigned 16-bit value that wasn't sign-extended to -1, and
    // cbColDef=5000000000 needs 64 bits.
    std::string t = RunTraceChild(GetParam().name, file, file, nullptr, "args");
    // SQLUSMALLINT zero-extended, SQLSMALLINT sign-extended, SQLULEN/SQLLEN/pointers 64-bit.
    EXPECT_NE(std::string::npos,
              t.find("] SQLBindParameter hStmt=30005\nipar=65535 fParamType=1 fCType=-8 fSqlType=-9 "
                     "cbColDef=5000000000 ibScale=-7 rgbValue=1234 cbValueMax=18446744069709551616 pcbValue=5678"))
        << t;
    // fOffset=-3000000000 lies below the 32-bit range, so it arrives intact only as a full SQLLEN.
    EXPECT_NE(std::string::npos, t.find("] SQLFetchScroll hStmt=30005\nfOrient=6, fOffset=-3000000000")) << t;
    // irow=70000 exceeds 16 bits and must arrive whole as SQLSETPOSIROW.
    EXPECT_NE(std::string::npos, t.find("] SQLSetPos hStmt=30005\nirow=70000 fOption=1 fLock=0")) << t;
    // The wide form hands the handler a UTF-8 copy with SQL_NTS; the narrow one its own length.
    EXPECT_NE(std::string::npos, t.find(GetParam().wide ? "cbSqlStr=-3\n" : "cbSqlStr=6\n")) << t;
    // The traced name follows the library's width: SQLExecDirectW in the wide libraries.
    EXPECT_NE(std::string::npos, t.find(GetParam().wide ? "] SQLExecDirectW hStmt=30005" : "] SQLExecDirect hStmt=30005"))
        << t;
}

TEST_P(Exports, TraceSettingExpandsEscapesAndStderrTraces)
{
    std::string dir = MakeTempDir("trace-esc");
    // $$ gives one dollar; an unknown escape drops both characters; a trailing $ is ignored.
    RunTraceChild(GetParam().name, dir + "/t$$-$Q$P.log$", "");
    // Lists the directory with ls to see which trace file name the escapes produced.
    std::string listing;
    FILE* p = popen(("ls " + dir).c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) listing += buf;
    if (p) pclose(p);
    // $$ became a single $, so the name begins "t$-".
    EXPECT_NE(std::string::npos, listing.find("t$-")) << listing;
    // The unknown escape $Q left none of its characters in the name.
    EXPECT_EQ(std::string::npos, listing.find("$Q")) << listing;
    std::string err;
    // The setting "stderr" sends the trace to standard error, so no trace file is read.
    RunTraceChild(GetParam().name, "stderr", "", &err);
    EXPECT_NE(std::string::npos, err.find("SQLGetEnvAttr: returning SQL_SUCCESS")) << err;
}

// Runs the trace child with an environment of its own; a child that hangs is
// killed after 30 s and answers 124.
int RunChildWith(const char* lib, const std::string& envText, std::string* stderrText)
{
    std::string dir = MakeTempDir("child-err");
    // env -u drops any KVT_DEBUGFILE inherited from the test's own environment, so only envText
    // decides tracing. timeout sends KILL after 30 seconds.
    std::string cmd = "env -u KVT_DEBUGFILE " + envText + " timeout -s KILL 30 " + KVT_TRACE_CHILD + " " +
                      KvtLibPath(lib) + " 2>" + dir + "/err";
    int st = system(cmd.c_str());
    if (stderrText) *stderrText = ReadFile(dir + "/err");
    // Normal exit gives the exit status; death by a signal gives 128 plus the signal number, as a
    // shell reports it.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST_P(Exports, TraceIsNeverWrittenThroughALinkOrIntoAFifo)
{
    std::string dir = MakeTempDir("trace-safe");
    const std::string victim = dir + "/victim", link = dir + "/trace.log", fifo = dir + "/fifo";
    { std::ofstream(victim) << "precious"; }
    // trace.log is a symbolic link to victim, and fifo is a named pipe. Both are offered as trace
    // files.
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string err;
    // A refused trace file must not stop the library: the child still exits with 0.
    EXPECT_EQ(0, RunChildWith(GetParam().name, "KVT_DEBUGFILE=" + link, &err));
    EXPECT_EQ("precious", ReadFile(victim)) << "the link's target is left alone";
    EXPECT_NE(std::string::npos, err.find("trace file " + link + " not opened (it is a symbolic link)")) << err;
    // The message is given once: its first and last positions coincide (presence was checked just
    // above).
    EXPECT_EQ(err.find("not opened"), err.rfind("not opened")) << "said once: " << err;
    // Opening a FIFO for writing blocks until a reader appears. The child must still finish, with
    // status 0, inside the timeout.
    EXPECT_EQ(0, RunChildWith(GetParam().name, "KVT_DEBUGFILE=" + fifo, &err)) << "a FIFO must not block the load";
    EXPECT_NE(std::string::npos, err.find("not a regular file")) << err;

    const std::string fresh = dir + "/fresh.log";
    // A trace file that doesn't exist yet is created by the library.
    EXPECT_EQ(0, RunChildWith(GetParam().name, "KVT_DEBUGFILE=" + fresh, &err));
    struct stat st {};
    ASSERT_EQ(0, stat(fresh.c_str(), &st));
    // The mode is masked with 07777 to drop the file-type bits; only the owner's read and write
    // may remain.
    EXPECT_EQ(0600u, st.st_mode & 07777) << "a trace may hold SQL text: only its owner reads it";
    // A trace that opens normally writes nothing to stderr.
    EXPECT_EQ("", err);
}

// A trace file planted by someone else (here: one others may read, in a
// sticky world-writable directory) and a path through a linked directory are
// refused: the driver runs without a trace and says so once.
TEST_P(Exports, TraceIsNeverWrittenIntoAFileOthersMayReadOrThroughALinkedDirectory)
{
    std::string dir = MakeTempDir("trace-owner");
    // The directory is made world-writable with the sticky bit (01777).
    ASSERT_EQ(0, chmod(dir.c_str(), 01777));
    const std::string planted = dir + "/trace.log";
    { std::ofstream(planted) << "planted"; }
    // The planted file may be read and written by everyone (0666).
    ASSERT_EQ(0, chmod(planted.c_str(), 0666));
    ASSERT_EQ(0, mkdir((dir + "/real").c_str(), 0700));
    // linked is a symbolic link to the private directory real, so a path through it passes a
    // linked directory.
    ASSERT_EQ(0, symlink((dir + "/real").c_str(), (dir + "/linked").c_str()));
    const struct {
        std::string setting;
        std::string said;
    } cases[] = {
        {planted, "trace file " + planted + " not opened (its group or other users may open it)"},
        {dir + "/linked/t.log", "not opened (a directory in its path is a symbolic link)"},
    };
    for (const auto& c : cases) {
        std::string err;
        // Each refused setting must still let the child exit with 0.
        EXPECT_EQ(0, RunChildWith(GetParam().name, "KVT_DEBUGFILE=" + c.setting, &err)) << c.setting;
        EXPECT_NE(std::string::npos, err.find(c.said)) << err;
        EXPECT_EQ(err.find("not opened"), err.rfind("not opened")) << "said once: " << err;
    }
    EXPECT_EQ("planted", ReadFile(planted)) << "nothing written into the planted file";
    struct stat st {};
    // Nothing was created behind the link, neither the trace name nor its "-xa" sibling.
    EXPECT_NE(0, stat((dir + "/real/t.log").c_str(), &st)) << "nothing made behind the link";
    EXPECT_NE(0, stat((dir + "/real/t.log-xa").c_str(), &st));
    // A private file of ours is taken and written from its start.
    ASSERT_EQ(0, chmod(planted.c_str(), 0600));
    std::string err;
    EXPECT_EQ(0, RunChildWith(GetParam().name, "KVT_DEBUGFILE=" + planted, &err));
    EXPECT_EQ("", err);
    // find returning 0 means the trace header opens the file. The old text was overwritten, not
    // appended to.
    EXPECT_EQ(0u, ReadFile(planted).find("** Korvanta ODBC Trace file for")) << ReadFile(planted);
}

TEST_P(Exports, RegistryFileIsReadLazilyAndOnlyWhenRegular)
{
    std::string dir = MakeTempDir("registry");
    const std::string fifo = dir + "/fifo", reg = dir + "/registry.ini", trace = dir + "/t.log";
    // A FIFO as the registry file: the child must exit with 0 within the timeout instead of
    // waiting on it.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A FIFO as the registry hung the library's load (read in its constructor).
    EXPECT_EQ(0, RunChildWith(GetParam().name, "KVT_REGISTRY_FILE=" + fifo, nullptr));
    // The registry's trace setting still takes effect at the first call.
    char key[256];
    // GetSetupRegistry supplies the key path used as the registry section's name below.
    auto registry = lib->fn<int (*)(char*, int)>("GetSetupRegistry");
    ASSERT_TRUE(registry);
    registry(key, sizeof key);
    { std::ofstream(reg) << "[HKEY_LOCAL_MACHINE\\" << key << "\\ODBC]\nDebugFile=" << trace << "\n"; }
    // The registry file has a section [HKEY_LOCAL_MACHINE\<key>\ODBC] with DebugFile set. The
    // child must then write its trace to that path, without KVT_DEBUGFILE.
    EXPECT_EQ(0, RunChildWith(GetParam().name, "KVT_REGISTRY_FILE=" + reg, nullptr));
    EXPECT_NE(std::string::npos, ReadFile(trace).find("SQLGetEnvAttr: returning SQL_SUCCESS"));
}

TEST_P(Exports, SetupExportsNameTheProduct)
{
    using SetupFn = int (*)(char*, int);
    auto database = lib->fn<SetupFn>("GetSetupDatabase");
    auto registry = lib->fn<SetupFn>("GetSetupRegistry");
    ASSERT_TRUE(database && registry);
    const std::string name = std::string(GetParam().name);
    // The expected product text depends on two things. The library name's seventh character picks
    // one of two version suffixes, and the wide libraries add " (Unicode)".
    const std::string expect = std::string("Korvanta Brisq for JDK ") + (name[6] == 'h' ? "1.4" : "1.2") +
                               (GetParam().wide ? " (Unicode)" : "");
    char buf[128];
    // Both setup exports answer 1 and fill the buffer with a NUL-terminated string.
    EXPECT_EQ(1, database(buf, sizeof buf));
    EXPECT_EQ(expect, buf);
    EXPECT_EQ(1, registry(buf, sizeof buf));
    EXPECT_EQ("SOFTWARE\\Korvanta Software\\" + expect, buf);
    // A 20-byte buffer holds 19 characters of the key plus the terminating NUL.
    EXPECT_EQ(1, registry(buf, 20));
    EXPECT_EQ("SOFTWARE\\Korvanta S", std::string(buf)) << "cut to the buffer";
}

// A statement cancelled from one thread while another runs it and frees it,
// over and over (the sanitized libraries show any touch of a freed record);
// KVT_SOAK_SECONDS lengthens the run.
TEST_P(Exports, CancelRacingTheRunAndFreeOfAStatementIsSafe)
{
    using CancelFn = SQLRETURN (*)(SQLHSTMT);
    using FetchFn = SQLRETURN (*)(SQLHSTMT);
    auto cancel = lib->fn<CancelFn>("SQLCancel");
    auto fetch = lib->fn<FetchFn>("SQLFetch");
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    OpenH2("cancel", GetParam().wide, &env, &dbc);
    // OpenH2 asserts only inside itself, so a failed open ends the test here.
    if (HasFatalFailure()) return;
    const char* soak = getenv("KVT_SOAK_SECONDS");
    // KVT_SOAK_SECONDS gives the run length in seconds, or 3 when it is unset.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(soak ? atoi(soak) : 3);
    long rounds = 0, cancelled = 0;
    std::string odd;
    while (std::chrono::steady_clock::now() < end) {
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &s));
        // The main thread waits on go until the canceller is running, so cancels overlap the
        // execution from its start.
        std::atomic<bool> go{false};
        auto canceller = std::async(std::launch::async, [&] {
            std::string seen;
            go = true;
            // The canceller keeps cancelling until the handle turns invalid, which happens once
            // the main thread has freed s. Any answer other than success or success with info is
            // recorded.
            for (SQLRETURN rc; (rc = cancel(s)) != SQL_INVALID_HANDLE;)
                if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) seen = "SQLCancel answered " + std::to_string(rc);
            return seen;
        });
        while (!go) std::this_thread::yield();
        // The 600 x 600 cross join counts 360000 rows, long enough for cancels to land during the
        // execution.
        SQLRETURN rc = DirectExec(*lib, GetParam().wide, s, "SELECT COUNT(*) FROM SYSTEM_RANGE(1, 600) a, SYSTEM_RANGE(1, 600) b");
        // Three outcomes are sorted here. Success fetches the count. An error with HY008 counts as
        // a cancelled execution. Any code other than SQL_ERROR is recorded as odd.
        if (rc == SQL_SUCCESS) fetch(s);
        else if (Diag(SQL_HANDLE_STMT, s).first == "HY008") ++cancelled;
        else if (rc != SQL_ERROR) odd = "execution answered " + std::to_string(rc);
        // The free must come before get(). The canceller stops only once s is invalid, so waiting
        // on it first would never return.
        EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_STMT, s));
        std::string seen = canceller.get();
        if (!seen.empty()) odd = seen;
        ++rounds;
    }
    EXPECT_EQ("", odd);
    // Prints how many rounds ran and how many executions a cancel actually stopped.
    printf("[cancel racing free] %ld rounds, %ld executions cancelled\n", rounds, cancelled);
    CloseH2(env, dbc);
}

// Cancels from another thread at random points of executions, fetches,
// SQLGetData and SQLSetPos, every third round under a query timeout, on the
// exports directly: each call answers one of its ordinary codes, and the
// connection and its data come out whole.
TEST_P(Exports, CancelsAtRandomPointsLeaveTheConnectionWhole)
{
    // The rounds use the narrow exports only, so the wide libraries skip the test.
    if (GetParam().wide) GTEST_SKIP() << "the rounds call the single-byte exports";
    using StmtFn = SQLRETURN (*)(SQLHSTMT);
    using FreeStmtFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT);
    using SetStmtAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using PrepareFn = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    using BindParameterFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                          SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    using FetchScrollFn = SQLRETURN (*)(SQLHSTMT, SQLSMALLINT, SQLLEN);
    using GetDataFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    using SetPosFn = SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
    using GetConnectAttrFn = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    auto cancel = lib->fn<StmtFn>("SQLCancel");
    auto execute = lib->fn<StmtFn>("SQLExecute");
    auto fetch = lib->fn<StmtFn>("SQLFetch");
    auto freeStmt = lib->fn<FreeStmtFn>("SQLFreeStmt");
    auto setAttr = lib->fn<SetStmtAttrFn>("SQLSetStmtAttr");
    auto prepare = lib->fn<PrepareFn>("SQLPrepare");
    auto bind = lib->fn<BindParameterFn>("SQLBindParameter");
    auto fetchScroll = lib->fn<FetchScrollFn>("SQLFetchScroll");
    auto getData = lib->fn<GetDataFn>("SQLGetData");
    auto setPos = lib->fn<SetPosFn>("SQLSetPos");
    auto getConnAttr = lib->fn<GetConnectAttrFn>("SQLGetConnectAttr");
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT s = nullptr;
    OpenH2("randcancel", false, &env, &dbc);
    if (HasFatalFailure()) return;
    // One statement, s, is shared by the main thread and the canceller for the whole test.
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &s));
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, false, s, "CREATE TABLE prices(id INT PRIMARY KEY, name VARCHAR(20), price INT)"));
    // 300 rows are inserted: id X, name "n" followed by X, and price 10X.
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, false, s, "INSERT INTO prices SELECT X, CONCAT('n', X), X * 10 FROM SYSTEM_RANGE(1, 300)"));
    std::atomic<bool> over{false};
    // The canceller waits a random pause below 2 ms, then cancels s. It counts answers other than
    // success or success with info, until over is set.
    auto canceller = std::async(std::launch::async, [&] {
        // The fixed seed makes the pauses repeat from run to run.
        std::mt19937 rng(20261216);
        long odd = 0;
        while (!over.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
            const SQLRETURN rc = cancel(s);
            odd += rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO;
        }
        return odd;
    });
    // The four codes every call in a round may answer; anything else counts as odd.
    auto ordinary = [](SQLRETURN rc) {
        return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA || rc == SQL_ERROR;
    };
    const char* soak = getenv("KVT_SOAK_SECONDS");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(soak ? atoi(soak) : 3);
    long rounds = 0, odd = 0;
    for (; std::chrono::steady_clock::now() < end; ++rounds) {
        // Each round first closes whatever cursor the previous round left open.
        freeStmt(s, SQL_CLOSE);
        // Odd rounds use a static scrollable cursor and even rounds a forward-only one.
        const bool scroll = rounds % 2 == 1;
        // Every third round (rounds % 3 == 0) runs under a 1-second query timeout; the others run
        // with 0, meaning no timeout.
        odd += !ordinary(setAttr(s, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(SQLULEN)(rounds % 3 ? 0 : 1), 0));
        odd += !ordinary(setAttr(s, SQL_ATTR_CURSOR_TYPE,
                                 (SQLPOINTER)(SQLULEN)(scroll ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY), 0));
        // from cycles through 0 to 49, so the query returns 300 - from rows. For example, round 57
        // gives from 7 and rows 8 to 300, which is 293 rows.
        SQLINTEGER from = (SQLINTEGER)(rounds % 50);
        SQLLEN fromInd = 0;
        // from is bound by address, so its current value is read at SQLExecute.
        odd += !ordinary(bind(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, &fromInd));
        odd += !ordinary(prepare(s, (SQLCHAR*)"SELECT id, name, price FROM prices WHERE id > ? ORDER BY id", SQL_NTS));
        SQLRETURN rc = execute(s);
        odd += !ordinary(rc);
        // At most 400 fetches are made. Since at most 300 rows come back, the loop ends on
        // SQL_NO_DATA or on any failure, such as a cancel.
        for (int i = 0; SQL_SUCCEEDED(rc) && i < 400; ++i) {
            rc = scroll ? fetchScroll(s, SQL_FETCH_NEXT, 0) : fetch(s);
            odd += !ordinary(rc);
            if (!SQL_SUCCEEDED(rc)) break;
            SQLINTEGER id = 0;
            char name[32] = {};
            SQLLEN ind = 0;
            odd += !ordinary(getData(s, 1, SQL_C_SLONG, &id, 0, &ind));
            odd += !ordinary(getData(s, 2, SQL_C_CHAR, name, sizeof name, &ind));
            // On scroll rounds, SQLSetPos on row 1 alternates SQL_POSITION (even i) and
            // SQL_REFRESH (odd i).
            if (scroll) odd += !ordinary(setPos(s, 1, i % 2 ? SQL_REFRESH : SQL_POSITION, SQL_LOCK_NO_CHANGE));
        }
    }
    // Stops the canceller. get() then waits for its last cancel and returns its count.
    over = true;
    EXPECT_EQ(0, canceller.get()) << "cancels answer success or success with info";
    EXPECT_EQ(0, odd) << "in " << rounds << " rounds";
    // Before the check, the statement is reset: cursor closed, parameters dropped, timeout off and
    // forward-only cursor.
    freeStmt(s, SQL_CLOSE);
    freeStmt(s, SQL_RESET_PARAMS);
    setAttr(s, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0);
    setAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0);
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, false, s, "SELECT COUNT(*), SUM(price) FROM prices"));
    ASSERT_EQ(SQL_SUCCESS, fetch(s));
    SQLINTEGER n = 0, sum = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_SUCCESS, getData(s, 1, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(SQL_SUCCESS, getData(s, 2, SQL_C_SLONG, &sum, 0, &ind));
    EXPECT_EQ(300, n);
    // The expected sum is 10 x (1 + ... + 300) = 10 x 45150 = 451500. It shows no row was lost or
    // changed by the cancelled rounds.
    EXPECT_EQ(451500, sum);
    // Set to a sentinel, so the check shows the attribute was actually written.
    SQLUINTEGER dead = 12345;
    EXPECT_EQ(SQL_SUCCESS, getConnAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
    // The connection must not be reported dead after all the cancels.
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, dead);
    EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_STMT, s));
    CloseH2(env, dbc);
}

// Sixteen threads on one connection through the exports themselves, with no
// driver manager in between.
TEST_P(Exports, SixteenThreadsShareOneConnection)
{
    // The load calls the narrow exports only, so the wide libraries skip the test.
    if (GetParam().wide) GTEST_SKIP() << "the load calls the single-byte exports";
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    OpenH2("shared", false, &env, &dbc);
    if (HasFatalFailure()) return;
    // The load's function table is filled with this library's narrow exports, so its calls reach
    // the driver with no driver manager in between.
    LoadFns fns{};
    fns.allocHandle = alloc;
    fns.freeHandle = freeh;
    fns.execDirect = lib->fn<decltype(fns.execDirect)>("SQLExecDirect");
    fns.prepare = lib->fn<decltype(fns.prepare)>("SQLPrepare");
    fns.bindParameter = lib->fn<decltype(fns.bindParameter)>("SQLBindParameter");
    fns.execute = lib->fn<decltype(fns.execute)>("SQLExecute");
    fns.fetch = lib->fn<decltype(fns.fetch)>("SQLFetch");
    fns.getData = lib->fn<decltype(fns.getData)>("SQLGetData");
    fns.moreResults = lib->fn<decltype(fns.moreResults)>("SQLMoreResults");
    fns.freeStmt = lib->fn<decltype(fns.freeStmt)>("SQLFreeStmt");
    fns.getInfo = lib->fn<decltype(fns.getInfo)>("SQLGetInfo");
    fns.getConnectAttr = lib->fn<decltype(fns.getConnectAttr)>("SQLGetConnectAttr");
    fns.getDiagRec = lib->fn<decltype(fns.getDiagRec)>("SQLGetDiagRec");
    // Sixteen threads share dbc for the time LoadSeconds(3) gives; the result is judged by
    // ExpectServed.
    const LoadResult r = RunSharedConnectionLoad(fns, dbc, 16, LoadSeconds(3));
    ExpectServed(std::string(GetParam().name) + ", exports", r);
    CloseH2(env, dbc);
}

// The refused-arguments cases on a library's exports, narrow or wide.
class DirectArgCalls : public ArgCalls {
public:
    // Holds a reference to the fixture's library, which must outlive this object. Keeps its own
    // copy of the connection string for DriverConnect.
    DirectArgCalls(DirectLib& lib, bool wide, std::string connString) : lib(lib), wide(wide), cs(std::move(connString))
    {
    }
    SQLRETURN Prepare(SQLHSTMT s, const char* text, SQLINTEGER len) override
    {
        // The narrow form passes the text and its length unchanged, a null text included.
        if (!wide) return Fn<SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLPrepare")(s, (SQLCHAR*)text, len);
        // Wide calls strlen, so a null text is widened as "". The null pointer itself is then
        // passed on in place of the buffer.
        std::vector<SQLWCHAR> w = Wide(text ? text : "");
        return Fn<SQLRETURN (*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER)>("SQLPrepareW")(s, text ? w.data() : nullptr, len);
    }
    SQLRETURN BindParameter(SQLHSTMT s, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType,
                            SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN max, SQLLEN* ind) override
    {
        using F = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                SQLPOINTER, SQLLEN, SQLLEN*);
        return Fn<F>("SQLBindParameter")(s, n, io, cType, sqlType, size, digits, value, max, ind);
    }
    SQLRETURN DriverConnect(SQLHDBC c, SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) override
    {
        // One buffer of 1024 SQLWCHARs (2048 bytes) serves both widths; the narrow form casts it.
        // The caller's outMax limits what the driver may write into it.
        SQLWCHAR out[1024];
        if (wide) {
            using F = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                    SQLUSMALLINT);
            std::vector<SQLWCHAR> w = Wide(cs.c_str());
            return Fn<F>("SQLDriverConnectW")(c, nullptr, w.data(), SQL_NTS, out, outMax, outLen, completion);
        }
        using F = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT);
        return Fn<F>("SQLDriverConnect")(c, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, (SQLCHAR*)out, outMax, outLen,
                                         completion);
    }
    SQLRETURN GetInfo(SQLHDBC c, SQLUSMALLINT type, SQLPOINTER v, SQLSMALLINT max, SQLSMALLINT* len) override
    {
        using F = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
        return Fn<F>(wide ? "SQLGetInfoW" : "SQLGetInfo")(c, type, v, max, len);
    }
    SQLRETURN GetConnectAttr(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER max, SQLINTEGER* len) override
    {
        using F = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
        return Fn<F>(wide ? "SQLGetConnectAttrW" : "SQLGetConnectAttr")(c, attr, v, max, len);
    }
    SQLRETURN GetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER v,
                           SQLSMALLINT max, SQLSMALLINT* len) override
    {
        using F = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
        return Fn<F>(wide ? "SQLGetDiagFieldW" : "SQLGetDiagField")(type, h, rec, id, v, max, len);
    }
    SQLRETURN SetPos(SQLHSTMT s, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock) override
    {
        return Fn<SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT)>("SQLSetPos")(s, row, op, lock);
    }
    SQLRETURN GetCursorName(SQLHSTMT s, bool withBuffer, std::string* name, SQLSMALLINT* len) override
    {
        // One SQLWCHAR buffer serves both widths. Without a buffer, null and length 0 are passed,
        // so only the name's length comes back.
        SQLWCHAR buf[128] = {};
        using F = SQLRETURN (*)(SQLHSTMT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
        const SQLRETURN rc = Fn<F>(wide ? "SQLGetCursorNameW" : "SQLGetCursorName")(s, withBuffer ? buf : nullptr,
                                                                                   withBuffer ? 128 : 0, len);
        // The wide name is appended unit by unit, each cast to char, while the narrow one replaces
        // *name as a C string.
        if (name && wide)
            for (int i = 0; buf[i]; ++i) *name += (char)buf[i];
        else if (name)
            *name = (const char*)buf;
        return rc;
    }
    SQLRETURN SetConnectAttr(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) override
    {
        using F = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
        return Fn<F>(wide ? "SQLSetConnectAttrW" : "SQLSetConnectAttr")(c, attr, v, len);
    }
    SQLRETURN SetStmtAttr(SQLHSTMT s, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) override
    {
        using F = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
        return Fn<F>(wide ? "SQLSetStmtAttrW" : "SQLSetStmtAttr")(s, attr, v, len);
    }
    SQLRETURN BindCol(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER v, SQLLEN max,
                      SQLLEN* ind) override
    {
        using F = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
        return Fn<F>("SQLBindCol")(s, col, cType, v, max, ind);
    }
    SQLRETURN ExecDirect(SQLHSTMT s, const char* text) override
    {
        if (!wide) return Fn<SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLExecDirect")(s, (SQLCHAR*)text, SQL_NTS);
        std::vector<SQLWCHAR> w = Wide(text);
        return Fn<SQLRETURN (*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER)>("SQLExecDirectW")(s, w.data(), SQL_NTS);
    }
    SQLRETURN Fetch(SQLHSTMT s) override { return Fn<SQLRETURN (*)(SQLHSTMT)>("SQLFetch")(s); }
    SQLRETURN GetData(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER v, SQLLEN max,
                      SQLLEN* ind) override
    {
        using F = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
        return Fn<F>("SQLGetData")(s, col, cType, v, max, ind);
    }
    SQLRETURN FreeStmt(SQLHSTMT s, SQLUSMALLINT option) override
    {
        return Fn<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt")(s, option);
    }
    std::string State(SQLSMALLINT type, SQLHANDLE h) override
    {
        SQLWCHAR st[6] = {}, msg[300] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        using F = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLPOINTER, SQLINTEGER*, SQLPOINTER, SQLSMALLINT,
                                SQLSMALLINT*);
        // The narrow call reads the same SQLWCHAR buffers as bytes. Its state therefore has 12
        // bytes of room, and its message length of 300 stays inside the 600-byte buffer.
        if (!SQL_SUCCEEDED(Fn<F>(wide ? "SQLGetDiagRecW" : "SQLGetDiagRec")(type, h, 1, st, &native, msg, 300, &len)))
            return "";
        std::string out;
        // Only the five SQLSTATE characters are copied: units for the wide form, bytes for the
        // narrow one.
        for (int i = 0; i < 5; ++i) out += wide ? (char)st[i] : ((const char*)st)[i];
        return out;
    }

private:
    // Looks up an export and records a non-fatal failure when it is missing. The pointer, possibly
    // null, is returned either way.
    template <typename F>
    F Fn(const char* name)
    {
        F f = lib.fn<F>(name);
        EXPECT_TRUE(f) << name;
        return f;
    }
    // Each byte becomes one SQLWCHAR, followed by a terminating 0.
    static std::vector<SQLWCHAR> Wide(const char* s)
    {
        std::vector<SQLWCHAR> w(s, s + strlen(s));
        w.push_back(0);
        return w;
    }
    // A reference to the fixture's library, not a copy.
    DirectLib& lib;
    bool wide;
    std::string cs;
};

// The refused arguments, to an ODBC 3 application and to an ODBC 2 one.
TEST_P(Exports, ArgumentsOdbcRefusesAnswerTheirState)
{
    // The refusals are checked for an ODBC 3 application and then for an ODBC 2 one, each on a
    // fresh environment.
    for (const SQLULEN version : {(SQLULEN)SQL_OV_ODBC3, (SQLULEN)SQL_OV_ODBC2}) {
        SCOPED_TRACE("ODBC version " + std::to_string(version));
        SQLHENV env = nullptr;
        // idle is allocated but never connected, unlike dbc.
        SQLHDBC dbc = nullptr, idle = nullptr;
        SQLHSTMT stmt = nullptr;
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)version, 0));
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &idle));
        // The database name includes the library name, so instantiations don't share tables.
        const std::string cs = std::string("DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:args_") + GetParam().name;
        ASSERT_TRUE(SQL_SUCCEEDED(DirectConnect(*lib, GetParam().wide, dbc, cs))) << Diag(SQL_HANDLE_DBC, dbc).second;
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &stmt));
        DirectArgCalls calls(*lib, GetParam().wide, cs);
        // The expected answers depend on the application's version: kDriver for ODBC 3,
        // kDriverOdbc2 for ODBC 2.
        KvtRunArgCases(calls, {dbc, stmt, idle},
                       version == SQL_OV_ODBC3 ? ArgAnswer::kDriver : ArgAnswer::kDriverOdbc2);
        // Cleanup is not checked. Disconnecting idle, which never connected, answers an error that
        // is ignored here.
        freeh(SQL_HANDLE_STMT, stmt);
        lib->fn<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect")(dbc);
        lib->fn<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect")(idle);
        freeh(SQL_HANDLE_DBC, idle);
        freeh(SQL_HANDLE_DBC, dbc);
        freeh(SQL_HANDLE_ENV, env);
    }
}

// ODBC refuses to end a connection whose statement waits for data at
// execution, and to free an environment that still has a connection
// allocated; unixODBC refuses both itself, so only a program linked to the
// library sees the driver's own answer.
TEST_P(Exports, DisconnectAndEnvironmentFreeOutOfSequenceAreRefused)
{
    using DisconnectFn = SQLRETURN (*)(SQLHDBC);
    using CancelFn = SQLRETURN (*)(SQLHSTMT);
    auto disconnect = lib->fn<DisconnectFn>("SQLDisconnect");
    for (const SQLULEN version : {(SQLULEN)SQL_OV_ODBC3, (SQLULEN)SQL_OV_ODBC2}) {
        SCOPED_TRACE("ODBC version " + std::to_string(version));
        // An ODBC 2 application sees the S1 form of the same sequence error.
        const char* sequence = version == SQL_OV_ODBC3 ? "HY010" : "S1010";
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        SQLHSTMT stmt = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenH2(std::string("seq_") + GetParam().name, GetParam().wide, &env, &dbc, version));
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, stmt, "CREATE TABLE seq(v VARCHAR(10))"));
        // No connection string is needed: only BindParameter and ExecDirect are used.
        DirectArgCalls calls(*lib, GetParam().wide, "");
        // SQL_DATA_AT_EXEC as indicator. The value pointer 1 is the token that SQLParamData would
        // hand back for this parameter.
        SQLLEN atExec = SQL_DATA_AT_EXEC;
        ASSERT_EQ(SQL_SUCCESS, calls.BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0,
                                                   (SQLPOINTER)1, 0, &atExec));
        // SQL_NEED_DATA leaves the statement waiting for data at execution.
        ASSERT_EQ(SQL_NEED_DATA, calls.ExecDirect(stmt, "INSERT INTO seq VALUES (?)"));

        EXPECT_EQ(SQL_ERROR, disconnect(dbc)) << "a statement needs data";
        EXPECT_EQ(sequence, Diag(SQL_HANDLE_DBC, dbc).first);
        // SQLCancel ends the wait for data and keeps the statement usable.
        EXPECT_TRUE(SQL_SUCCEEDED(lib->fn<CancelFn>("SQLCancel")(stmt))) << "the connection and statement stay usable";
        EXPECT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, stmt, "DROP TABLE seq"));
        // With no statement waiting, the disconnect succeeds.
        EXPECT_EQ(SQL_SUCCESS, disconnect(dbc));

        // The connection is disconnected but still allocated, so the environment can't be freed
        // yet.
        EXPECT_EQ(SQL_ERROR, freeh(SQL_HANDLE_ENV, env)) << "a connection is still allocated";
        EXPECT_EQ(sequence, Diag(SQL_HANDLE_ENV, env).first);
        EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_DBC, dbc)) << "the connection was left whole";
        EXPECT_EQ(SQL_SUCCESS, freeh(SQL_HANDLE_ENV, env));
    }
}

// The length an application gives is the text: a NUL inside SQL text is
// refused (running the text before it would run another statement), and a
// character value keeps its NUL where the data source stores it (H2 does).
TEST_P(Exports, ANulInsideAGivenLengthIsNeverACut)
{
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenH2(std::string("nul_") + GetParam().name, GetParam().wide, &env, &dbc));
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &stmt));
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, stmt, "CREATE TABLE nul(id INT, t VARCHAR(20))"));
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, stmt, "INSERT INTO nul VALUES (1, 'x'), (2, 'y')"));
    // Counts the table's rows into a 64-bit value, with -1 left on any failure. The cursor is
    // closed afterwards so stmt can run the next statement.
    auto count = [&] {
        SQLLEN n = -1, ind = 0;
        EXPECT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, stmt, "SELECT COUNT(*) FROM nul"));
        lib->fn<SQLRETURN (*)(SQLHSTMT)>("SQLFetch")(stmt);
        lib->fn<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)>("SQLGetData")(
            stmt, 1, SQL_C_SBIGINT, &n, 0, &ind);
        lib->fn<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt")(stmt, SQL_CLOSE);
        return n;
    };
    // "DELETE FROM nul WHERE id > 0" is 28 characters, so the NUL is character 29. The text before
    // it alone would delete both rows; the whole text deletes none.
    const std::string del = std::string("DELETE FROM nul WHERE id > 0") + '\0' + " AND id < 0";
    // One SQLWCHAR per byte, NUL included.
    const std::vector<SQLWCHAR> wdel(del.begin(), del.end());
    const char* how[] = {"SQLExecDirect", "SQLPrepare"};
    for (const char* fn : how) {
        SCOPED_TRACE(fn);
        SQLRETURN rc;
        // The W form is used in the wide libraries.
        const std::string name = std::string(fn) + (GetParam().wide ? "W" : "");
        // Both lengths count the whole text: 28 + 1 + 11 = 40, in units for the wide form and
        // bytes for the narrow one.
        if (GetParam().wide)
            rc = lib->fn<SQLRETURN (*)(SQLHSTMT, const SQLWCHAR*, SQLINTEGER)>(name.c_str())(stmt, wdel.data(),
                                                                                        (SQLINTEGER)wdel.size());
        else
            rc = lib->fn<SQLRETURN (*)(SQLHSTMT, const char*, SQLINTEGER)>(name.c_str())(stmt, del.data(),
                                                                                    (SQLINTEGER)del.size());
        // SQLPrepare may accept the text and leave the refusal to SQLExecute; either way the final
        // answer must be SQL_ERROR.
        if (rc == SQL_SUCCESS && std::string(fn) == "SQLPrepare")
            rc = lib->fn<SQLRETURN (*)(SQLHSTMT)>("SQLExecute")(stmt);
        EXPECT_EQ(SQL_ERROR, rc);
        auto [state, msg] = Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("42000", state);
        EXPECT_NE(std::string::npos, msg.find("NUL character at character 29 of the SQL text")) << msg;
        // After the refusal, both rows are still there.
        EXPECT_EQ(2, count()) << "no row was deleted";
    }
    // A catalog name is refused as a bad name is (22018), not searched for cut.
    const std::string name = std::string("NU") + '\0' + "L";
    // The 4-character catalog name, widened unit by unit, NUL included.
    const std::vector<SQLWCHAR> wname(name.begin(), name.end());
    using TablesFn = SQLRETURN (*)(SQLHSTMT, const void*, SQLSMALLINT, const void*, SQLSMALLINT, const void*,
                                   SQLSMALLINT, const void*, SQLSMALLINT);
    auto tables = lib->fn<TablesFn>(GetParam().wide ? "SQLTablesW" : "SQLTables");
    // The length 4 covers "NU", the NUL and "L", so the NUL lies inside the given length.
    EXPECT_EQ(SQL_ERROR, GetParam().wide ? tables(stmt, nullptr, 0, nullptr, 0, wname.data(), 4, nullptr, 0)
                                         : tables(stmt, nullptr, 0, nullptr, 0, name.data(), 4, nullptr, 0));
    EXPECT_EQ("22018", Diag(SQL_HANDLE_STMT, stmt).first) << Diag(SQL_HANDLE_STMT, stmt).second;

    // A value: "a", NUL, "b", bound narrow and wide with its length.
    DirectArgCalls calls(*lib, GetParam().wide, "");
    ASSERT_EQ(SQL_SUCCESS, calls.Prepare(stmt, "INSERT INTO nul VALUES (?, ?)", SQL_NTS));
    // Three characters with no terminator; the length indicators below give their size.
    const char narrow[] = {'a', 0, 'b'};
    const SQLWCHAR wide[] = {u'a', 0, u'b'};
    SQLINTEGER id = 10;
    // Lengths are in bytes: 3 for the narrow value, 6 for the wide one (3 units x 2 bytes).
    SQLLEN idLen = 0, narrowLen = 3, wideLen = 6;
    ASSERT_EQ(SQL_SUCCESS, calls.BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLen));
    ASSERT_EQ(SQL_SUCCESS, calls.BindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                                               (SQLPOINTER)narrow, 3, &narrowLen));
    EXPECT_EQ(SQL_SUCCESS, lib->fn<SQLRETURN (*)(SQLHSTMT)>("SQLExecute")(stmt)) << Diag(SQL_HANDLE_STMT, stmt).second;
    // id is bound by address, so the second execution sends 11.
    id = 11;
    // Rebinding parameter 2 replaces the narrow value with the wide one.
    ASSERT_EQ(SQL_SUCCESS, calls.BindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0,
                                               (SQLPOINTER)wide, 6, &wideLen));
    EXPECT_EQ(SQL_SUCCESS, lib->fn<SQLRETURN (*)(SQLHSTMT)>("SQLExecute")(stmt)) << Diag(SQL_HANDLE_STMT, stmt).second;
    // The data source's own reading of what it stored.
    ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, GetParam().wide, stmt,
                                      "SELECT id, LENGTH(t), t = 'a' || CHAR(0) || 'b' FROM nul WHERE id >= 10 "
                                      "ORDER BY id"));
    // Rows 10 and 11 come from the narrow and wide bindings.
    for (int row : {10, 11}) {
        SCOPED_TRACE(row);
        ASSERT_EQ(SQL_SUCCESS, lib->fn<SQLRETURN (*)(SQLHSTMT)>("SQLFetch")(stmt));
        SQLINTEGER got = 0, length = 0, same = 0;
        SQLLEN ind = 0;
        auto getData = lib->fn<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)>(
            "SQLGetData");
        getData(stmt, 1, SQL_C_SLONG, &got, 0, &ind);
        // LENGTH(t) is 3 only if the NUL and the "b" after it were stored.
        getData(stmt, 2, SQL_C_SLONG, &length, 0, &ind);
        // The comparison is read as an integer: 1 when the stored value equals "a", NUL, "b".
        getData(stmt, 3, SQL_C_SLONG, &same, 0, &ind);
        EXPECT_EQ(row, got);
        EXPECT_EQ(3, length) << "the NUL and what follows it were stored";
        EXPECT_EQ(1, same);
    }
    freeh(SQL_HANDLE_STMT, stmt);
    CloseH2(env, dbc);
}

// An integer attribute read into a buffer declared 4 or 2 bytes wide is
// written at that width: what follows the buffer (often a handle) stays. A
// buffer of no declared width takes the attribute's own width, as before.
// Text arguments that are no valid text are refused, never cut at a NUL nor
// sent with U+FFFD in a lone surrogate's place: a cursor name with a NUL
// inside its length or a lone surrogate (34000), a connection string whose
// user is not valid text (HY000), a current catalog that is not (HY024). A
// statement whose length runs far past its buffer is read up to the NUL
// that ends the buffer and refused for it (42000), by SQLPrepare and
// SQLExecDirect alike, narrow and wide.
TEST_P(Exports, TextThatIsNoValidTextIsRefusedWhereverItIsGiven)
{
    const bool wide = GetParam().wide;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenH2(std::string("badtext_") + GetParam().name, wide, &env, &dbc));
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &stmt));
    // Each text twice: as the narrow libraries take it (UTF-8) and as the wide ones (UTF-16).
    struct Text {
        std::string narrow;
        std::vector<SQLWCHAR> wide;
    };
    // The name is five units long, with a NUL at index 3 inside its length.
    const Text nulName{std::string("cur") + '\0' + "x", {u'c', u'u', u'r', 0, u'x'}};
    // 0xFF never occurs in UTF-8, and 0xD800 is a high surrogate with no low one after it.
    const Text badName{"cur\xff" "x", {u'c', u'u', u'r', 0xD800, u'x'}};
    // Calls fn, or its W form in the wide libraries. The function type is built from the argument
    // types, so every argument must have its exact ODBC type, hence the casts below.
    auto call = [&](const char* fn, auto... args) {
        using F = SQLRETURN (*)(decltype(args)...);
        const std::string name = std::string(fn) + (wide ? "W" : "");
        return lib->fn<F>(name.c_str())(args...);
    };
    // Picks the buffer matching the library's width.
    auto ptr = [&](const Text& t) -> void* { return wide ? (void*)t.wide.data() : (void*)t.narrow.data(); };
    // The length is counted in bytes for the narrow form and in characters for the wide one.
    auto units = [&](const Text& t) { return wide ? (SQLSMALLINT)t.wide.size() : (SQLSMALLINT)t.narrow.size(); };
    for (const Text* t : {&nulName, &badName}) {
        SCOPED_TRACE(t == &nulName ? "cursor name with a NUL inside" : "cursor name that is no valid text");
        // Both the NUL inside the length and the invalid text are refused with 34000.
        EXPECT_EQ(SQL_ERROR, call("SQLSetCursorName", stmt, ptr(*t), units(*t)));
        EXPECT_EQ("34000", Diag(SQL_HANDLE_STMT, stmt).first) << Diag(SQL_HANDLE_STMT, stmt).second;
    }

    // SQL text whose length runs far past the buffer.
    const std::string sql = "SELECT 1";
    // NUL-terminated like the narrow string's c_str().
    const std::vector<SQLWCHAR> wsql = {u'S', u'E', u'L', u'E', u'C', u'T', u' ', u'1', 0};
    for (const char* fn : {"SQLPrepare", "SQLExecDirect"}) {
        SCOPED_TRACE(fn);
        // The length 0x7fffffff runs far past the 9-unit buffer. Reading stops at the terminator,
        // which is refused as character 9, after the 8 characters of "SELECT 1".
        EXPECT_EQ(SQL_ERROR, call(fn, stmt, wide ? (void*)wsql.data() : (void*)sql.c_str(), (SQLINTEGER)0x7fffffff));
        auto [state, msg] = Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("42000", state) << msg;
        EXPECT_NE(std::string::npos, msg.find("NUL character at character 9 of the SQL text")) << msg;
    }

    // A current catalog that is no valid text.
    const Text badCatalog{"PUBLIC\xff", {u'P', u'U', u'B', u'L', u'I', u'C', 0xDC00}};
    // Two lengths are tried: SQL_NTS with a terminated copy, and a byte count of 7 narrow (six
    // letters plus 0xFF) or 14 wide (7 units x 2 bytes).
    for (const SQLINTEGER len : {(SQLINTEGER)SQL_NTS, (SQLINTEGER)(wide ? 14 : 7)}) {
        SCOPED_TRACE(len == SQL_NTS ? "catalog, SQL_NTS" : "catalog, counted");
        // The wide copy gets a terminator for the SQL_NTS case; the narrow one uses c_str().
        std::vector<SQLWCHAR> w = badCatalog.wide;
        w.push_back(0);
        const std::string n = badCatalog.narrow;
        EXPECT_EQ(SQL_ERROR, call("SQLSetConnectAttr", dbc, (SQLINTEGER)SQL_ATTR_CURRENT_CATALOG,
                                  wide ? (void*)w.data() : (void*)n.c_str(), len));
        // The bad catalog is refused with HY024, recorded on the connection.
        EXPECT_EQ("HY024", Diag(SQL_HANDLE_DBC, dbc).first) << Diag(SQL_HANDLE_DBC, dbc).second;
    }
    // The statement and the connection are closed. env and dbc are then reused for a fresh pair
    // that won't connect.
    freeh(SQL_HANDLE_STMT, stmt);
    CloseH2(env, dbc);

    // A connection string whose user is no valid text.
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    // The user name starts with "s", and an invalid character follows it.
    const std::string head = "DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:badtext_user;UID=s";
    std::vector<SQLWCHAR> wcs(head.begin(), head.end());
    wcs.push_back(0xD83D);   // a high surrogate without its low one
    wcs.push_back(u'a');
    wcs.push_back(0);
    const std::string cs = head + "\xed\xa0\xbd" "a";   // the same surrogate, UTF-8 cannot hold it
    // Explicit casts make the deduced function type match SQLDriverConnect or SQLDriverConnectW
    // exactly.
    EXPECT_EQ(SQL_ERROR, call("SQLDriverConnect", dbc, (SQLHWND) nullptr, wide ? (void*)wcs.data() : (void*)cs.c_str(),
                              (SQLSMALLINT)SQL_NTS, (void*)nullptr, (SQLSMALLINT)0, (SQLSMALLINT*)nullptr,
                              (SQLUSMALLINT)SQL_DRIVER_NOPROMPT));
    auto [state, msg] = Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ("HY000", state) << msg;
    // The message must point at the connection string.
    EXPECT_NE(std::string::npos, msg.find("the connection string")) << msg;
    freeh(SQL_HANDLE_DBC, dbc);
    freeh(SQL_HANDLE_ENV, env);
}

TEST_P(Exports, IntegerAttributesKeepToTheDeclaredWidth)
{
    const bool wide = GetParam().wide;
    using AttrFn = SQLRETURN (*)(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    using SetAttrFn = SQLRETURN (*)(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    auto getStmt = lib->fn<AttrFn>(wide ? "SQLGetStmtAttrW" : "SQLGetStmtAttr");
    auto setStmt = lib->fn<SetAttrFn>(wide ? "SQLSetStmtAttrW" : "SQLSetStmtAttr");
    auto getConn = lib->fn<AttrFn>(wide ? "SQLGetConnectAttrW" : "SQLGetConnectAttr");
    auto setConn = lib->fn<SetAttrFn>(wide ? "SQLSetConnectAttrW" : "SQLSetConnectAttr");
    ASSERT_TRUE(getStmt && setStmt && getConn && setConn);
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    const std::string cs = std::string("DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:widths_") + GetParam().name;
    ASSERT_TRUE(SQL_SUCCEEDED(DirectConnect(*lib, wide, dbc, cs))) << Diag(SQL_HANDLE_DBC, dbc).second;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &stmt));
    // Both attributes are set to 70000: beyond 16 bits but within 32, so 2-byte buffers must cut
    // it.
    ASSERT_EQ(SQL_SUCCESS, setStmt(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)70000, 0));
    ASSERT_EQ(SQL_SUCCESS, setConn(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)70000, 0));

    // ownWidth is how many bytes are written when no width is declared: 8 or 4 per attribute, as
    // listed.
    struct Attr {
        bool onStmt;
        SQLINTEGER attr;
        uint64_t value;
        int ownWidth;
    };
    // Each attribute's value on a fresh statement or connection, plus the two set to 70000 above.
    const Attr attrs[] = {
        {true, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, 8},
        {true, SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, 8},
        {true, SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, 8},
        {true, SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, 8},
        {true, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, 8},
        {true, SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF, 8},
        {true, SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, 8},
        {true, SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, 8},
        {true, SQL_ATTR_SIMULATE_CURSOR, 0, 8},
        {true, SQL_ATTR_ROW_BIND_TYPE, 70000, 8},
        {true, SQL_ATTR_ENABLE_AUTO_IPD, SQL_FALSE, 4},
        {false, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, 8},
        {false, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 4},
        {false, SQL_ATTR_LOGIN_TIMEOUT, 70000, 4},
        {false, SQL_ATTR_METADATA_ID, SQL_FALSE, 4},
    };
    // A declared buffer has a BufferLength code, the bytes that code allows, and the largest value
    // that fits. 0 means no width is declared.
    struct Declared {
        SQLINTEGER bufLen;
        int width;
        uint64_t largest;  // 0: the attribute's own width
    };
    // The last entry declares nothing (BufferLength 0), so the attribute's own width applies.
    const Declared declared[] = {{SQL_IS_UINTEGER, 4, UINT32_MAX}, {SQL_IS_INTEGER, 4, INT32_MAX},
                                 {SQL_IS_USMALLINT, 2, UINT16_MAX}, {SQL_IS_SMALLINT, 2, INT16_MAX}, {0, 0, 0}};
    for (const Attr& a : attrs) {
        for (const Declared& d : declared) {
            SCOPED_TRACE(std::string(a.onStmt ? "statement" : "connection") + " attribute " + std::to_string(a.attr) +
                         ", buffer length " + std::to_string(d.bufLen));
            struct {
                unsigned char bytes[8];
                uint64_t guard;
            } out;
            // 8 value bytes and an 8-byte guard behind them are all filled with 0xAB first, so any
            // byte written is visible.
            memset(&out, 0xAB, sizeof out);
            const SQLRETURN rc = a.onStmt ? getStmt(stmt, a.attr, out.bytes, d.bufLen, nullptr)
                                          : getConn(dbc, a.attr, out.bytes, d.bufLen, nullptr);
            // The width falls back to the attribute's own when none is declared.
            const int width = d.width ? d.width : a.ownWidth;
            // For example, LOGIN_TIMEOUT 70000 into SQL_IS_USMALLINT exceeds 65535. The call then
            // answers SQL_SUCCESS_WITH_INFO with 01004, and the two bytes hold 65535. Under
            // SQL_IS_INTEGER it fits, and four bytes hold 70000.
            const bool fits = !d.largest || a.value <= d.largest;
            EXPECT_EQ(fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc);
            if (!fits) {
                EXPECT_EQ("01004", Diag(a.onStmt ? SQL_HANDLE_STMT : SQL_HANDLE_DBC, a.onStmt ? stmt : dbc).first);
            }
            uint64_t got = 0;
            // Copies only width bytes into a zeroed 64-bit value before comparing it.
            memcpy(&got, out.bytes, (size_t)width);
            EXPECT_EQ(fits ? a.value : d.largest, got);
            // Each byte beyond the width must still hold 0xAB.
            for (int i = width; i < 8; ++i) EXPECT_EQ(0xAB, out.bytes[i]) << "byte " << i << " past the value";
            // The guard must be untouched, whatever the width.
            EXPECT_EQ(0xABABABABABABABABull, out.guard);
        }
    }
    freeh(SQL_HANDLE_STMT, stmt);
    lib->fn<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect")(dbc);
    freeh(SQL_HANDLE_DBC, dbc);
    freeh(SQL_HANDLE_ENV, env);
}

// A change asked of a read-only cursor is refused as an operation out of
// range: HY092 for an ODBC 3 application, S1092 for an ODBC 2 one (which reads
// it with SQLError); nothing changes.
TEST_P(Exports, ChangesOnAReadOnlyCursorAreOutOfRange)
{
    const bool wide = GetParam().wide;
    using SetAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using BindColFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    using FetchScrollFn = SQLRETURN (*)(SQLHSTMT, SQLSMALLINT, SQLLEN);
    using SetPosFn = SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
    auto setAttr = lib->fn<SetAttrFn>(wide ? "SQLSetStmtAttrW" : "SQLSetStmtAttr");
    auto bind = lib->fn<BindColFn>("SQLBindCol");
    auto fetch = lib->fn<FetchScrollFn>("SQLFetchScroll");
    auto setPos = lib->fn<SetPosFn>("SQLSetPos");
    // SQLAllocEnv gives the ODBC 2 environment used in the second round.
    auto allocEnv = lib->fn<AllocEnvFn>("SQLAllocEnv");
    ASSERT_TRUE(setAttr && bind && fetch && setPos && allocEnv);
    for (const bool odbc2 : {false, true}) {
        SCOPED_TRACE(odbc2 ? "ODBC 2" : "ODBC 3");
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        SQLHSTMT stmt = nullptr;
        if (odbc2) {
            ASSERT_EQ(SQL_SUCCESS, allocEnv(&env));
        } else {
            ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
            ASSERT_EQ(SQL_SUCCESS, setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        }
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
        const std::string cs = std::string("DRIVER=x;JDBC=org.h2.Driver;URL=jdbc:h2:mem:readonly_") + GetParam().name;
        ASSERT_TRUE(SQL_SUCCEEDED(DirectConnect(*lib, wide, dbc, cs))) << Diag(SQL_HANDLE_DBC, dbc).second;
        ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &stmt));
        // Unchecked: it removes a table left from an earlier round under the same database name.
        DirectExec(*lib, wide, stmt, "DROP TABLE IF EXISTS t");
        ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, wide, stmt, "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))"));
        ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, wide, stmt, "INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
        // A static, read-only cursor: no change may go through it.
        ASSERT_EQ(SQL_SUCCESS, setAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
        ASSERT_EQ(SQL_SUCCESS, setAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_READ_ONLY, 0));
        char name[21] = {};
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, bind(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind));
        ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, wide, stmt, "SELECT id, name FROM t ORDER BY id"))
            << Diag(SQL_HANDLE_STMT, stmt).second;
        ASSERT_EQ(SQL_SUCCESS, fetch(stmt, SQL_FETCH_NEXT, 0)) << Diag(SQL_HANDLE_STMT, stmt).second;
        // A new value stands ready in the bound buffer, so an update would have something to
        // write.
        strcpy(name, "changed");
        ind = SQL_NTS;
        // Update, delete and add are each refused in turn.
        for (const SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE, SQL_ADD}) {
            SCOPED_TRACE(op);
            EXPECT_EQ(SQL_ERROR, setPos(stmt, 1, op, SQL_LOCK_NO_CHANGE));
            // The ODBC 2 application reads the state through SQLError with only the statement
            // handle.
            if (odbc2) {
                SQLCHAR st[6] = {}, msg[300] = {};
                SQLINTEGER native = 0;
                SQLSMALLINT len = 0;
                if (wide) {
                    SQLWCHAR wst[6] = {}, wmsg[300] = {};
                    lib->fn<SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                                          SQLSMALLINT*)>("SQLErrorW")(nullptr, nullptr, stmt, wst, &native, wmsg, 300,
                                                                       &len);
                    // The five state units are copied to bytes; st[5] stays 0 as the terminator.
                    for (int i = 0; i < 5; ++i) st[i] = (SQLCHAR)wst[i];
                } else {
                    lib->fn<ErrorFn>("SQLError")(nullptr, nullptr, stmt, st, &native, msg, sizeof msg, &len);
                }
                EXPECT_STREQ("S1092", (char*)st);
            } else {
                EXPECT_EQ("HY092", Diag(SQL_HANDLE_STMT, stmt).first);
            }
        }
        using CloseFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT);
        // The cursor is closed, set back to forward-only and unbound before the check query, so
        // the name buffer is no longer bound.
        lib->fn<CloseFn>("SQLFreeStmt")(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, setAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
        ASSERT_EQ(SQL_SUCCESS, lib->fn<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt")(stmt, SQL_UNBIND));
        // Counts rows that still hold their original names.
        ASSERT_EQ(SQL_SUCCESS, DirectExec(*lib, wide, stmt, "SELECT COUNT(*) FROM t WHERE name IN ('a', 'b')"));
        ASSERT_EQ(SQL_SUCCESS, fetch(stmt, SQL_FETCH_NEXT, 0));
        SQLINTEGER count = 0;
        lib->fn<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)>("SQLGetData")(
            stmt, 1, SQL_C_SLONG, &count, 0, nullptr);
        // Both rows keep their names: nothing changed.
        EXPECT_EQ(2, count) << "nothing changed";
        freeh(SQL_HANDLE_STMT, stmt);
        lib->fn<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect")(dbc);
        freeh(SQL_HANDLE_DBC, dbc);
        freeh(SQL_HANDLE_ENV, env);
    }
}

// Each instantiation is named after its library.
INSTANTIATE_TEST_SUITE_P(AllLibraries, Exports, ::testing::ValuesIn(kKvtLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

// Each library exports exactly its entry points: the plain names, with the wide
// libraries' W forms in place of the plain ones; nothing else is visible.
TEST(ExportList, EachLibraryExportsExactlyItsEntryPoints)
{
    // exports.txt lists the plain entry-point names as whitespace-separated tokens.
    std::istringstream plain(ReadFile(std::string(KVT_SOURCE_DIR) + "/resources/exports.txt"));
    // The plain names whose W form replaces them in the wide libraries.
    const std::set<std::string> wideForms = {
        "SQLColAttribute", "SQLColumnPrivileges", "SQLColumns", "SQLConnect", "SQLDescribeCol",
        "SQLDriverConnect", "SQLError", "SQLExecDirect", "SQLForeignKeys", "SQLGetConnectAttr",
        "SQLGetConnectOption", "SQLGetCursorName", "SQLGetDescField", "SQLGetDescRec", "SQLGetDiagField",
        "SQLGetDiagRec", "SQLGetInfo", "SQLGetStmtAttr", "SQLGetTypeInfo", "SQLNativeSql", "SQLPrepare",
        "SQLPrimaryKeys", "SQLProcedureColumns", "SQLProcedures", "SQLSetConnectAttr", "SQLSetConnectOption",
        "SQLSetCursorName", "SQLSetDescField", "SQLSetStmtAttr", "SQLSpecialColumns", "SQLStatistics",
        "SQLTablePrivileges", "SQLTables"};
    std::vector<std::string> names;
    for (std::string n; plain >> n;) names.push_back(n);
    // The list must hold exactly 79 names.
    ASSERT_EQ(79u, names.size());
    for (const auto& lib : kKvtLibraries) {
        SCOPED_TRACE(lib.name);
        std::set<std::string> expected;
        // Builds each library's expected set: the W form for names in wideForms when the library
        // is wide, the plain name otherwise.
        for (const auto& n : names) expected.insert(lib.wide && wideForms.count(n) ? n + "W" : n);
        // nm -D --defined-only lists the dynamic symbols the library defines; awk keeps the third
        // field, the symbol name.
        std::string cmd = "nm -D --defined-only " + KvtLibPath(lib.name) + " | awk '{print $3}'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::set<std::string> actual;
        char buf[256];
        // Line endings are stripped and empty lines skipped, so only names enter the set.
        while (fgets(buf, sizeof buf, p)) {
            std::string s(buf);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            if (!s.empty()) actual.insert(s);
        }
        pclose(p);
        // Both directions are checked: no export beyond the expected set, and none of it missing.
        for (const auto& n : actual) EXPECT_TRUE(expected.count(n)) << "unexpected export " << n;
        for (const auto& n : expected) EXPECT_TRUE(actual.count(n)) << "missing export " << n;
    }
}

}  // namespace
