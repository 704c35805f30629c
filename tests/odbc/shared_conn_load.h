// Threads sharing one connection: each runs its own statements (direct and
// prepared executions, fetches), reads information and attributes of the
// connection, and allocates and frees statements, checking every answer.
// The same load runs through the driver manager and on a library's exports.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The ODBC functions the load calls: the driver manager's or a library's.
struct LoadFns {
    // Every member is called by RunSharedConnectionLoad and must match the signature of the ODBC
    // call of the same role; the load reaches the driver only through these pointers, so none may
    // be null.
    SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN (*execDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    SQLRETURN (*prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    SQLRETURN (*bindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                               SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*execute)(SQLHSTMT);
    SQLRETURN (*fetch)(SQLHSTMT);
    SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*moreResults)(SQLHSTMT);
    SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN (*getInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*getConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*getDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                            SQLSMALLINT*);
};

struct LoadResult {
    // Counts only calls checked through expect: the reference SQLGetInfo before the threads start
    // is not counted.
    long calls = 0;
    long refused = 0;  // answers other than the expected ones
    long wrong = 0;    // expected answers carrying the wrong values
    double seconds = 0;
    // Describes only the first refused or wrong answer of any thread; it stays empty when every
    // answer was right.
    std::string firstFailure;
};

// How long the load runs: KVT_SHARED_CONN_SECONDS, else the given default.
inline int LoadSeconds(int fallback)
{
    const char* v = getenv("KVT_SHARED_CONN_SECONDS");
    // A value that is missing, zero, negative or not a number falls back: "abc" gives atoi 0, so
    // fallback; "30" gives 30.
    return v && atoi(v) > 0 ? atoi(v) : fallback;
}

// dbc must already be connected; every worker thread shares it and allocates its own statements on
// it.
inline LoadResult RunSharedConnectionLoad(const LoadFns& f, SQLHDBC dbc, int threads, int seconds)
{
    char dbms[128] = {};
    // The reference name that each thread's SQLGetInfo must repeat; its return code is not
    // checked, so if it fails dbms stays empty and every name read later counts as wrong.
    f.getInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, nullptr);
    // Atomic because every worker increments the same counters.
    std::atomic<long> calls{0}, refused{0}, wrong{0};
    // The first note swaps this to true, so only that one thread writes the shared firstFailure
    // string.
    std::atomic<bool> failed{false};
    std::string firstFailure;
    const auto start = std::chrono::steady_clock::now();
    // Threads start a round only while the clock is before end; a round in progress still
    // finishes, so the measured seconds can exceed the request.
    const auto end = start + std::chrono::seconds(seconds);

