// The catalog functions and SQLGetTypeInfo: each closes what the statement
// holds, checks and copies its name arguments, and leaves the agent's catalog
// result on the statement, read with the ordinary fetch functions. Also the
// type-information texts that column attributes answer.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "driver/catalog.h"
#include "driver/handlers.h"
#include "driver/stmt.h"
#include "driver/trace.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/utf.h"

namespace {

SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

// The owned copies of a call's texts (NULL for a missing one).
struct CatalogArgs {
    DRV_DDARGS rec{};
    char* owned[6] = {};
    ~CatalogArgs()
    {
        for (char* t : owned) free(t);
    }
    const char* T(int i) const { return owned[i] ? owned[i] : ""; }
};

// A name argument: the handler's argument slot of its text (its length
// follows), the record place it goes to, and whether ODBC requires it.
struct NameArg {
    int slot;
    int place;
    bool required;
};

// A name or pattern that is not valid text is refused (22018) with where it
// goes wrong, rather than searched for with U+FFFD in its place.
bool RefuseBadName(StmtRec* stmt, const char* text, SQLSMALLINT len)
{
    return StmtRefuseBadText(stmt, text, len == SQL_NTS ? UTF_NTS : len, "a catalog function argument",
                             SC_22018_CAST_VALUE) != SQL_SUCCESS;
}

// Steps common to every catalog handler: close, check, copy. False with the
// statement's pending status set when the call must stop.
bool Begin(StmtRec* stmt, const ArgSlot* a, const NameArg* names, int n, CatalogArgs* out)
{
    StmtCloseCursor(stmt);
    if (stmt->state != 1) return Post(stmt, SC_S1010_SEQUENCE), false;
    StmtFreeColDescs(stmt);
    stmt->stFlags &= ~STF_PREPARED;
    for (int i = 0; i < n; ++i) {
        const char* text = (const char*)a[names[i].slot];
        const auto len = (SQLSMALLINT)a[names[i].slot + 1];
        if (text && len < 0 && len != SQL_NTS) return Post(stmt, SC_S1090_INVALID_LENGTH), false;
        if (!text && names[i].required) return Post(stmt, SC_S1009_INVALID_ARG), false;
        if (RefuseBadName(stmt, text, len)) return false;
    }
    for (int i = 0; i < n; ++i) {
        const char* text = (const char*)a[names[i].slot];
        if (!text) continue;
        const auto len = (SQLSMALLINT)a[names[i].slot + 1];
        char* copy = nullptr;
        // Identifiers reach the agent as written: their quotes decide how they read.
        const StatusCode st = stmt->metadataId ? str_DupN(&copy, text, len) : str_DupUnquoted(&copy, text, len);
        if (st != ST_OK) return Post(stmt, SC_S1001_NO_MEMORY), false;
        out->owned[names[i].place] = copy;
        out->rec.text[names[i].place] = copy;
    }
    out->rec.identifiers = stmt->metadataId ? 1 : 0;
    return true;
}

using DDSlot = StatusCode (*DRV_OPS::*)(AgentHandle, const DRV_DDARGS*);

// Marks the statement as holding the result of the agent's answer st.
SQLRETURN Opened(StmtRec* stmt, StatusCode st)
{
    const bool warned = StmtTakeWarning(stmt, &st);
    if (st != ST_OK) {
        stmt->pendingCode = st;
        StmtPullAgentMsgs(stmt);
        return SQL_ERROR;
    }
    stmt->stFlags |= STF_CURSOR_OPEN;
    stmt->state = 2;
    stmt->isQuery = 1;
    stmt->rowNumber = 0;
    return StmtWarned(warned, SQL_SUCCESS);
}

// Calls the slot and marks the statement as holding its result.
SQLRETURN Finish(StmtRec* stmt, DDSlot slot, const DRV_DDARGS* rec)
{
    const DRV_OPS* ops = StmtOps(stmt);
    return Opened(stmt, ops->*slot ? (ops->*slot)(stmt->hAgentStmt, rec) : SC_S1C00_NOT_CAPABLE);
}

void TraceNames(const char* fmt, const CatalogArgs& c)
{
    OdbcTrace(fmt, c.T(0), c.T(1), c.T(2), c.T(3));
}

}  // namespace

