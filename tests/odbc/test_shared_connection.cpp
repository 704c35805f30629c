// One connection shared by sixteen threads through the driver manager (whose
// default threading level passes calls of different statements through at
// once): every call is served, none refused, every row right.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "odbc_harness.h"
#include "shared_conn_load.h"

namespace {

// The path of the Java VM library the driver loaded into this process.
std::string LoadedJvm()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("/libjvm.so", at) != std::string::npos) return line.substr(at);
    }
    return "";
}

// The live threads of the VM the driver runs in this process (-1 when it
// cannot be asked), through the VM's own thread management bean.
int VmLiveThreads()
{
    void* dl = dlopen(LoadedJvm().c_str(), RTLD_LAZY | RTLD_NOLOAD);
    auto created = dl ? (jint(*)(JavaVM**, jsize, jsize*))dlsym(dl, "JNI_GetCreatedJavaVMs") : nullptr;
    JavaVM* vm = nullptr;
    jsize n = 0;
    if (!created || created(&vm, 1, &n) != JNI_OK || n < 1) return -1;
    JNIEnv* env = nullptr;
    const bool attach = vm->GetEnv((void**)&env, JNI_VERSION_1_8) == JNI_EDETACHED;
    if (attach && vm->AttachCurrentThread((void**)&env, nullptr) != JNI_OK) return -1;
    int count = -1;
    jclass factory = env->FindClass("java/lang/management/ManagementFactory");
    jclass bean = env->FindClass("java/lang/management/ThreadMXBean");
    jmethodID get = factory ? env->GetStaticMethodID(factory, "getThreadMXBean",
                                                     "()Ljava/lang/management/ThreadMXBean;") : nullptr;
    jmethodID countOf = bean ? env->GetMethodID(bean, "getThreadCount", "()I") : nullptr;
    jobject threads = get ? env->CallStaticObjectMethod(factory, get) : nullptr;
    if (threads && countOf) count = env->CallIntMethod(threads, countOf);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        count = -1;
    }
    for (jobject ref : {(jobject)factory, (jobject)bean, threads})
        if (ref) env->DeleteLocalRef(ref);
    if (attach) vm->DetachCurrentThread();
    dlclose(dl);
    return count;
}

// Resident memory of the process in kB.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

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

// Thread pools that retire threads, and servers that run each request on a
// thread of its own: every thread that calls the driver once and ends leaves
// the VM with it, so the VM's threads and the process's memory stay level.
TEST_P(SharedConnection, ThreadsThatCallOnceAndEndLeaveTheVm)
{
    if (!KvtSourceAvailable(GetParam())) GTEST_SKIP() << "no " << GetParam().name << " instance";
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(KvtConnString(GetParam(), "shortlived"), &env, &dbc)))
        << KvtDiagState(SQL_HANDLE_DBC, dbc);
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st));
    auto rounds = [&](int n) {
        int failed = 0;
        for (int i = 0; i < n; ++i) {
            std::thread t([&] {
                SQLINTEGER v = 0;
                SQLLEN ind = 0;
                if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS)) ||
                    !SQL_SUCCEEDED(SQLFetch(st)) || !SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind)) ||
                    v != 1)
                    ++failed;
                SQLFreeStmt(st, SQL_CLOSE);
            });
            t.join();
        }
        return failed;
    };
    EXPECT_EQ(0, rounds(500));
    const int threads0 = VmLiveThreads();
    ASSERT_GT(threads0, 0) << "the VM of the process answers";
    // Eight rounds of 1,000 threads: each thread left in the VM would keep
    // about 8 kB, so every round would grow the process by some 8 MB. The
    // first rounds may grow it while the VM's heap and code settle (longer on
    // a loaded machine); the last four together grow it by half of what
    // leaking rounds would.
    std::vector<long> resident;
    std::string series;
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(0, rounds(1000));
        resident.push_back(ResidentKb());
        series += std::to_string(resident.back() / 1024) + " MB ";
    }
    EXPECT_LE(VmLiveThreads(), threads0 + 2) << "threads that ended stay in the VM";
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(resident[7] - resident[3], 16 * 1024) << "resident after each round: " << series;
#else
    // The address sanitizer holds freed memory back for a while: only the
    // VM's threads tell here.
    (void)series;
#endif

    // A thread that opens a scrollable cursor and ends: its statement goes on
    // being served on the threads that call it after.
    SQLHSTMT cur = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &cur));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(cur, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0)));
    const std::string q = "SELECT i FROM " + KvtSeries(GetParam().engine, 1, 50) + " ORDER BY i";
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    std::thread([&] {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(cur, (SQLCHAR*)q.c_str(), SQL_NTS))) << KvtDiagState(SQL_HANDLE_STMT, cur);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(cur)));
    }).join();
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cur, 1, SQL_C_SLONG, &v, 0, &ind));
    EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(cur, SQL_FETCH_ABSOLUTE, 50)) << KvtDiagState(SQL_HANDLE_STMT, cur);
    EXPECT_EQ(50, v);
    EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(cur, SQL_FETCH_FIRST, 0));
    EXPECT_EQ(1, v);
    SQLFreeHandle(SQL_HANDLE_STMT, cur);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

INSTANTIATE_TEST_SUITE_P(Sources, SharedConnection, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