    auto worker = [&](int id) {
        // Per-thread text naming the current step; each step rewrites it with snprintf, and a
        // failure appends to it.
        char what[200];
        // Counts first, then keeps diagnostic record 1 of h; with a null h (wrong values) state
        // and message stay empty.
        auto note = [&](std::atomic<long>& counter, SQLSMALLINT type, SQLHANDLE h) {
            ++counter;
            // exchange returns the earlier value, so every caller after the first returns here.
            if (failed.exchange(true)) return;
            SQLCHAR state[6] = {}, msg[300] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            if (h) f.getDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
            firstFailure = std::string(what) + ": " + (char*)state + " " + (char*)msg;
        };
        // One call that must answer want; answers whether it did.
        auto expect = [&](SQLRETURN rc, SQLRETURN want, SQLSMALLINT type, SQLHANDLE h) {
            ++calls;
            if (rc == want) return true;
            snprintf(what + strlen(what), 40, " answered %d", (int)rc);
            note(refused, type, h);
            return false;
        };
        for (long n = 0; std::chrono::steady_clock::now() < end; ++n) {
            // Distinct per thread and round, so a row answered to the wrong thread shows: thread
            // 2, round 5 gives 2000005.
            const long value = id * 1000000L + n;
            SQLHSTMT s = nullptr;
            snprintf(what, sizeof what, "thread %d allocation", id);
            // A failed allocation skips the round; there is no handle to free.
            if (!expect(f.allocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS, SQL_HANDLE_DBC, dbc)) continue;

            // A direct execution whose row names this thread and round.
            const std::string sql = "SELECT " + std::to_string(value) + ", 'w" + std::to_string(value) + "'";
            snprintf(what, sizeof what, "thread %d %s", id, sql.c_str());
            if (expect(f.execDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS, SQL_HANDLE_STMT, s) &&
                expect(f.fetch(s), SQL_SUCCESS, SQL_HANDLE_STMT, s)) {
                SQLBIGINT v = 0;
                char text[40] = {};
                SQLLEN ind = 0;
                expect(f.getData(s, 1, SQL_C_SBIGINT, &v, 0, &ind), SQL_SUCCESS, SQL_HANDLE_STMT, s);
                expect(f.getData(s, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS, SQL_HANDLE_STMT, s);
                // For 2000005, column 1 must read 2000005 and column 2 "w2000005".
                if (v != value || std::string(text) != "w" + std::to_string(value)) {
                    snprintf(what + strlen(what), 60, " read %lld '%s'", (long long)v, text);
                    note(wrong, 0, nullptr);
                }
                // A second fetch must find no row and no further result may follow: exactly one
                // row, one result.
                expect(f.fetch(s), SQL_NO_DATA, SQL_HANDLE_STMT, s);
                expect(f.moreResults(s), SQL_NO_DATA, SQL_HANDLE_STMT, s);
            }

            // Information and a setting of the connection, between statements.
            char name[128] = {};
            snprintf(what, sizeof what, "thread %d SQLGetInfo", id);
            // A name is compared only when the call succeeded; a failed call was already counted
            // as refused.
            if (expect(f.getInfo(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr), SQL_SUCCESS, SQL_HANDLE_DBC, dbc) &&
                strcmp(name, dbms) != 0)
                note(wrong, 0, nullptr);
            SQLUINTEGER autocommit = 0;
            snprintf(what, sizeof what, "thread %d SQLGetConnectAttr", id);
            // The connection must stay in autocommit mode for the whole load.
            if (expect(f.getConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS,
                       SQL_HANDLE_DBC, dbc) &&
                autocommit != SQL_AUTOCOMMIT_ON)
                note(wrong, 0, nullptr);

            // A prepared execution with a parameter, run twice.
            snprintf(what, sizeof what, "thread %d prepared", id);
            SQLINTEGER param = 0, got = 0;
            SQLLEN ind = 0;
            // Closes the direct execution's cursor before the same handle is prepared again.
            if (expect(f.freeStmt(s, SQL_CLOSE), SQL_SUCCESS, SQL_HANDLE_STMT, s) &&
                expect(f.prepare(s, (SQLCHAR*)"SELECT CAST(? AS INTEGER) + 1", SQL_NTS), SQL_SUCCESS, SQL_HANDLE_STMT,
                       s) &&
                expect(f.bindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &param, 0, nullptr),
                       SQL_SUCCESS, SQL_HANDLE_STMT, s)) {
                for (int k = 0; k < 2; ++k) {
                    // value % 1000000 is the round n while n stays below a million, so round 5
                    // binds 5, then 6.
                    param = (SQLINTEGER)(value % 1000000) + k;
                    // Any failing step ends both executions; the freeHandle below still releases
                    // the statement.
                    if (!expect(f.execute(s), SQL_SUCCESS, SQL_HANDLE_STMT, s) ||
                        !expect(f.fetch(s), SQL_SUCCESS, SQL_HANDLE_STMT, s) ||
                        !expect(f.getData(s, 1, SQL_C_SLONG, &got, 0, &ind), SQL_SUCCESS, SQL_HANDLE_STMT, s))
                        break;
                    // The statement adds 1 to the bound value.
                    if (got != param + 1) note(wrong, 0, nullptr);
                    // Closes the cursor so the next execute of the prepared statement can open
                    // one.
                    expect(f.freeStmt(s, SQL_CLOSE), SQL_SUCCESS, SQL_HANDLE_STMT, s);
                }
            }
            snprintf(what, sizeof what, "thread %d free", id);
            // A failing free is diagnosed on the connection handle, not on s.
            expect(f.freeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS, SQL_HANDLE_DBC, dbc);
        }
    };
    std::vector<std::thread> pool;
    // Ids start at 1, so each thread's values differ from every other's.
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i + 1);
    // Joining all threads before reading the counters and firstFailure makes every worker's writes
    // visible here.
    for (auto& t : pool) t.join();
    LoadResult r;
    r.calls = calls;
    r.refused = refused;
    r.wrong = wrong;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.firstFailure = firstFailure;
    return r;
}

// Prints the load's figures and checks that every call was served right.
inline void ExpectServed(const std::string& label, const LoadResult& r)
{
    printf("[shared connection %s] %ld calls in %.1f s, %ld refused, %ld wrong\n", label.c_str(), r.calls, r.seconds,
           r.refused, r.wrong);
    // With zero threads or zero seconds no round runs, so this fails.
    EXPECT_GT(r.calls, 0);
    EXPECT_EQ(0, r.refused) << r.firstFailure;
    EXPECT_EQ(0, r.wrong) << r.firstFailure;
}
