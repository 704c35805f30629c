/*
 * Sets up what the driver tests run against: a private unixODBC configuration that registers each
 * built library as "Korvanta <name>", temporary directories that the creating process removes at
 * exit, and connection strings built from environment variables. KvtSkipReason combines a source's
 * server availability with the patterns in tests/expected_failures.txt. DirectLib reaches a
 * library's exports without the driver manager, and two converters move text between UTF-8 and
 * UTF-16.
 */
#include "odbc_harness.h"

#include <dlfcn.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

const KvtLibrary kKvtLibraries[4] = {
    {"tarvexhw", true}, {"tarvexbw", true}, {"tarvexbs", false}, {"tarvexhs", false}};

std::string KvtLibPath(const char* name) { return std::string(KVT_LIB_DIR) + "/lib" + name + ".so"; }

namespace {

// The directories this process made, removed with their contents as it exits.
// A forked child that ends through exit() leaves them to the parent.
std::vector<std::string>& MadeDirs()
{
    // It is first built by MakeTempDir's empty() check, before atexit is called, so it is
    // destroyed only after RemoveMadeDirs has run.
    static std::vector<std::string> dirs;
    return dirs;
}
// Pid of the process that registered the exit handler; a forked child inherits the handler and the
// list but has another pid.
pid_t s_dirsOwner = 0;

void RemoveMadeDirs()
{
    if (getpid() != s_dirsOwner) return;
    for (const std::string& dir : MadeDirs()) {
        // The error_code overload keeps the exit handler from throwing; a removal that fails is
        // ignored.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

}  // namespace

std::string MakeTempDir(const char* tag)
{
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR means /tmp; tag "odbc" gives /tmp/kvt-odbc-XXXXXX, whose X's
    // mkdtemp rewrites inside the writable, NUL-terminated buffer.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvt-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    // Serialises the first-directory check, the single atexit registration and the append to the
    // list.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (MadeDirs().empty()) {
        s_dirsOwner = getpid();
        atexit(RemoveMadeDirs);
    }
    MadeDirs().push_back(buf.data());
    return buf.data();
}

std::string KvtWriteOdbcConfig(const std::string& odbcIniBody)
{
    std::string dir = MakeTempDir("odbc");
    std::ofstream inst(dir + "/odbcinst.ini");
    // Section names must match the DRIVER={Korvanta <lib>} of the connection strings;
    // DontDLClose=1 asks unixODBC to keep the library loaded.
    for (const auto& lib : kKvtLibraries)
        inst << "[Korvanta " << lib.name << "]\nDriver=" << KvtLibPath(lib.name) << "\nDontDLClose=1\n\n";
    inst.close();
    std::ofstream ini(dir + "/odbc.ini");
    ini << odbcIniBody;
    ini.close();
    // ODBCINSTINI is a file name inside ODBCSYSINI; every call overwrites all three variables, so
    // the newest directory wins.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    return dir;
}

DirectLib::DirectLib(const char* name)
{
    // RTLD_NOW fails here on an unresolved symbol rather than at a later call; RTLD_LOCAL keeps
    // the exports from resolving symbols of libraries loaded later.
    dl = dlopen(KvtLibPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) throw std::runtime_error(dlerror());
}

DirectLib::~DirectLib()
{
    // The library is linked with -z nodelete: it stays, as a driver manager keeps it.
    if (dl) dlclose(dl);
}

void* DirectLib::sym(const char* s) const { return dlsym(dl, s); }

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string KvtEnv(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

// MariaDB goes through the two libraries that pair otherwise than on H2 and
// PostgreSQL, so each library meets a third engine.
const KvtSource kKvtSources[6] = {
    {"H2_single", "tarvexbs", ENGINE_H2},      {"H2_wide", "tarvexhw", ENGINE_H2},
    {"PG_single", "tarvexhs", ENGINE_PG},      {"PG_wide", "tarvexbw", ENGINE_PG},
    {"MY_single", "tarvexbs", ENGINE_MARIADB}, {"MY_wide", "tarvexbw", ENGINE_MARIADB},
};

bool KvtSourceAvailable(const KvtSource& s)
{
    // Server engines count only when the test script exported their port; the in-memory engines
    // are always available.
    if (s.engine == ENGINE_PG) return !KvtEnv("KVT_PG_PORT").empty();
    if (s.engine == ENGINE_MARIADB) return !KvtEnv("KVT_MY_PORT").empty();
    return true;
}

std::string KvtSkipReason(const KvtSource& s)
{
    if (!KvtSourceAvailable(s))
        return s.engine == ENGINE_PG ? "no PostgreSQL instance" : "no MariaDB instance";
    // This needs a running test; a parameterised case gives a name like "Fetch.Basic/PG_wide".
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string fault = KvtExpectedFailure(std::string(t->test_suite_name()) + "." + t->name());
    return fault.empty() ? "" : "expected failure: " + fault;
}

std::string KvtExpectedFailure(const std::string& name)
{
    // Lines "pattern | fault"; '#' starts a comment.
    static const std::string text = ReadFile(std::string(KVT_SOURCE_DIR) + "/tests/expected_failures.txt");
    // The file is read once, on the first call; an unreadable file means no expected failures.
    std::istringstream list(text);
    for (std::string line; std::getline(list, line);) {
        const size_t bar = line.find(" | ");
        if (line.empty() || line[0] == '#' || bar == std::string::npos) continue;
        // Without flags, '*' also matches '/', so "Fetch.*" covers every source of each Fetch
        // case; the first matching line wins, and its text after " | " is the fault.
        if (fnmatch(line.substr(0, bar).c_str(), name.c_str(), 0) == 0) return line.substr(bar + 3);
    }
    return "";
}

std::string KvtConnString(const KvtSource& s, const std::string& h2Db, const std::string& pgOptions)
{
    std::string cs = std::string("DRIVER={Korvanta ") + s.lib + "};";
    switch (s.engine) {
    case ENGINE_PG:
        return cs + "JDBC=org.postgresql.Driver;URL=jdbc:postgresql://127.0.0.1:" + KvtEnv("KVT_PG_PORT") +
               "/postgres" + pgOptions + ";UID=" + KvtEnv("KVT_PG_USER") + ";PWD=" + KvtEnv("KVT_PG_PASSWORD");
    case ENGINE_MARIADB:
        // allowMultiQueries: a batch of statements runs as one execution with
        // a result per statement, as ODBC applications send them.
        return cs + "JDBC=org.mariadb.jdbc.Driver;URL=jdbc:mariadb://127.0.0.1:" + KvtEnv("KVT_MY_PORT") + "/" +
               KvtEnv("KVT_MY_DB") + "?allowMultiQueries=true;UID=" + KvtEnv("KVT_MY_USER") +
               ";PWD=" + KvtEnv("KVT_MY_PASSWORD");
    case ENGINE_HSQLDB: return cs + "JDBC=org.hsqldb.jdbc.JDBCDriver;URL=jdbc:hsqldb:mem:" + h2Db + ";UID=SA";
    // DB_CLOSE_DELAY=-1 keeps the named in-memory database alive between the connections of this
    // process.
    default: return cs + "JDBC=org.h2.Driver;URL=jdbc:h2:mem:" + h2Db + ";DB_CLOSE_DELAY=-1;UID=sa";
    }
}

#ifdef KVT_TEST_CLASSES
namespace {
// The tests' own JDBC driver joins the class path before any connect starts the VM.
const bool s_testClassesOnPath = [] {
    // Runs at static initialisation, before main; an unset or empty CLASSPATH becomes "." so the
    // current directory stays on the path.
    const char* cp = getenv("CLASSPATH");
    const std::string path = std::string(cp && *cp ? cp : ".") + ":" + KVT_TEST_CLASSES;
    return setenv("CLASSPATH", path.c_str(), 1) == 0;
}();
}  // namespace
#endif

std::string KvtProbeConnString(const char* lib, const std::string& db, const std::string& login)
{
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=korvanta.test.ProbeDriver;URL={jdbc:kvtprobe:mem:" + db +
           ";DB_CLOSE_DELAY=-1}" + login;
}

std::string KvtCsvConnString(const char* lib, const std::string& dir)
{
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.relique.jdbc.csv.CsvDriver;URL={jdbc:relique:csv:" +
           dir + "}";
}

std::string KvtConnStringAs(const KvtSource& s, const std::string& h2Db, const std::string& user,
                            const std::string& password)
{
    // Everything from the first ";UID=" on is replaced, so H2's "...;UID=sa" gets the new login.
    const std::string cs = KvtConnString(s, h2Db);
    return cs.substr(0, cs.find(";UID=")) + ";UID=" + user + ";PWD=" + password;
}

std::string KvtDerbyConnString(const char* lib, const std::string& db, int port)
{
    const std::string p = port ? std::to_string(port) : KvtEnv("KVT_DERBY_PORT");
    if (p.empty()) return "";
    return std::string("DRIVER={Korvanta ") + lib +
           "};JDBC=org.apache.derby.jdbc.ClientDriver;URL={jdbc:derby://127.0.0.1:" + p + "/" + db +
           ";create=true};UID=app;PWD=app";
}

std::string KvtSeries(KvtEngine e, int from, int to)
{
    const std::string f = std::to_string(from), t = std::to_string(to);
    // For 1..3 this gives generate_series(1, 3) on PostgreSQL, the table seq_1_to_3 on MariaDB,
    // and SYSTEM_RANGE(1, 3) on any other engine.
    switch (e) {
    case ENGINE_PG: return "(SELECT g AS i FROM generate_series(" + f + ", " + t + ") AS g) AS s";
    case ENGINE_MARIADB: return "(SELECT seq AS i FROM seq_" + f + "_to_" + t + ") AS s";
    default: return "(SELECT X AS i FROM SYSTEM_RANGE(" + f + ", " + t + ")) AS s";
    }
}

std::u16string KvtUtf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = (unsigned char)s[i];
        uint32_t cp = b;
        // The lead byte alone picks the length; nothing is validated, so a stray continuation byte
        // counts as a two-byte lead.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The masks keep the payload bits: "é" (C3 A9) gives 0x03, then (0x03<<6) | 0x29 = 0xE9.
        if (n > 1) cp = b & (0xFF >> (n + 1));
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
        i += (size_t)n;
        if (cp >= 0x10000) {
            // U+1F600 gives 0xF600 here, so the high unit is 0xD83D and the low unit 0xDE00.
            cp -= 0x10000;
            out += (char16_t)(0xD800 + (cp >> 10));
            out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

std::string KvtUtf8(const char16_t* w, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = w[i];
        // The next unit is taken as the low half without a range check; a high surrogate that ends
        // the input is written as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
        if (c < 0x80) out += (char)c;
        else if (c < 0x800) out += {(char)(0xC0 | c >> 6), (char)(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {(char)(0xE0 | c >> 12), (char)(0x80 | ((c >> 6) & 0x3F)), (char)(0x80 | (c & 0x3F))};
        else
            out += {(char)(0xF0 | c >> 18), (char)(0x80 | ((c >> 12) & 0x3F)), (char)(0x80 | ((c >> 6) & 0x3F)),
                    (char)(0x80 | (c & 0x3F))};
    }
    return out;
}
