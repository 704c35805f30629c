// One connection shared by sixteen threads through the driver manager (whose
// default threading level passes calls of different statements through at
// once): every call is served, none refused, every row right.
#include <gtest/gtest.h>

#include "odbc_harness.h"
#include "shared_conn_load.h"

namespace {

class SharedConnection : public ::testing::TestWithParam<KvtSource> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
};

TEST_P(SharedConnection, SixteenThreadsAreServedWithoutRefusals)
{
    if (!KvtSourceAvailable(GetParam())) GTEST_SKIP() << "no PostgreSQL instance";
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(KvtConnString(GetParam(), "shared"), &env, &dbc)))
        << KvtDiagState(SQL_HANDLE_DBC, dbc);
    const LoadFns fns = {SQLAllocHandle, SQLFreeHandle, SQLExecDirect, SQLPrepare,    SQLBindParameter,
                         SQLExecute,     SQLFetch,      SQLGetData,    SQLMoreResults, SQLFreeStmt,
                         SQLGetInfo,     SQLGetConnectAttr, SQLGetDiagRec};
    const LoadResult r = RunSharedConnectionLoad(fns, dbc, 16, LoadSeconds(3));
    ExpectServed(GetParam().name, r);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

INSTANTIATE_TEST_SUITE_P(Sources, SharedConnection, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
