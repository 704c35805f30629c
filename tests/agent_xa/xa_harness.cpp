/*
 * Loads a driver library with dlopen, binds its ODBC and XA exports into XaLib's function
 * pointers, and shares one instance per process through Lib(). XaWriteConfig runs once per
 * process, reuses or creates temporary directories named by environment variables, writes
 * odbcinst.ini and odbc.ini when it creates them, and points unixODBC at them; it has to run
 * before any connect for the driver to find the data sources. Exec, Scalar and PlainConn send SQL
 * through the bound pointers, using the narrow or W entry points as XaLib::wide says. MakeXid,
 * ByteXid and SameXid build and compare identifiers, and RecoverAll drives a chunked xa_recover
 * scan through the switch that Switch() fetches once.
 */
#include "xa_harness.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace {

// An unset variable comes back as an empty string, so callers test empty() rather than null.
std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

// mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a writable,
// NUL-terminated buffer; with TMPDIR unset and tag "xa-h2" the template is
// "/tmp/kvt-xa-h2-XXXXXX".
std::string MakeDir(const char* tag)
{
    std::string base = Env("TMPDIR").empty() ? "/tmp" : Env("TMPDIR");
    std::string tmpl = base + "/kvt-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

// Throws with the export's name when dlsym finds nothing, so a missing symbol fails in the
// constructor and not at its first call.
template <typename F>
void Bind(void* dl, F* fn, const char* name)
{
    *fn = reinterpret_cast<F>(dlsym(dl, name));
    if (!*fn) throw std::runtime_error(std::string("missing export ") + name);
}

// Set only inside XaWriteConfig's call_once, so H2Dir answers "" until that has run.
std::string s_h2Dir;

}  // namespace

XaLib::XaLib(const char* name)
{
    std::string path = std::string(KVT_LIB_DIR) + "/lib" + name + ".so";
    // RTLD_NOW resolves every symbol at load time; RTLD_LOCAL keeps the library's symbols out of
    // the global namespace.
    dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) throw std::runtime_error(dlerror());
    Bind(dl, &getXaEnv, "SQLGetXaEnv");
    Bind(dl, &getXaConnect, "SQLGetXaConnect");
    Bind(dl, &getXaSwitch, "GetXaSwitch");
    Bind(dl, &allocHandle, "SQLAllocHandle");
    Bind(dl, &freeHandle, "SQLFreeHandle");
    Bind(dl, &setEnvAttr, "SQLSetEnvAttr");
    // Only one of the narrow or W triples gets bound and the other stays null, so text calls go
    // through ExecText, ConnectText and StmtState.
    wide = dlsym(dl, "SQLExecDirectW") != nullptr;
    if (wide) {
        Bind(dl, &driverConnectW, "SQLDriverConnectW");
        Bind(dl, &execDirectW, "SQLExecDirectW");
        Bind(dl, &getDiagRecW, "SQLGetDiagRecW");
    } else {
        Bind(dl, &driverConnect, "SQLDriverConnect");
        Bind(dl, &execDirect, "SQLExecDirect");
        Bind(dl, &getDiagRec, "SQLGetDiagRec");
    }
    Bind(dl, &disconnect, "SQLDisconnect");
    Bind(dl, &fetch, "SQLFetch");
    Bind(dl, &getData, "SQLGetData");
}

namespace {
// Copies each char into one 16-bit unit, which is right for ASCII text only.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
}  // namespace

SQLRETURN XaLib::ExecText(SQLHSTMT st, const std::string& sql)
{
    if (!wide) return execDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    std::u16string w = Widen(sql);
    return execDirectW(st, (SQLWCHAR*)w.c_str(), SQL_NTS);
}

SQLRETURN XaLib::ConnectText(SQLHDBC dbc, const std::string& connString)
{
    SQLSMALLINT len = 0;
    if (!wide)
        return driverConnect(dbc, nullptr, (SQLCHAR*)connString.c_str(), SQL_NTS, nullptr, 0, &len,
                             SQL_DRIVER_NOPROMPT);
    std::u16string w = Widen(connString);
    return driverConnectW(dbc, nullptr, (SQLWCHAR*)w.c_str(), SQL_NTS, nullptr, 0, &len, SQL_DRIVER_NOPROMPT);
}

// Reads the five-character SQLSTATE of the first diagnostic record; in the wide branch the 16-bit
// units are narrowed back to char one by one.
std::string XaLib::StmtState(SQLHSTMT st)
{
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!wide) {
        SQLCHAR s[6] = {}, msg[512];
        getDiagRec(SQL_HANDLE_STMT, st, 1, s, &native, msg, sizeof msg, &len);
        return (const char*)s;
    }
    SQLWCHAR s[6] = {}, msg[512];
    getDiagRecW(SQL_HANDLE_STMT, st, 1, s, &native, msg, 512, &len);
    return std::string(s, s + 5);
}