int FindListItem(const char* list, const char* item)
{
    if (!list || !item) return 0;
    const size_t n = strlen(item);
    int pos = 1;
    for (const char* p = list;; ++pos) {
        p = str_SkipBlanks(p);
        if (strncmp(p, item, n) == 0 && (p[n] == ',' || p[n] == 0)) return pos;
        p = strchr(p, ',');
        if (!p) return 0;
        ++p;
    }
}

char* QuoteTableTypes(const char* list)
{
    if (!list) return nullptr;
    if (!*list) return strdup("");
    if (*list == '%') return strdup("%");
    std::string out;
    for (const char* p = list;;) {
        const char* end = strchr(p, ',');
        std::string item(p, end ? (size_t)(end - p) : strlen(p));
        std::string clean;
        for (char ch : item)
            if (ch != '\'' && ch != '"') clean += ch;
        const size_t b = clean.find_first_not_of(" \t"), e = clean.find_last_not_of(" \t");
        clean = b == std::string::npos ? std::string() : clean.substr(b, e - b + 1);
        if (!out.empty()) out += ',';
        out += '\'' + clean + '\'';
        if (!end) break;
        p = end + 1;
    }
    return strdup(out.c_str());
}

SQLRETURN DoTables(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    static constexpr NameArg names[] = {{0, 0, false}, {2, 1, false}, {4, 2, false}};
    CatalogArgs c;
    const char* types = (const char*)a[6];
    const auto typesLen = (SQLSMALLINT)a[7];
    if (types && typesLen < 0 && typesLen != SQL_NTS) {
        StmtCloseCursor(stmt);
        return Post(stmt, SC_S1090_INVALID_LENGTH);
    }
    if (RefuseBadName(stmt, types, typesLen)) {
        StmtCloseCursor(stmt);
        return SQL_ERROR;
    }
    if (!Begin(stmt, a, names, 3, &c)) return SQL_ERROR;
    char* copy = nullptr;
    if (str_DupN(&copy, types, typesLen) != ST_OK) return Post(stmt, SC_S1001_NO_MEMORY);
    OdbcTrace("Qualifier='%s' Owner='%s' Name='%s' Type='%s'\n", c.T(0), c.T(1), c.T(2), copy);
    char* list = QuoteTableTypes(types ? copy : nullptr);
    free(copy);
    if (types && !list) return Post(stmt, SC_S1001_NO_MEMORY);
    const uint8_t flags = stmt->ownerConn->cn_flags2;
    if (list && (flags & 0x01) && FindListItem(list, "'TABLE'") && !FindListItem(list, "'VIEW'")) {
        std::string more = std::string(list) + ",'VIEW'";
        free(list);
        list = strdup(more.c_str());
    }
    if (flags & 0x02) {
        free(list);
        list = strdup("");
    }
    c.owned[3] = list;
    c.rec.text[3] = list;
    return Finish(stmt, &DRV_OPS::DDTables, &c.rec);
}

namespace {

// One catalog function: its name arguments, the slots of its small integer
// arguments (-1 none), the agent slot and the trace line of its texts.
struct CatalogCall {
    NameArg names[6];
    int count;
    int numSlots[3];
    DDSlot slot;
    const char* trace;   // NULL: none
};

constexpr const char* kTrace3 = "Qualifier='%s' Owner='%s' Name='%s'\n";
constexpr const char* kTrace4 = "Qualifier='%s' Owner='%s' Name='%s' Column='%s'\n";

SQLRETURN RunCatalog(StmtRec* stmt, const ArgSlot* a, const CatalogCall& call)
{
    CatalogArgs c;
    if (!Begin(stmt, a, call.names, call.count, &c)) return SQL_ERROR;
    for (int i = 0; i < 3; ++i)
        if (call.numSlots[i] >= 0) c.rec.num[i] = (int16_t)(uint16_t)a[call.numSlots[i]];
    if (call.trace) TraceNames(call.trace, c);
    return Finish(stmt, call.slot, &c.rec);
}

}  // namespace

SQLRETURN DoColumns(void* rec, const ArgSlot* a)
{
    static constexpr CatalogCall call = {{{0, 0, false}, {2, 1, false}, {4, 2, false}, {6, 3, false}}, 4,
                                         {-1, -1, -1}, &DRV_OPS::DDColumns, kTrace4};
    return RunCatalog((StmtRec*)rec, a, call);
}

