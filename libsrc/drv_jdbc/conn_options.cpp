#include "drv_jdbc/conn_options.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

// Included so the compiler checks that our installer functions keep the
// installer's own prototypes.
#include <odbcinst.h>

#include "driver/env.h"
#include "driver/setup.h"
#include "driver/trace.h"
#include "platform/pf_login.h"
#include "util/connstr.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/utf.h"

namespace {

// ---------------------------------------------------------------------------
// Installer binding

constexpr char INSTALLER_LIB[] = "libodbcinst.so.2";
constexpr char INSTALLER_CAPTION[] = "ODBC Installer Error";

std::mutex g_installerLock;  // the XA switch reads odbc.ini outside ConnectLock
void* g_installerLib = nullptr;

std::string LibraryPath(void* lib)
{
    link_map* map = nullptr;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) return map->l_name;
    return INSTALLER_LIB;
}

std::string HostProgramPath()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string("(unknown program)");
}

void InstallerMessage(const std::string& text) { DrvMessageBox((std::string(INSTALLER_CAPTION) + ": " + text).c_str()); }

// First buffer of every configured read. unixODBC caches each answer of
// SQLGetPrivateProfileString as it was cut to the first caller's buffer and
// gives that cut text to later, larger reads; a first buffer beyond its line
// limit (1000 characters) gets every value whole.
constexpr size_t CONFIG_FIRST_READ = 4096;
// Largest buffers the growing reads try: the narrow installer takes an int
// size, SQLReadFileDSN a 16-bit one.
constexpr size_t PROFILE_READ_MAX = size_t(1) << 20;
constexpr size_t FILEDSN_READ_MAX = 65535;

// ---------------------------------------------------------------------------
// Process-wide option values

ConnOptionBlock g_block{};
std::atomic<bool> g_logJavaCalls{false};
std::atomic<bool> g_deferLongFetch{false};

