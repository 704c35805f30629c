// Shared set-up of the driver tests: the four built libraries, private
// unixODBC configuration files, and direct access to a library's exports.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <vector>

struct KvtLibrary {
    const char* name;  // tarvexhw ...
    bool wide;
};
extern const KvtLibrary kKvtLibraries[4];

std::string KvtLibPath(const char* name);

// Writes odbcinst.ini (every library registered as "Korvanta <name>") and an
// odbc.ini into a fresh private directory, and points ODBCSYSINI / ODBCINI there.
// Answers the directory.
std::string KvtWriteOdbcConfig(const std::string& odbcIniBody = "");

// A library opened with dlopen, for calls that the driver manager would hide.
struct DirectLib {
    void* dl = nullptr;
    explicit DirectLib(const char* name);
    ~DirectLib();
    void* sym(const char* s) const;
    template <typename F>
    F fn(const char* s) const { return reinterpret_cast<F>(sym(s)); }
};

std::string ReadFile(const std::string& path);

// An environment variable, or "" when it is not set.
std::string KvtEnv(const char* name);

// The data sources the statement-level tests run against.
enum KvtEngine { ENGINE_H2, ENGINE_PG, ENGINE_HSQLDB, ENGINE_MARIADB };
struct KvtSource {
    const char* name;
    const char* lib;
    KvtEngine engine;
};
// H2, PostgreSQL and MariaDB, each through a single-byte and a wide library.
extern const KvtSource kKvtSources[6];
// False for a server engine when the test script started no instance of it.
bool KvtSourceAvailable(const KvtSource& s);
// Why the running test case does not run on s: no server for it, or a fault
// listed in tests/expected_failures.txt; "" when it runs.
std::string KvtSkipReason(const KvtSource& s);
// The fault tests/expected_failures.txt names for a case or cell name
// ("Suite.Case/Source", or a finer name a table test makes), "" for none.
std::string KvtExpectedFailure(const std::string& name);
// A full connection string; h2Db names the in-memory H2 database, pgOptions
// is appended to the PostgreSQL URL.
std::string KvtConnString(const KvtSource& s, const std::string& h2Db, const std::string& pgOptions = "");
// The same data source as another user.
std::string KvtConnStringAs(const KvtSource& s, const std::string& h2Db, const std::string& user,
                            const std::string& password);
// A connection string for Derby's network client through library lib, on
// the Derby network server the test script started (port: another server's,
// 0 for that one), database db created at the first connect, as user app;
// "" when no Derby server was started.
std::string KvtDerbyConnString(const char* lib, const std::string& db, int port = 0);
// A derived table of the integers from..to in column i, in the engine's own
// words (each engine has its own series generator).
std::string KvtSeries(KvtEngine e, int from, int to);
// A connection string for the tests' own JDBC driver (korvanta.test.ProbeDriver,
// on the class path of the binaries that define KVT_TEST_CLASSES): H2's
// in-memory database `db` behind a driver whose prepared statements describe
// only by running, which counts its executions; `login` is appended as it is
// (";UID=sa", or "" for none).
std::string KvtProbeConnString(const char* lib, const std::string& db, const std::string& login = ";UID=sa");
// A connection string for the CSV-file JDBC driver over the files of `dir`.
std::string KvtCsvConnString(const char* lib, const std::string& dir);
// The single text value of a one-row query, or "<error STATE>" when it fails.
std::string KvtQueryText(SQLHDBC dbc, const std::string& sql);
// An environment of the ODBC version (3 unless given) and a connection opened
// with the full connection string; answers the first call that did not
// succeed, else the connect's.
SQLRETURN KvtOpenConnection(const std::string& connString, SQLHENV* env, SQLHDBC* dbc,
                            SQLINTEGER odbcVersion = SQL_OV_ODBC3);
// SQLSTATE of the first diagnostic record, and its message when asked for.
std::string KvtDiagState(SQLSMALLINT type, SQLHANDLE h, std::string* msg = nullptr);
std::string MakeTempDir(const char* tag);
// UTF-8 text as UTF-16 code units, and back (surrogate pairs for characters
// beyond the BMP).
std::u16string KvtUtf16(const std::string& s);
std::string KvtUtf8(const char16_t* w, size_t n);