xtm::xa_switch_t* XaLib::Switch()
{
    // Fetched through kvt_xa_switch on the first call and cached in sw afterwards.
    if (!sw) {
        auto get = reinterpret_cast<xtm::xa_switch_t* (*)()>(dlsym(dl, "kvt_xa_switch"));
        if (!get) throw std::runtime_error("missing export kvt_xa_switch");
        sw = get();
    }
    return sw;
}

XaLib& Lib()
{
    // KVT_XA_LIB picks another of the four libraries (the single-byte one by default).
    static XaLib lib(getenv("KVT_XA_LIB") ? getenv("KVT_XA_LIB") : "tarvexbs");
    return lib;
}

bool PgAvailable() { return !Env("KVT_PG_PORT").empty(); }

std::string H2Dir() { return s_h2Dir; }

void XaWriteConfig()
{
    static std::once_flag once;
    // The directories go into the environment so that a child process inherits them and skips
    // making and writing them.
    std::call_once(once, [] {
        s_h2Dir = Env("KVT_XA_H2_DIR");
        if (s_h2Dir.empty()) {
            s_h2Dir = MakeDir("xa-h2");
            setenv("KVT_XA_H2_DIR", s_h2Dir.c_str(), 1);
        }
        std::string dir = Env("KVT_XA_ODBC_DIR");
        // The ini files are written only into a freshly made directory; an inherited one is used
        // as it stands.
        if (dir.empty()) {
            dir = MakeDir("xa-odbc");
            setenv("KVT_XA_ODBC_DIR", dir.c_str(), 1);
            std::ofstream inst(dir + "/odbcinst.ini");
            inst << "[Korvanta]\nDriver=" << KVT_LIB_DIR << "/libtarvexbs.so\n";
            std::ofstream ini(dir + "/odbc.ini");
            ini << "[xa_pg]\nDriver=Korvanta\n"
                << "JdbcDriver=org.postgresql.ds.PGSimpleDataSource;org.postgresql.xa.PGXADataSource\n"
                << "URLString=ServerName=127.0.0.1;PortNumber=" << Env("KVT_PG_PORT") << ";DatabaseName=postgres\n"
                << "UID=" << Env("KVT_PG_USER") << "\nPWD=" << Env("KVT_PG_PASSWORD") << "\nXaInfo=pg-rm\n\n"
                << "[xa_h2]\nDriver=Korvanta\nJdbcDriver=org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource\n"
                << "URLString=URL=jdbc:h2:" << s_h2Dir << "/xadb\nUID=sa\n\n"
                << "[xa_hsql]\nDriver=Korvanta\n"
                << "JdbcDriver=org.hsqldb.jdbc.JDBCDataSource;org.hsqldb.jdbc.pool.JDBCXADataSource\n"
                << "URLString=Url=jdbc:hsqldb:mem:xa;User=SA;Password=\nUID=SA\n\n"
                << "[xa_h2mem]\nDriver=Korvanta\nJdbcDriver=org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource\n"
                << "URLString=URL=jdbc:h2:mem:xatrace\n\n"
                << "[xa_bad]\nDriver=Korvanta\nJdbcDriver=org.h2.jdbcx.JdbcDataSource;org.example.NoSuchXADataSource\n"
                << "URLString=URL=jdbc:h2:mem:xabad\nUID=sa\n\n"
                << "[xa_none]\nDriver=Korvanta\nJdbcDriver=org.h2.Driver\nURLString=jdbc:h2:mem:xanone\nUID=sa\n";
        }
        // Set on every run, inherited directory or not: ODBCSYSINI plus the relative ODBCINSTINI
        // locate odbcinst.ini, and ODBCINI is an absolute path.
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINSTINI", "odbcinst.ini", 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    });
}

std::string PgOpen() { return "DSN=xa_pg;UID=" + Env("KVT_PG_USER") + ";PWD=" + Env("KVT_PG_PASSWORD"); }
std::string H2Open() { return "DSN=xa_h2"; }
std::string HsqlOpen() { return "DSN=xa_hsql"; }
std::string BadClassOpen() { return "DSN=xa_bad"; }

SQLRETURN Exec(SQLHDBC dbc, const std::string& sql, std::string* state)
{
    XaLib& L = Lib();
    SQLHSTMT st = SQL_NULL_HSTMT;
    // If allocation fails, its return code goes back as is and *state is left untouched.
    SQLRETURN rc = L.allocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (!SQL_SUCCEEDED(rc)) return rc;
    rc = L.ExecText(st, sql);
    // The SQLSTATE is read before freeHandle, because the diagnostics belong to the statement
    // handle.
    if (!SQL_SUCCEEDED(rc) && state) *state = L.StmtState(st);
    L.freeHandle(SQL_HANDLE_STMT, st);
    return rc;
}

std::string Scalar(SQLHDBC dbc, const std::string& sql)
{
    XaLib& L = Lib();
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(L.allocHandle(SQL_HANDLE_STMT, dbc, &st))) return "<no statement>";
    std::string out;
    // "<failed>" when execution fails, "" when the fetch finds no row, "<null>" for SQL NULL;
    // values of 256 bytes or more are cut short by buf.
    if (!SQL_SUCCEEDED(L.ExecText(st, sql))) {
        out = "<failed>";
    } else if (SQL_SUCCEEDED(L.fetch(st))) {
        char buf[256] = {};
        SQLLEN ind = 0;
        L.getData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
        out = ind == SQL_NULL_DATA ? "<null>" : buf;
    }
    L.freeHandle(SQL_HANDLE_STMT, st);
    return out;
}

PlainConn::PlainConn(const std::string& connString)
{
    XaLib& L = Lib();
    // Allocation results are not checked; after a failed connect dbc is reset to null, so the
    // destructor skips disconnect and frees only the environment.
    L.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    L.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    L.allocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(L.ConnectText(dbc, connString))) {
        L.freeHandle(SQL_HANDLE_DBC, dbc);
        dbc = SQL_NULL_HDBC;
    }
}

