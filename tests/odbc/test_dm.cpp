// The libraries driven through unixODBC as an application would.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "odbc_harness.h"

namespace {

class DriverManager : public ::testing::TestWithParam<KvtLibrary> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig("[KvtDsnHW]\nDriver=Korvanta tarvexhw\n"); }
};

// unixODBC loads the driver at connect: it allocates the driver's environment
// and connection, passes the version, and reports the driver's own diagnostics.
TEST_P(DriverManager, LoadsTheDriverAndReportsItsDiagnostics)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
    ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    std::string cs = std::string("DRIVER={Korvanta ") + GetParam().name + "};URL=jdbc:h2:mem:x";
    SQLCHAR out[512];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, out, sizeof out, &outLen,
                                    SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(SQL_ERROR, rc);
    SQLCHAR st[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, st, &native, msg, sizeof msg, &len)));
    // The driver was found and loaded: the answer is the driver's, not the manager's IM002/IM003.
    EXPECT_STREQ("IM001", (char*)st) << msg;
    EXPECT_NE(nullptr, strstr((char*)msg, "[Korvanta][ODBC][Driver]Driver does not support this function")) << msg;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

INSTANTIATE_TEST_SUITE_P(AllLibraries, DriverManager, ::testing::ValuesIn(kKvtLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
