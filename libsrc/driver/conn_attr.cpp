// Connection options (ODBC 2) and attributes (ODBC 3).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/conn.h"
#include "driver/env.h"
#include "driver/setup.h"
#include "driver/stmt.h"
#include "platform/pf_sys.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/type_helpers.h"
#include "util/utf.h"

namespace {

// Property codes of the agent's SetProperty and GetProperty calls; the catalog is set and read
// under two different codes.
constexpr DRV_PROPCODE PROP_AUTOCOMMIT = 0x22030000;
constexpr DRV_PROPCODE PROP_READONLY = 0x22030001;
constexpr DRV_PROPCODE PROP_TXN_ISOLATION = 0x2203006C;
constexpr DRV_PROPCODE PROP_CATALOG_SET = 0x2103006D;
constexpr DRV_PROPCODE PROP_CATALOG_GET = 0x2101000D;
constexpr DRV_PROPCODE PROP_FAILOVER = 0x22030500;
// Same value as PROP_AUTOCOMMIT. A numeric driver option is sent as this base ORed with its option
// number, so option 1201 goes out as PROP_INT_OPTION | 1201; PROP_TEXT_OPTION works the same way
// for text options.
constexpr DRV_PROPCODE PROP_INT_OPTION = 0x22030000;   // | option
constexpr DRV_PROPCODE PROP_TEXT_OPTION = 0x21030000;  // | option
constexpr int OPT_CONNECT_TEXT = 1051;
constexpr int OPT_ENLIST_IN_DTC = 1207;
constexpr int OPT_FAILOVER = 1280;
constexpr int OPT_FAILOVER_DATA = 1281;

// The driver-specific options passed to the agent as numbers or as texts.
bool IsIntDriverOption(int o)
{
    // An option number in neither set reaches the final S1092 of SetConnectOption and
    // GetConnectOption.
    return (o >= 1201 && o <= 1206) || o == 1208 || o == 1210 || o == 1211 || o == 1213 ||
           (o >= 1215 && o <= 1219) || o == 1252 || o == 1253 || (o >= 1255 && o <= 1259) || o == 1262;
}
bool IsTextDriverOption(int o) { return o == 1212 || o == 1214 || o == 1254; }

// Leaves the status for the connection's diagnostics and always answers SQL_ERROR.
SQLRETURN Post(ConnRec* conn, StatusCode code)
{
    conn->pendingCode = code;
    return SQL_ERROR;
}

bool Connected(const ConnRec* conn) { return conn->state == 2; }
// A connection with no owner environment counts as ODBC 2.
bool Odbc3(const ConnRec* conn) { return conn->ownerEnv && conn->ownerEnv->odbcVersion >= (int32_t)SQL_OV_ODBC3; }
const DRV_OPS* Ops(const ConnRec* conn) { return conn->cn_agentIface.table; }

// A text value of the call's width as UTF-8 (the single-byte libraries' text is UTF-8 already).
std::string TextArg(const void* v, ArgSlot width, ptrdiff_t len = SQL_NTS)
{
    // A NULL value or a failed wide conversion gives an empty string, and a negative counted
    // narrow length gives an empty one.
    if (!v) return std::string();
    if (width == WIDTH_WIDE) {
        char* u = utf8_DupFromWideN((const uint16_t*)v, len);
        std::string s = u ? u : "";
        free(u);
        return s;
    }
    return len == SQL_NTS ? std::string((const char*)v) : std::string((const char*)v, (size_t)std::max<ptrdiff_t>(len, 0));
}

// A text argument as the check reads it: a wide one keeps a lone surrogate
// in a form the check refuses; a counted one ends at a NUL inside it, kept.
std::string CheckedTextArg(const void* v, ArgSlot width, ptrdiff_t len)
{
    if (width != WIDTH_WIDE) {
        const auto* t = (const char*)v;
        return len == SQL_NTS ? std::string(t) : std::string(t, str_CountedLen(t, (size_t)len));
    }
    const auto* w = (const uint16_t*)v;
    // A counted wide text with a NUL inside is cut just after that NUL: units 'a','b',0,'c' with
    // len 4 become len 3, so the NUL stays in the text the check reads.
    if (len > 0 && std::find(w, w + len, 0) != w + len) len = std::find(w, w + len, 0) - w + 1;
    char* u = utf8_DupFromWideKeepLone(w, len);
    // For a counted text the length comes from utf8_WideLen over the same units rather than
    // strlen, which would stop at the kept NUL.
    std::string s = u ? std::string(u, len > 0 ? utf8_WideLen(w, len) : strlen(u)) : std::string();
    free(u);
    return s;
}

SQLRETURN SetIntProp(ConnRec* conn, DRV_PROPCODE code, int32_t value, bool pull = true)
{
    // An agent without SetProperty answers not capable, which goes down the failure path below.
    StatusCode st = Ops(conn)->SetProperty ? Ops(conn)->SetProperty(conn->cn_hConn, code, &value) : SC_S1C00_NOT_CAPABLE;
    if (st == ST_OK) return SQL_SUCCESS;
    conn->pendingCode = st;
    // pull false leaves the agent's pending texts with the agent.
    if (pull) PullAgentMsgs(conn, nullptr);
    // A warning: the data source took another value than the one asked for.
    return strncmp(SqlStateText(st), "01", 2) == 0 ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

SQLRETURN SetTextProp(ConnRec* conn, DRV_PROPCODE code, const std::string& text)
{
    StatusCode st = Ops(conn)->SetProperty ? Ops(conn)->SetProperty(conn->cn_hConn, code, text.c_str())
                                           : SC_S1C00_NOT_CAPABLE;
    if (st == ST_OK) return SQL_SUCCESS;
    // Not capable becomes the option-type error S1092. Unlike SetIntProp, every status here is an
    // error, a warning included.
    conn->pendingCode = st == SC_S1C00_NOT_CAPABLE ? SC_S1092_OPTION_TYPE : st;
    PullAgentMsgs(conn, nullptr);
    return SQL_ERROR;
}

// Writes a text answer of an ODBC 2 option read: the caller's buffer has no
// length, so the text goes out whole (narrow) or widened (wide).
void PutOptionText(void* out, const std::string& text, ArgSlot width)
{
    // The wide copy gets text.size()+1 units as its limit, that is the UTF-8 byte count plus the
    // NUL.
    if (!out) return;
    if (width == WIDTH_WIDE)
        utf8_CopyToWide(text.c_str(), (uint16_t*)out, text.size() + 1, nullptr);
    else
        memcpy(out, text.c_str(), text.size() + 1);
}

SQLRETURN GetTextProp(ConnRec* conn, DRV_PROPCODE code, std::string* out)
{
    // The buffer starts empty, so an agent that writes nothing gives an empty text.
    char buf[4097] = "";
    uint16_t len = 0;
    StatusCode st = Ops(conn)->GetProperty ? Ops(conn)->GetProperty(conn->cn_hConn, code, buf, sizeof buf, &len)
                                           : SC_IM001_NOT_SUPPORTED;
    if (st != ST_OK) {
        // IM001, from the agent or from a missing GetProperty, becomes S1092. On failure *out is
        // not touched.
        conn->pendingCode = st == SC_IM001_NOT_SUPPORTED ? SC_S1092_OPTION_TYPE : st;
        return SQL_ERROR;
    }
    *out = buf;
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN ConnSetStmtDefault(ConnRec* conn, int option, intptr_t value)
{
    // New statements take the default; the existing ones are set too, in order,
    // stopping at the first that does not take it plainly.
    conn->cn_stmtDefaults[option] = value;
    // The default is stored before the loop, so a failure leaves it changed. Statements ahead of
    // the failing one keep the new value and those after it keep the old one.
    for (StmtRec* s = conn->firstStmt; s; s = s->next) {
        SQLRETURN rc = StmtSetOption(s, (uint16_t)option, value);
        if (rc != SQL_SUCCESS) {
            // The statement's own status is copied so that the connection reports it.
            conn->pendingCode = s->pendingCode;
            return rc;
        }
    }
    return SQL_SUCCESS;
}

SQLRETURN SetConnectOption(ConnRec* conn, int option, intptr_t value, ArgSlot width)
{
    // Options 0-3 and 5-12 are statement options that set the connection's defaults, for ODBC 2
    // applications only. Option 4 goes on to the switch.
    if ((option >= 0 && option <= 3) || (option >= 5 && option <= 12)) {
        if (Odbc3(conn)) return Post(conn, SC_IM001_NOT_SUPPORTED);
        return ConnSetStmtDefault(conn, option, value);
    }
    switch (option) {
    case SQL_ASYNC_ENABLE:
        if (Odbc3(conn)) return Post(conn, SC_IM001_NOT_SUPPORTED);
        if (value) conn->cn_flags |= CNF_ASYNC2; else conn->cn_flags &= ~CNF_ASYNC2;
        return SQL_SUCCESS;
    case SQL_ACCESS_MODE:
        // When connected, the agent must take the setting plainly first. Before connecting,
        // cn_preset records that the mode was set. A value that is neither mode changes no flag in
        // cn_flags.
        if (Connected(conn) && SetIntProp(conn, PROP_READONLY, value != 0) != SQL_SUCCESS) return SQL_ERROR;
        if (!Connected(conn)) conn->cn_preset |= CNF_READONLY;
        if (value == SQL_MODE_READ_ONLY) conn->cn_flags |= CNF_READONLY;
        if (value == SQL_MODE_READ_WRITE) conn->cn_flags &= ~CNF_READONLY;
        return SQL_SUCCESS;
    case SQL_AUTOCOMMIT: {
        // Before connecting nothing is sent; cn_preset then records that auto-commit was set
        // before the connect.
        const SQLRETURN rc = Connected(conn) ? SetIntProp(conn, PROP_AUTOCOMMIT, value != 0) : SQL_SUCCESS;
        if (rc == SQL_ERROR) return SQL_ERROR;
        if (rc == SQL_SUCCESS_WITH_INFO) return rc;   // auto-commit stays as it was
        if (!Connected(conn)) conn->cn_preset |= CNF_AUTOCOMMIT;
        if (value) conn->cn_flags |= CNF_AUTOCOMMIT; else conn->cn_flags &= ~CNF_AUTOCOMMIT;
        if (value) conn->cn_localWork = 0;  // turning auto-commit on commits
        return SQL_SUCCESS;
    }
    case SQL_LOGIN_TIMEOUT: conn->cn_loginTimeout = (int32_t)value; return SQL_SUCCESS;
    case SQL_OPT_TRACE:
    case SQL_OPT_TRACEFILE:
    // Tracing and packet size are taken and ignored; a later read of the packet size answers 4096.
    case SQL_PACKET_SIZE: return SQL_SUCCESS;
    case SQL_TRANSLATE_DLL:
        // The old library name is freed first, and a zero value leaves none.
        free(conn->cn_translateDll);
        conn->cn_translateDll = value ? strdup(TextArg((const void*)value, width).c_str()) : nullptr;
        return SQL_SUCCESS;
    case SQL_TRANSLATE_OPTION: conn->cn_translateOption = (int32_t)value; return SQL_SUCCESS;
    case SQL_TXN_ISOLATION:
        // The stored isolation changes only when the connection is not open or the agent takes the
        // value plainly.
        if (Connected(conn) && SetIntProp(conn, PROP_TXN_ISOLATION, (int32_t)value) != SQL_SUCCESS) return SQL_ERROR;
        conn->cn_txnIsolation = (int32_t)value;
        return SQL_SUCCESS;
    case SQL_CURRENT_QUALIFIER: {
        // A catalog is named by a text: no text names none.
        if (!value) return Post(conn, SC_S1009_INVALID_ARG);
        // Before connecting the name is taken but neither sent nor stored.
        if (!Connected(conn)) return SQL_SUCCESS;
        std::string name = TextArg((const void*)value, width);
        if (SetTextProp(conn, PROP_CATALOG_SET, name) != SQL_SUCCESS) return SQL_ERROR;
        free(conn->cn_currentCatalog);
        conn->cn_currentCatalog = strdup(name.c_str());
        return SQL_SUCCESS;
    }
    // QuietWindow is global, so one setting covers every connection.
    case SQL_QUIET_MODE: QuietWindow = (long)value; return SQL_SUCCESS;
    case OPT_CONNECT_TEXT:
        // The connect text can change only before connecting; a zero value clears it.
        if (Connected(conn)) return Post(conn, SC_S1010_SEQUENCE);
        free(conn->cn_connectText);
        conn->cn_connectText = value ? strdup(TextArg((const void*)value, width).c_str()) : nullptr;
        return SQL_SUCCESS;
    case OPT_ENLIST_IN_DTC: return ConnEnlist(conn, (void*)value);
    case OPT_FAILOVER:
    case OPT_FAILOVER_DATA:
        // Both failover options need an open connection whose cn_caps has bit 0x4000. The data
        // pointer is only stored, while the procedure is first sent to the agent as on or off
        // (value != 0).
        if (!Connected(conn)) return Post(conn, SC_S1010_SEQUENCE);
        if (!(conn->cn_caps & 0x4000)) return Post(conn, SC_S1C00_NOT_CAPABLE);
        if (option == OPT_FAILOVER_DATA) {
            conn->cn_failoverData = (void*)value;
            return SQL_SUCCESS;
        }
        if (SetIntProp(conn, PROP_FAILOVER, value != 0) != SQL_SUCCESS) return SQL_ERROR;
        conn->cn_failoverProc = (FailoverProc)value;
        return SQL_SUCCESS;
    default: break;
    }
    if (IsIntDriverOption(option)) {
        // A driver option set before connecting is taken and dropped; the record keeps nothing of
        // it for the connect.
        if (!Connected(conn)) return SQL_SUCCESS;
        int32_t v = (int32_t)value;
        StatusCode st = Ops(conn)->SetProperty(conn->cn_hConn, PROP_INT_OPTION | (DRV_PROPCODE)option, &v);
        if (st == ST_OK) return SQL_SUCCESS;
        // The agent's texts are not pulled here, and not capable becomes S1092.
        return Post(conn, st == SC_S1C00_NOT_CAPABLE ? SC_S1092_OPTION_TYPE : st);
    }
    if (IsTextDriverOption(option)) {
        if (!Connected(conn)) return SQL_SUCCESS;
        // A text option set before connecting is likewise dropped; once connected, SetTextProp
        // maps not capable to S1092.
        return SetTextProp(conn, PROP_TEXT_OPTION | (DRV_PROPCODE)option, TextArg((const void*)value, width));
    }
    return Post(conn, SC_S1092_OPTION_TYPE);
}

// When textOut is given, text answers go there instead of out, so the caller can bound the copy
// itself. With neither out nor textOut nothing is read and the call succeeds.
SQLRETURN GetConnectOption(ConnRec* conn, int option, void* out, ArgSlot width, std::string* textOut)
{
    auto put32 = [&](int32_t v) {
        if (out) *(SQLUINTEGER*)out = (SQLUINTEGER)v;
        return SQL_SUCCESS;
    };
    auto putText = [&](const std::string& t) {
        if (textOut) *textOut = t;
        else PutOptionText(out, t, width);
        return SQL_SUCCESS;
    };
    if (!out && !textOut) return SQL_SUCCESS;
    switch (option) {
    case SQL_ASYNC_ENABLE: return put32((conn->cn_flags & CNF_ASYNC2) ? 1 : 0);
    case SQL_ACCESS_MODE: return put32((conn->cn_flags & CNF_READONLY) ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
    case SQL_AUTOCOMMIT: return put32((conn->cn_flags & CNF_AUTOCOMMIT) ? 1 : 0);
    case SQL_LOGIN_TIMEOUT: return put32(conn->cn_loginTimeout);
    case SQL_TRANSLATE_OPTION: return put32(conn->cn_translateOption);
    case SQL_TXN_ISOLATION: return put32(conn->cn_txnIsolation);
    case SQL_OPT_TRACE:
    case SQL_ODBC_CURSORS: return put32(0);
    case SQL_OPT_TRACEFILE: return putText("");
    case SQL_TRANSLATE_DLL:
        // With no translation library set the answer is SQL_NO_DATA, not an empty text.
        if (!conn->cn_translateDll) return SQL_NO_DATA;
        return putText(conn->cn_translateDll);
    case SQL_CURRENT_QUALIFIER: {
        // Without an agent connection handle the catalog reads as empty and the agent is not
        // asked.
        if (!conn->cn_hConn) return putText("");
        std::string name;
        if (GetTextProp(conn, PROP_CATALOG_GET, &name) != SQL_SUCCESS) return SQL_ERROR;
        return putText(name);
    }
    // A stored -2 reads back as 0.
    case SQL_QUIET_MODE: return put32(QuietWindow == -2 ? 0 : (int32_t)QuietWindow);
    case SQL_PACKET_SIZE: return put32(4096);
    default: break;
    }
    if (IsIntDriverOption(option)) {
        // Before connecting a driver option answers success and leaves out unwritten.
        if (!Connected(conn)) return SQL_SUCCESS;
        int32_t v = 0;
        uint16_t len = 0;
        // The agent writes at most 4 bytes into v, and put32 stores them as an SQLUINTEGER.
        StatusCode st = Ops(conn)->GetProperty(conn->cn_hConn, PROP_INT_OPTION | (DRV_PROPCODE)option, &v, 4, &len);
        if (st != ST_OK) return Post(conn, st == SC_IM001_NOT_SUPPORTED ? SC_S1092_OPTION_TYPE : st);
        return put32(v);
    }
    if (IsTextDriverOption(option)) {
        if (!Connected(conn)) return SQL_SUCCESS;
        std::string t;
        if (GetTextProp(conn, PROP_TEXT_OPTION | (DRV_PROPCODE)option, &t) != SQL_SUCCESS) return SQL_ERROR;
        return putText(t);
    }
    return Post(conn, SC_S1092_OPTION_TYPE);
}

SQLRETURN DoSetConnectOption(void* rec, const ArgSlot* a)
{
    // The ODBC 2 option number is cut to 16 bits; a[1] is the integer or the text pointer, and
    // a[2] the width.
    return SetConnectOption((ConnRec*)rec, (SQLUSMALLINT)a[0], a[1], a[2]);
}

SQLRETURN DoGetConnectOption(void* rec, const ArgSlot* a)
{
    return GetConnectOption((ConnRec*)rec, (SQLUSMALLINT)a[0], (void*)a[1], a[2], nullptr);
}

SQLRETURN DoSetConnectAttr(void* rec, const ArgSlot* a)
{
    auto* conn = (ConnRec*)rec;
    auto attr = (SQLINTEGER)a[0];
    intptr_t value = a[1];
    auto len = (SQLINTEGER)a[2];
    ArgSlot width = a[3];
    switch (attr) {
    case SQL_ATTR_ASYNC_ENABLE:
        // The ODBC 3 setting is kept in cn_asyncEnable, apart from the CNF_ASYNC2 flag of the ODBC
        // 2 option, and is not sent to the agent.
        conn->cn_asyncEnable = value;
        return SQL_SUCCESS;
    case SQL_ATTR_CURRENT_CATALOG: {
        // A NULL catalog goes on to the option, which refuses it with S1009.
        if (!value) return SetConnectOption(conn, SQL_CURRENT_QUALIFIER, value, width);
        if (len < 0 && len != SQL_NTS) return Post(conn, SC_S1090_INVALID_LENGTH);
        // A counted text (wide lengths are bytes) up to a NUL inside it; a
        // name that is no valid text is refused, never sent with U+FFFD.
        std::string name = CheckedTextArg((const void*)value, width, len == SQL_NTS ? SQL_NTS
                                                                 : width == WIDTH_WIDE ? len / 2 : len);
        if (ConnRefuseBadText(conn, name.data(), (ptrdiff_t)name.size(), "the catalog name",
                              SC_S1024_ATTRIBUTE_VALUE) != SQL_SUCCESS)
            return SQL_ERROR;
        // The checked name is already UTF-8, so it is passed as narrow and SetConnectOption does
        // not convert it again.
        return SetConnectOption(conn, SQL_CURRENT_QUALIFIER, (intptr_t)name.c_str(), WIDTH_NARROW);
    }
    case SQL_ATTR_METADATA_ID:
        // Only SQL_TRUE and SQL_FALSE are taken; any other value gets S1024.
        if (value != SQL_TRUE && value != SQL_FALSE) return Post(conn, SC_S1024_ATTRIBUTE_VALUE);
        conn->cn_metadataId = value;
        return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:
    case SQL_ATTR_AUTO_IPD: return Post(conn, SC_IM001_NOT_SUPPORTED);
    default: break;
    }
    // The attribute numbers the option path accepts. Others, such as 4, 9 or 13, get S1092 without
    // reaching SetConnectOption.
    bool passes = (attr >= 0 && attr <= 3) || (attr >= 5 && attr <= 8) || (attr >= 10 && attr <= 12) || attr == 14 ||
                  (attr >= 101 && attr <= 108) || (attr >= 110 && attr <= 112) || attr == OPT_CONNECT_TEXT ||
                  attr == OPT_ENLIST_IN_DTC || attr == OPT_FAILOVER || attr == OPT_FAILOVER_DATA;
    if (!passes) return Post(conn, SC_S1092_OPTION_TYPE);
    return SetConnectOption(conn, (SQLUSMALLINT)attr, value, width);
}

// Attributes that SQLGetConnectAttr answers from the connection record alone,
// without the agent and without posting: they are read while another call of
// the connection runs.
constexpr SQLINTEGER kHeldAttrs[] = {
    SQL_ATTR_ACCESS_MODE, SQL_ATTR_AUTOCOMMIT,   SQL_ATTR_LOGIN_TIMEOUT, SQL_ATTR_TRACE,
    SQL_ATTR_TRANSLATE_OPTION, SQL_ATTR_TXN_ISOLATION, SQL_ATTR_ODBC_CURSORS, SQL_ATTR_QUIET_MODE,
    SQL_ATTR_PACKET_SIZE, SQL_ATTR_ASYNC_ENABLE, SQL_ATTR_METADATA_ID, SQL_ATTR_AUTO_IPD,
    SQL_ATTR_ENLIST_IN_DTC, SQL_ATTR_CONNECTION_DEAD,
};

bool ConnAttrHeldByDriver(SQLINTEGER attr)
{
    return std::find(std::begin(kHeldAttrs), std::end(kHeldAttrs), attr) != std::end(kHeldAttrs);
}

SQLRETURN DoGetConnectAttr(void* rec, const ArgSlot* a)
{
    auto* conn = (ConnRec*)rec;
    auto attr = (SQLINTEGER)a[0];
    void* value = (void*)a[1];
    auto bufLen = (SQLINTEGER)a[2];
    auto* outLen = (SQLINTEGER*)a[3];
    ArgSlot width = a[4];
    // An integer answer at the attribute's own width, or at the narrower one
    // the caller declares with its buffer length.
    // The warning is kept unless another thread's call of this connection
    // runs (a setting read without waiting), whose status it would replace.
    auto putInt = [&](SQLULEN n, int ownWidth) {
        if (PutIntegerAttr(value, bufLen, n, ownWidth)) return SQL_SUCCESS;
        if (conn->cn_busy != conn || conn->cn_busyThread == pf_ThreadId()) conn->pendingCode = SC_01004_TRUNCATED;
        return SQL_SUCCESS_WITH_INFO;
    };
    switch (attr) {
    case SQL_QUERY_TIMEOUT:
        if (Odbc3(conn)) return Post(conn, SC_IM001_NOT_SUPPORTED);
        // For ODBC 2 applications only: the stored statement default, answered at 4 bytes.
        return putInt((SQLUINTEGER)conn->cn_stmtDefaults[SQL_QUERY_TIMEOUT], 4);
    case SQL_ATTR_ASYNC_ENABLE: return putInt((SQLULEN)conn->cn_asyncEnable, 8);
    case SQL_OPT_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_CURRENT_CATALOG: {
        // A buffer with a negative length is refused before any text is read.
        if (value && bufLen < 0) return Post(conn, SC_S1090_INVALID_LENGTH);
        std::string text;
        SQLRETURN rc = GetConnectOption(conn, attr, nullptr, width, &text);
        if (rc != SQL_SUCCESS) return rc;
        // Bounded copy into the caller's buffer; the full length is reported.
        size_t total;
        bool cut = false;
        if (width == WIDTH_WIDE) {
            // Wide buffer lengths are in bytes, and an odd byte is dropped: a 9-byte buffer holds
            // 4 units.
            size_t units = bufLen > 0 ? (size_t)bufLen / 2 : 0;
            int r = value && units ? utf8_CopyToWideLen(text.c_str(), (uint16_t*)value, units, &total)
                                   : (total = utf8_WideUnitCount(text.c_str(), UTF_NTS), 0);
            cut = value && units && r == STR_TRUNCATED;
            // The reported length is in bytes: "abc" reports 6.
            total *= 2;
        } else {
            total = text.size();
            if (value && bufLen > 0) {
                // A 4-byte buffer given "abcdef" gets "abc" and a NUL, reports 6 and warns 01004.
                size_t n = std::min(total, (size_t)bufLen - 1);
                memcpy(value, text.data(), n);
                ((char*)value)[n] = '\0';
                cut = n < total;
            }
        }
        // A length above INT32_MAX is reported as INT32_MAX.
        if (outLen) *outLen = (SQLINTEGER)std::min<size_t>(total, INT32_MAX);
        if (cut) {
            conn->pendingCode = SC_01004_TRUNCATED;
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    }
    case SQL_ATTR_CONNECTION_TIMEOUT: return Post(conn, SC_IM001_NOT_SUPPORTED);
    case SQL_ATTR_METADATA_ID: return putInt((SQLUINTEGER)conn->cn_metadataId, 4);
    case SQL_ATTR_AUTO_IPD:
    case SQL_ATTR_ENLIST_IN_DTC: return putInt(0, 4);
    case SQL_ATTR_CONNECTION_DEAD:
        // What earlier calls found out; the data source is not asked.
        return putInt(Connected(conn) && conn->cn_dead ? SQL_CD_TRUE : SQL_CD_FALSE, 4);
    default: break;
    }
    // Other attributes that the ODBC 2 option read handles, answered as integers.
    if (attr == 1 || (attr >= 101 && attr <= 104) || attr == 107 || attr == 108 || (attr >= 110 && attr <= 112)) {
        if (attr == 1 && outLen) *outLen = SQL_NTS;
        // With no buffer, or when AttrWidthDeclared(bufLen) is false, the option writes straight
        // into the caller's buffer. Otherwise it reads into a local 32-bit value, which putInt
        // fits to the declared width.
        if (!value || !AttrWidthDeclared(bufLen)) return GetConnectOption(conn, attr, value, width, nullptr);
        SQLUINTEGER v = 0;
        SQLRETURN rc = GetConnectOption(conn, attr, &v, width, nullptr);
        return rc == SQL_SUCCESS ? putInt(v, 4) : rc;
    }
    // Any other attribute is refused with S1092 and the agent is not asked.
    return Post(conn, SC_S1092_OPTION_TYPE);
}