PlainConn::~PlainConn()
{
    XaLib& L = Lib();
    if (dbc) {
        L.disconnect(dbc);
        L.freeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) L.freeHandle(SQL_HANDLE_ENV, env);
}

xtm::XID MakeXid(const std::string& gtrid, const std::string& bqual, long formatID)
{
    // Value-initialized, so the bytes after the two parts are zero; callers keep gtrid plus bqual
    // within the size of data.
    xtm::XID x{};
    x.formatID = formatID;
    x.gtrid_length = (long)gtrid.size();
    x.bqual_length = (long)bqual.size();
    memcpy(x.data, gtrid.data(), gtrid.size());
    memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
}

bool SameXid(const xtm::XID& a, const xtm::XID& b)
{
    // memcmp covers only the gtrid_length + bqual_length bytes that are in use, once the lengths
    // are known to match.
    return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
           memcmp(a.data, b.data, (size_t)(a.gtrid_length + a.bqual_length)) == 0;
}

xtm::XID ByteXid(int tag, long gtridLen, long bqualLen)
{
    std::string g((size_t)gtridLen, '\0');
    std::string b((size_t)bqualLen, '\0');
    // With gtridLen 4, bqualLen 3 and tag 7: the gtrid bytes come out 00 FF 07 00, then the last
    // one becomes the tag, giving 00 FF 07 07; the bqual is FF 00 FF.
    for (size_t i = 0; i < g.size(); ++i) g[i] = (char)(i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0xFF : tag);
    for (size_t i = 0; i < b.size(); ++i) b[i] = (char)(i % 2 == 0 ? 0xFF : 0x00);
    if (!g.empty()) g[g.size() - 1] = (char)tag;   // the tag tells branches apart
    return MakeXid(g, b);
}

std::vector<xtm::XID> RecoverAll(int rmid, long chunk)
{
    std::vector<xtm::XID> all;
    std::vector<xtm::XID> buf((size_t)chunk);
    // With chunk 5 and 12 prepared branches the calls answer 5, 5, 2 and the loop stops at 2; with
    // 10 branches a third call answers 0. A negative answer throws, and the closing TMENDRSCAN
    // call has to answer 0.
    long flags = xtm::TMSTARTRSCAN;
    for (;;) {
        int n = Lib().Switch()->xa_recover_entry(buf.data(), chunk, rmid, flags);
        if (n < 0) throw std::runtime_error("xa_recover failed: " + std::to_string(n));
        all.insert(all.end(), buf.begin(), buf.begin() + n);
        if (n < chunk) break;
        flags = xtm::TMNOFLAGS;
    }
    if (Lib().Switch()->xa_recover_entry(buf.data(), 0, rmid, xtm::TMENDRSCAN) != 0)
        throw std::runtime_error("xa_recover TMENDRSCAN failed");
    return all;
}