char* DupText(std::string_view s)
{
    char* p = static_cast<char*>(malloc(s.size() + 1));
    if (!p) return nullptr;
    memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// ---------------------------------------------------------------------------
// Reading configured values

enum ConfigSource { SRC_DSN, SRC_FILEDSN, SRC_DEFAULT };

ConfigSource SourceOf(const ConnOptValues& v)
{
    if (connOptHasText(v, CO_DSN)) return SRC_DSN;
    if (connOptHasText(v, CO_FILEDSN)) return SRC_FILEDSN;
    return SRC_DEFAULT;
}

std::string TooLongText(const char* key, const std::string& where)
{
    return "The value of \"" + std::string(key) + "\" in " + where +
           " is too long to be read whole: the ODBC installer library reads at most " +
           std::to_string(CONN_INI_LINE_MAX) + " characters of a line";
}

// Reads key of section of odbc.ini whole: the buffer grows while the answer fills it.
bool ReadProfile(const std::string& section, const char* key, size_t first, std::string* out, std::string* error)
{
    std::string buf;
    for (size_t size = first < 16 ? 16 : first;; size *= 2) {
        buf.assign(size, '\0');
        SQLGetPrivateProfileString(section.c_str(), key, "", buf.data(), int(size), "odbc.ini");
        size_t len = strnlen(buf.data(), size);
        if (len + 1 < size) {
            buf.resize(len);
            break;
        }
        if (size >= PROFILE_READ_MAX) {
            *error = TooLongText(key, "section [" + section + "] of odbc.ini");
            return false;
        }
    }
    if (connIniValueMayBeCut(strlen(key), buf.size())) {
        *error = TooLongText(key, "section [" + section + "] of odbc.ini");
        return false;
    }
    *out = std::move(buf);
    return true;
}

bool ReadFileDsn(const std::string& file, const char* key, size_t first, std::string* out, std::string* error)
{
    std::string buf;
    for (size_t size = first < 16 ? 16 : first;; size = size * 2 > FILEDSN_READ_MAX ? FILEDSN_READ_MAX : size * 2) {
        buf.assign(size, '\0');
        unsigned short got = 0;
        SQLReadFileDSN(file.c_str(), "ODBC", key, buf.data(), (unsigned short)size, &got);
        size_t len = strnlen(buf.data(), size);
        if (len + 1 < size) {
            buf.resize(len);
            break;
        }
        if (size >= FILEDSN_READ_MAX) {
            *error = TooLongText(key, "the file data source " + file);
            return false;
        }
    }
    if (connIniValueMayBeCut(strlen(key), buf.size())) {
        *error = TooLongText(key, "the file data source " + file);
        return false;
    }
    *out = std::move(buf);
    return true;
}

// Reads one option from the single configuration source the values select.
bool ReadConfigured(const ConnOptValues& v, int row, bool lastUserFallback, std::string* out, std::string* error)
{
    const ConnOption& opt = connOptionTable[row];
    size_t first = size_t(opt.maxLength) > CONFIG_FIRST_READ ? size_t(opt.maxLength) : CONFIG_FIRST_READ;
    switch (SourceOf(v)) {
    case SRC_DSN: {
        std::string section(connOptText(v, CO_DSN));
        if (!ReadProfile(section, opt.iniKey, first, out, error)) return false;
        if (row == CO_UID && lastUserFallback && out->empty())
            return ReadProfile(section, "LastUser", first, out, error);
        return true;
    }
    case SRC_FILEDSN:
        return ReadFileDsn(std::string(connOptText(v, CO_FILEDSN)), opt.keyword, first, out, error);
    default:
        return ReadProfile("Default", opt.iniKey, first, out, error);
    }
}

bool FillFromConfig(ConnOptValues* v, std::string* error)
{
    for (int row = 0; row < CO_COUNT; ++row) {
        if (v->supplied[row] || !connOptionTable[row].iniKey) continue;
        std::string value;
        if (!ReadConfigured(*v, row, true, &value, error)) return false;
        v->value[row] = std::move(value);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The connect

// What a connect gets as input: a connection string, or SQLConnect's values.
bool LoadInput(const ConnectArgs* a, std::string* input, ConnOptValues* v, std::string* error)
{
    if (a->fromValues) {
        connOptClear(v);
        const char* given[3] = {a->dsn, a->uid, a->pwd};
        const int rows[3] = {CO_DSN, CO_UID, CO_PWD};
        input->clear();
        for (int i = 0; i < 3; ++i) {
            // A user or password the application did not pass (NULL) comes
            // from the data source's configuration; an empty one is empty.
            if (!given[i] && i) continue;
            v->value[rows[i]] = std::string(given[i] ? given[i] : "");
            v->supplied[rows[i]] = true;
            // Only for the trace and the prompt: each value stays one value.
            if (!input->empty()) input->push_back(';');
            *input += connOptionTable[rows[i]].keyword;
            input->push_back('=');
            *input += connStrQuote(*v->value[rows[i]]);
        }
        return true;
    }
    if (!a->connStr || a->connStrLen == 0)
        input->clear();
    else if (a->connStrLen == SQL_NTS)
        input->assign(a->connStr);
    else
        input->assign(a->connStr, strnlen(a->connStr, size_t(a->connStrLen)));
    return parseConnectString(*input, v, error);
}

bool PromptNeeded(const ConnOptValues& v, int16_t completion)
{
    if (completion == SQL_DRIVER_PROMPT) return true;
    if (completion != SQL_DRIVER_COMPLETE && completion != SQL_DRIVER_COMPLETE_REQUIRED) return false;
    for (int row : {CO_UID, CO_PWD}) {
        std::string_view t = connOptText(v, row);
        if (t.empty() || t.front() == ' ') return true;
    }
    return false;
}

void SetProcessValues(const ConnOptValues& v)
{
    auto flag = [&](int row) { return int32_t(connOptBool(v.value[row])); };
    free(g_block.initSql);
    free(g_block.sqlDbmsName);
    ConnOptionBlock b{};
    b.dynCursSensitivity = connOptSensitivity(v.value[CO_DYN_CURS_SENSITIVITY]);
    b.jet = flag(CO_JET);
    b.noAutoCommit = flag(CO_NOAC);
    b.maxRows = connOptNumber(v.value[CO_MAXROWS]);
    if (b.maxRows < 0) b.maxRows = 0;
    b.noRowsetSizeLimit = flag(CO_NRSSL);
    b.statisticsOff = flag(CO_J_SSTOFF);
    b.dropCatalog = flag(CO_J_DCAT);
    b.dropSchema = flag(CO_J_DSCH);
    b.noQuotedIdent = flag(CO_J_NSQI);
    b.nullCharSize = connOptNumber(v.value[CO_PNSOSC]);
    if (b.nullCharSize < 0) b.nullCharSize = 0;
    b.noSearchEscape = flag(CO_NSSSE);
    b.negPrecFix = flag(CO_NEGPRECFIX);
    b.fetchSize = connOptFetchSize(v.value[CO_FBS]);
    b.productFlag = g_block.productFlag;
    // A text that cannot be copied is left out, as an empty one would be.
    if (connOptHasText(v, CO_INITSQL)) b.initSql = DupText(connOptText(v, CO_INITSQL));
    if (connOptHasText(v, CO_SQLDBMSNAME)) b.sqlDbmsName = DupText(connOptText(v, CO_SQLDBMSNAME));
    g_block = b;
    g_deferLongFetch = connOptBool(v.value[CO_DLF]);
    g_logJavaCalls = connOptBool(v.value[CO_LOGJCALLS]);
}

// A user or password is given when the application passed it (an empty one
// too) or the data source's configuration holds one.
bool LoginGiven(const ConnOptValues& v, int row) { return v.supplied[row] || connOptHasText(v, row); }

bool SetConnFields(ConnRec* conn, const ConnOptValues& v)
{
    ConnFreeStrings(conn);
    conn->cn_dbpath = DupText(connOptText(v, CO_JDBC));
    conn->cn_dbopts = DupText(connOptText(v, CO_URL));
    // A user or password that neither the application nor the data source
    // gave stays NULL: the JDBC driver then gets none rather than an empty one.
    // A user given without a password comes with an empty one, as data
    // sources asked for a user's connection (getXAConnection) refuse a null.
    const bool uidGiven = LoginGiven(v, CO_UID), pwdGiven = uidGiven || LoginGiven(v, CO_PWD);
    conn->cn_uid = uidGiven ? DupText(connOptText(v, CO_UID)) : nullptr;
    conn->cn_pwd = pwdGiven ? DupText(connOptText(v, CO_PWD)) : nullptr;
    bool noSource = !connOptHasText(v, CO_DSN) && !connOptHasText(v, CO_FILEDSN);
    if (noSource)
        conn->cn_dsn = DupText("Default");
    else if (v.value[CO_DSN])
        conn->cn_dsn = DupText(*v.value[CO_DSN]);
    if (!conn->cn_dbpath || !conn->cn_dbopts || (uidGiven && !conn->cn_uid) || (pwdGiven && !conn->cn_pwd) ||
        (noSource && !conn->cn_dsn))
        return false;

    // An access mode the application set before connecting holds.
    uint8_t flags = conn->cn_flags & (CNF_AUTOCOMMIT | 0x20 | 0x40 | (conn->cn_preset & CNF_READONLY));
    if (connOptBool(v.value[CO_READONLY])) flags |= CNF_READONLY;
    if (connOptBool(v.value[CO_MASE])) flags |= CNF_MASE;
    if (connOptBool(v.value[CO_NLB])) flags |= CNF_NO_LOGIN_BOX;
    conn->cn_flags = flags;
    conn->cn_flags2 = uint8_t((connOptBool(v.value[CO_IV]) ? 0x01 : 0) | (connOptBool(v.value[CO_IA]) ? 0x02 : 0));
    conn->cn_fetchSize = connOptFetchSize(v.value[CO_FBS]);
    return true;
}

void TraceOptions(const std::string& input, const ConnOptValues& v, const ConnRec* conn)
{
    OdbcTrace("connStr=[%s]", connMaskSecrets(input).c_str());
    for (int row = 0; row < CO_COUNT; ++row) {
        if (!connOptionTable[row].shownInTrace) continue;
        std::string shown = v.value[row] ? connMaskSecrets(*v.value[row]) : std::string("<null>");
        OdbcTrace("  key=[%s] data=[%s] supplied=%d", connOptionTable[row].keyword, shown.c_str(),
                  int(v.supplied[row]));
    }
    OdbcTrace("cn_dbpath=[%s] cn_dbopts=[%s] cn_readonly=%d", connMaskSecrets(conn->cn_dbpath ? conn->cn_dbpath : "").c_str(),
              connMaskSecrets(conn->cn_dbopts ? conn->cn_dbopts : "").c_str(), (conn->cn_flags & CNF_READONLY) ? 1 : 0);
    OdbcTrace("cn_fetchSize=%d cn_dbhost=[%s] cn_svtype=[%s]", conn->cn_fetchSize,
              conn->cn_dbhost ? conn->cn_dbhost : "", conn->cn_svtype ? conn->cn_svtype : "");
}

int Fail(ConnRec* conn, StatusCode code, const std::string& text)
{
    conn->pendingCode = code;
    if (!text.empty()) {
        if (TraceLevel) OdbcTrace("DriverConnect: %s", text.c_str());
        ConnAddDiag(conn, text.c_str(), 0);
    }
    return -1;
}

// True when the data source refused the connect: invalid authorization
// (class 28), or a connection the server rejected (08004; some JDBC drivers
// answer so when the server asks for a password that was not given). A data
// source that could not be reached (08001) is no refusal.
bool Refused(const ConnRec* conn)
{
    for (const DiagNode* n = conn->diagList; n; n = n->next) {
        DiagTextParts parts;
        DiagTextSplit(n->text, &parts);
        if (parts.hasState && (strncmp(parts.state, "28", 2) == 0 || strcmp(parts.state, "08004") == 0)) return true;
    }
    return false;
}

// Puts a message of the driver's own in front of the record's messages.
void PrependDiag(ConnRec* conn, StatusCode code)
{
    char text[SQLSTATE_MESSAGE_MAX + 16];
    SqlStateMessage(code, text, SQLSTATE_MESSAGE_MAX);
    std::string line = std::string(text) + DIAG_STATE_MARKER + SqlStateText(code) + "]";
    DiagNode* head = nullptr;
    if (!DiagListAppend(&head, line.c_str(), 0)) return;
    head->next = conn->diagList;
    conn->diagList = head;
}

// Connects with the settings of v; answers 0 or -1 as ConnectCore does.
int ConnectWith(ConnRec* conn, const ConnectArgs* a, ConnOptValues& v, const std::string& input)
{
    SetProcessValues(v);
    if (!SetConnFields(conn, v)) return Fail(conn, SC_S1001_NO_MEMORY, "");

    ConnOutSettings s{};
    s.dsn = conn->cn_dsn ? conn->cn_dsn : "";
    s.user = conn->cn_uid ? conn->cn_uid : "";
    s.password = conn->cn_pwd ? conn->cn_pwd : "";
    s.loginGiven = conn->cn_uid || conn->cn_pwd;
    s.dbpath = conn->cn_dbpath;
    s.dbopts = conn->cn_dbopts;
    s.fetchSize = conn->cn_fetchSize;
    std::string outStr = connBuildOutString(v, s);

    if (TraceLevel) TraceOptions(input, v, conn);

    ConnOpen(conn, a->width);
    bool connected = conn->state == 2;
    if (connected) {
        bool whole = connStrCopyOut(outStr, a->out, a->outMax);
        if (a->outLen) *a->outLen = SQLSMALLINT(outStr.size() > 32767 ? 32767 : outStr.size());
        if (!whole) conn->pendingCode = SC_01004_TRUNCATED;
    }
    if (TraceLevel) OdbcTrace("cmd (%d)=|%s|", int(outStr.size()), connMaskSecrets(outStr).c_str());
    str_Wipe(&outStr);
    return connected ? 0 : -1;
}

int ConnectCore(ConnRec* conn, const ConnectArgs* a)
{
    if (conn->state == 2) return Fail(conn, SC_08002_CONNECTION_IN_USE, "");
    if (!a->fromValues && a->connStr && a->connStrLen < 0 && a->connStrLen != SQL_NTS)
        return Fail(conn, SC_S1090_INVALID_LENGTH, "");

    ConnOptValues v;
    std::string input;
    std::string error;
    // The copy of the connection string holds the password: wiped on every way out.
    struct Wiper {
        std::string* s;
        ~Wiper() { str_Wipe(s); }
    } wiper{&input};
    bool parsed = LoadInput(a, &input, &v, &error);
    if (TraceLevel) OdbcTrace("ConnStr In =%s", connMaskSecrets(input).c_str());
    if (!parsed || !FillFromConfig(&v, &error)) return Fail(conn, SC_S1000_GENERAL, error);

    std::string driverName =
        v.supplied[CO_DRIVER] ? connPromptDriverName(connOptText(v, CO_DRIVER)) : dsnDriverName(v.value[CO_DSN] ? v.value[CO_DSN]->c_str() : "");

    if (connOptBool(v.value[CO_NLB])) {
        // Never a prompt: a missing user is taken from the configuration once more.
        if (!v.supplied[CO_UID] || !connOptHasText(v, CO_UID)) {
            std::string uid;
            if (!ReadConfigured(v, CO_UID, false, &uid, &error)) return Fail(conn, SC_S1000_GENERAL, error);
            v.supplied[CO_UID] = v.supplied[CO_UID] || !uid.empty();
            v.value[CO_UID] = std::move(uid);
        }
    } else if (PromptNeeded(v, a->completion)) {
        // Completion asks for a prompt only where something is missing: many
        // data sources need no user or password, so the connect is tried
        // first, and only a refusal of the login data brings the prompt.
        if (a->completion != SQL_DRIVER_PROMPT) {
            const int tried = ConnectWith(conn, a, v, input);
            if (tried == 0 || !Refused(conn)) {
                connOptClear(&v);
                return tried;
            }
        }
        char* completed = nullptr;
        int answer = KvtLOGIN(a->window, driverName.c_str(), input.c_str(), &completed, int(a->width));
        if (answer == KVT_LOGIN_CANCELLED) {
            KvtLOGIN_Free(completed);
            return 100;
        }
        if (answer != KVT_LOGIN_OK || !completed) {
            KvtLOGIN_Free(completed);
            // The refusal that asked for the prompt stays behind it.
            if (conn->diagList) PrependDiag(conn, SC_IM008_DIALOG_FAILED);
            return Fail(conn, SC_IM008_DIALOG_FAILED, "");
        }
        DiagListFree(&conn->diagList);
        bool ok = parseConnectString(completed, &v, &error) && FillFromConfig(&v, &error);
        KvtLOGIN_Free(completed);
        if (!ok) return Fail(conn, SC_S1000_GENERAL, error);
    }
    driverName.clear();
    const int result = ConnectWith(conn, a, v, input);
    connOptClear(&v);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------

void* installerProc(const char* name)
{
    void* lib;
    {
        std::lock_guard<std::mutex> guard(g_installerLock);
        if (!g_installerLib) g_installerLib = dlopen(INSTALLER_LIB, RTLD_NOW | RTLD_LOCAL);
        lib = g_installerLib;
    }
    if (!lib) {
        InstallerMessage(std::string("The ODBC installer library (") + INSTALLER_LIB +
                         ") is not installed on this system.");
        return nullptr;
    }
    void* fn = dlsym(lib, name);
    if (!fn) {
        InstallerMessage("The program " + HostProgramPath() + ", or one of its libraries attempted to call the function " +
                         name + " which is not supported in the loaded ODBC installer library (" + LibraryPath(lib) +
                         ").  Press OK to proceed.");
    }
    return fn;
}

extern "C" int SQLGetPrivateProfileString(const char* section, const char* entry, const char* dflt, char* retBuffer,
                                          int retBufferSize, const char* fileName)
{
    using Fn = int (*)(const char*, const char*, const char*, char*, int, const char*);
    auto fn = reinterpret_cast<Fn>(installerProc("SQLGetPrivateProfileString"));
    if (!fn) {
        if (retBuffer && retBufferSize > 0) *retBuffer = '\0';
        return 0;
    }
    return fn(section, entry, dflt, retBuffer, retBufferSize, fileName);
}

extern "C" int SQLReadFileDSN(const char* fileName, const char* appName, const char* keyName, char* string,
                              unsigned short stringSize, unsigned short* stringLen)
{
    using Fn = int (*)(const char*, const char*, const char*, char*, unsigned short, unsigned short*);
    auto fn = reinterpret_cast<Fn>(installerProc("SQLReadFileDSN"));
    if (!fn) {
        if (string && stringSize > 0) *string = '\0';
        return 0;
    }
    return fn(fileName, appName, keyName, string, stringSize, stringLen);
}

namespace {

struct Utf8Arg {
    char* text;
    explicit Utf8Arg(const SQLWCHAR* w) : text(w ? utf8_DupFromSqlw(w) : nullptr) {}
    ~Utf8Arg() { free(text); }
    Utf8Arg(const Utf8Arg&) = delete;
    Utf8Arg& operator=(const Utf8Arg&) = delete;
};

// UTF-8 buffer for an answer of units UTF-16 units.
std::string WideAnswerBuffer(int units) { return std::string(size_t(units > 0 ? units : 1) * 4 + 1, '\0'); }

}  // namespace

extern "C" int SQLGetPrivateProfileStringW(const SQLWCHAR* section, const SQLWCHAR* entry, const SQLWCHAR* dflt,
                                           SQLWCHAR* retBuffer, int retBufferSize, const SQLWCHAR* fileName)
{
    Utf8Arg s(section), e(entry), d(dflt), f(fileName);
    std::string buf = WideAnswerBuffer(retBufferSize);
    SQLGetPrivateProfileString(s.text, e.text, d.text, buf.data(), int(buf.size()), f.text);
    if (!retBuffer || retBufferSize <= 0) return 0;
    size_t units = 0;
    utf8_CopyToWide(buf.c_str(), retBuffer, size_t(retBufferSize), &units);
    return int(units);
}

extern "C" int SQLReadFileDSNW(const SQLWCHAR* fileName, const SQLWCHAR* appName, const SQLWCHAR* keyName,
                               SQLWCHAR* string, unsigned short stringSize, unsigned short* stringLen)
{
    Utf8Arg f(fileName), a(appName), k(keyName);
    size_t bytes = size_t(stringSize ? stringSize : 1) * 4 + 1;
    std::string buf(bytes > 65535 ? 65535 : bytes, '\0');
    unsigned short got = 0;
    int ok = SQLReadFileDSN(f.text, a.text, k.text, buf.data(), (unsigned short)buf.size(), &got);
    size_t units = 0;
    if (string && stringSize > 0) utf8_CopyToWide(buf.c_str(), string, stringSize, &units);
    if (stringLen) *stringLen = (unsigned short)units;
    return ok;
}

std::string dsnDriverName(const char* dsn)
{
    if (!dsn || !*dsn) return {};
    std::string buf(CONFIG_FIRST_READ, '\0');
    SQLGetPrivateProfileString("ODBC Data Sources", dsn, "", buf.data(), int(buf.size()), "odbc.ini");
    buf.resize(strnlen(buf.data(), buf.size()));
    return buf;
}

void connOptTakeBlock(ConnOptionBlock* out)
{
    *out = g_block;
    g_block.initSql = nullptr;
    g_block.sqlDbmsName = nullptr;
}

bool connOptLogJavaCalls() { return g_logJavaCalls.load(std::memory_order_relaxed); }
bool connOptDeferLongFetch() { return g_deferLongFetch.load(std::memory_order_relaxed); }

SQLRETURN connOptConnectReturn(const ConnRec* conn, int coreResult)
{
    if (coreResult == 100) return SQL_NO_DATA;
    if (coreResult != 0) return SQL_ERROR;
    return conn->pendingCode == SC_01004_TRUNCATED ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

int DriverConnectCore(ConnRec* conn, const ConnectArgs* args)
{
    if (!conn || !args) return -1;
    try {
        return ConnectCore(conn, args);
    } catch (const std::bad_alloc&) {
        conn->pendingCode = SC_S1001_NO_MEMORY;
        return -1;
    } catch (...) {
        conn->pendingCode = SC_S1000_GENERAL;
        return -1;
    }
}