SQLRETURN DoColumnPrivileges(void* rec, const ArgSlot* a)
{
    static constexpr CatalogCall call = {{{0, 0, false}, {2, 1, false}, {4, 2, true}, {6, 3, false}}, 4,
                                         {-1, -1, -1}, &DRV_OPS::DDColumnPrivileges, kTrace4};
    return RunCatalog((StmtRec*)rec, a, call);
}

SQLRETURN DoForeignKeys(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    // At least one of the two tables must be named.
    if (!a[4] && !a[10]) {
        StmtCloseCursor(stmt);
        return Post(stmt, SC_S1009_INVALID_ARG);
    }
    static constexpr CatalogCall call = {
        {{0, 0, false}, {2, 1, false}, {4, 2, false}, {6, 3, false}, {8, 4, false}, {10, 5, false}}, 6,
        {-1, -1, -1}, &DRV_OPS::DDForeignKeys, nullptr};
    return RunCatalog(stmt, a, call);
}

SQLRETURN DoPrimaryKeys(void* rec, const ArgSlot* a)
{
    static constexpr CatalogCall call = {{{0, 0, false}, {2, 1, false}, {4, 2, true}}, 3, {-1, -1, -1},
                                         &DRV_OPS::DDPrimaryKeys, kTrace3};
    return RunCatalog((StmtRec*)rec, a, call);
}

SQLRETURN DoProcedureColumns(void* rec, const ArgSlot* a)
{
    static constexpr CatalogCall call = {{{0, 0, false}, {2, 1, false}, {4, 2, false}, {6, 3, false}}, 4,
                                         {-1, -1, -1}, &DRV_OPS::DDProcedureColumns, nullptr};
    return RunCatalog((StmtRec*)rec, a, call);
}

SQLRETURN DoProcedures(void* rec, const ArgSlot* a)
{
    static constexpr CatalogCall call = {{{0, 0, false}, {2, 1, false}, {4, 2, false}}, 3, {-1, -1, -1},
                                         &DRV_OPS::DDProcedures, nullptr};
    return RunCatalog((StmtRec*)rec, a, call);
}

SQLRETURN DoSpecialColumns(void* rec, const ArgSlot* a)
{
    static constexpr CatalogCall call = {{{1, 0, false}, {3, 1, false}, {5, 2, true}}, 3, {0, 7, 8},
                                         &DRV_OPS::DDSpecialColumns, kTrace3};
    return RunCatalog((StmtRec*)rec, a, call);
}

SQLRETURN DoStatistics(void* rec, const ArgSlot* a)
{
    OdbcTrace("Unique=%u Accuracy=%u\n", (unsigned)(uint16_t)a[6], (unsigned)(uint16_t)a[7]);
    static constexpr CatalogCall call = {{{0, 0, false}, {2, 1, false}, {4, 2, true}}, 3, {6, 7, -1},
                                         &DRV_OPS::DDStatistics, kTrace3};
    return RunCatalog((StmtRec*)rec, a, call);
}

SQLRETURN DoTablePrivileges(void* rec, const ArgSlot* a)
{
    static constexpr CatalogCall call = {{{0, 0, false}, {2, 1, false}, {4, 2, false}}, 3, {-1, -1, -1},
                                         &DRV_OPS::DDTablePrivileges, kTrace3};
    return RunCatalog((StmtRec*)rec, a, call);
}

SQLRETURN DoGetTypeInfo(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    StmtCloseCursor(stmt);
    if (stmt->state != 1) return Post(stmt, SC_S1010_SEQUENCE);
    StmtFreeColDescs(stmt);
    stmt->stFlags &= ~STF_PREPARED;
    const DRV_OPS* ops = StmtOps(stmt);
    return Opened(stmt, ops->DDTypeInfo ? ops->DDTypeInfo(stmt->hAgentStmt, (int16_t)a[0]) : SC_S1C00_NOT_CAPABLE);
}

// ---- type-information texts of column attributes ------------------------------------

// The connection's type names and literal prefixes and suffixes by SQL type,
// read from one type-information request the first time one is asked for.
struct TypeInfoMemo {
    std::map<int32_t, std::string> text[3];   // columns 1, 4, 5
};

namespace {

std::string CellText(const ColBuf& col, int32_t r)
{
    if (col.indicators[r] == COLBUF_IND_NULL) return {};
    const uint8_t* cell = ColBufCell(&col, (size_t)r);
    if (col.kind == VK_WCHAR_NTS) {
        std::u16string w;
        for (int32_t i = 0; i + 1 < col.width; i += 2) {
            char16_t u;
            memcpy(&u, cell + i, 2);
            if (!u) break;
            w += u;
        }
        char* t = utf8_DupFromWideN(w.data(), (ptrdiff_t)w.size());
        std::string out = t ? t : "";
        free(t);
        return out;
    }
    if (col.kind != VK_CHAR_NTS) return {};
    return std::string((const char*)cell, strnlen((const char*)cell, (size_t)col.width));
}

// Date/time types under their ODBC 2 numbers, intervals as time, the wide
// character types under their narrow forms (the data source's own character
// types come first that way).
int32_t MemoKey(int32_t t)
{
    if (t >= 91 && t <= 93) return t - 82;
    if (t >= 101 && t <= 113) return 10;
    return t == -8 ? 1 : t == -9 ? 12 : t == -10 ? -1 : t;
}

TypeInfoMemo* ReadTypeInfo(ConnRec* conn)
{
    auto* memo = new (std::nothrow) TypeInfoMemo;
    if (!memo) return nullptr;
    const DRV_OPS* ops = conn->cn_agentIface.table;
    AgentHandle h = 0;
    if (!ops || !ops->AllocStmt || !ops->DDTypeInfo || !ops->Fetch || ops->AllocStmt(conn->cn_hConn, &h) != ST_OK)
        return memo;
    if (ops->DDTypeInfo(h, 0) == ST_OK) {
        ColBufSet rows{};
        while (ops->Fetch(h, 100, &rows) == ST_OK && rows.rowCount > 0 && rows.colCount >= 5) {
            for (int32_t r = 0; r < rows.rowCount; ++r) {
                int16_t type = 0;
                memcpy(&type, ColBufCell(&rows.cols[1], (size_t)r), sizeof type);
                const int32_t key = MemoKey(type);
                // The first row of a type is the data source's best match for it.
                if (memo->text[0].count(key)) continue;
                memo->text[0][key] = CellText(rows.cols[0], r);
                memo->text[1][key] = CellText(rows.cols[3], r);
                memo->text[2][key] = CellText(rows.cols[4], r);
            }
        }
        ColBufSetFree(&rows);
    }
    if (ops->CloseCursor) ops->CloseCursor(h);
    if (ops->FreeStmt) ops->FreeStmt(h);
    return memo;
}

}  // namespace

SQLRETURN GetTypeInfoColumn(ConnRec* conn, int column, int32_t sqlType, char* buf, SQLSMALLINT bufLen,
                            SQLSMALLINT* outLen)
{
    if (outLen) *outLen = 0;
    if (buf && bufLen > 0) *buf = 0;
    if (conn->state != 2) {
        conn->pendingCode = SC_08003_NOT_CONNECTED;
        return SQL_ERROR;
    }
    const int k = column == 1 ? 0 : column == 4 ? 1 : column == 5 ? 2 : -1;
    if (k < 0) return SQL_ERROR;
    if (!conn->cn_typeInfo && !(conn->cn_typeInfo = ReadTypeInfo(conn))) return SQL_ERROR;
    const auto& m = conn->cn_typeInfo->text[k];
    auto it = m.find(MemoKey(sqlType));
    const std::string text = it == m.end() ? std::string() : it->second;
    if (outLen) *outLen = (SQLSMALLINT)(text.size() > 32767 ? 32767 : text.size());
    if (buf && bufLen > 0) {
        const size_t n = text.size() < (size_t)bufLen ? text.size() : (size_t)bufLen - 1;
        memcpy(buf, text.data(), n);
        buf[n] = 0;
        if (n < text.size()) return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

void TypeInfoMemoFree(ConnRec* conn)
{
    delete conn->cn_typeInfo;
    conn->cn_typeInfo = nullptr;
}
