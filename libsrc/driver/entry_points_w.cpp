// The wide (UTF-16) ODBC entry points. Text arguments become UTF-8 on the way
// in and results UTF-16 on the way out; the handlers are the narrow forms'.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "driver/entry_call.h"
#include "driver/env.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/utf.h"

namespace {

// One UTF-16 input text as the UTF-8 copy the handler reads. A NULL text stays
// NULL with its length; a length that is neither a count nor SQL_NTS is passed
// on unchanged (with an empty text) so that the handler refuses it. Text the
// handler checks (SQL text, catalog names and patterns) keeps a lone
// surrogate in a form the check refuses, with its position, instead of U+FFFD.
enum WideCheck : bool { kReplaceLone = false, kKeepLone = true };

// Converts one UTF-16 argument in its constructor and frees the UTF-8 copy in its destructor, so
// the copy lives only as long as the entry point's local. Trace: w holding a, b, NUL, c, d with n
// = 5 finds the NUL at index 2, so n becomes 3 and the NUL is converted too; with kKeepLone, len
// becomes utf8_WideLen of those 3 units, while with kReplaceLone it is SQL_NTS and the handler's
// text ends after b.
struct WideIn {
    // Owned UTF-8 copy; null only when the caller's text is null.
    char* text = nullptr;
    // What the handler receives as the length: the caller's own value when the text is null or its
    // length is refused, SQL_NTS after a conversion, or a byte length when a NUL sits inside a
    // checked text.
    ArgSlot len;
    WideIn(const SQLWCHAR* w, SQLLEN n, WideCheck check = kReplaceLone) : len(n)
    {
        // A null text keeps text null and len as the caller's length, so the handler sees the same
        // pair the narrow form would.
        if (!w) return;
        if (n < 0 && n != SQL_NTS) {
            text = strdup("");
            return;
        }
        // A NUL inside the given length ends the caller's buffer: nothing
        // past it is read (a length far past the buffer is no crash), and the
        // NUL reaches the handler's check, which refuses it, not ends the
        // text there: the handler then gets the length in bytes.
        const bool nulInside = n > 0 && std::find(w, w + n, 0) != w + n;
        // The new n counts through the NUL itself: a NUL at index 2 gives n = 3.
        if (nulInside) n = std::find(w, w + n, 0) - w + 1;
        // For n = SQL_NTS or 0 no search ran, and n passes to the converter unchanged.
        text = check == kKeepLone ? utf8_DupFromWideKeepLone((const uint16_t*)w, n)
                                  : utf8_DupFromWideN((const uint16_t*)w, n);
        // The caller's count is in UTF-16 units and no longer matches the copy: one unit for é
        // becomes two UTF-8 bytes, so SQL_NTS is passed instead.
        len = SQL_NTS;
        // Only a checked text with an inner NUL gets an explicit byte length, so the handler sees
        // the NUL; a replace-lone text stops at the NUL instead.
        if (check == kKeepLone && nulInside) len = (ArgSlot)utf8_WideLen((const uint16_t*)w, n);
    }
    ~WideIn() { str_WipeFree(text); }   // it may have been a password
    // A copy would share text between two objects and free it twice, so both copy forms are
    // deleted.
    WideIn(const WideIn&) = delete;
    WideIn& operator=(const WideIn&) = delete;
};

// A text argument the handler checks: SQL text, catalog names and patterns,
// the connection string, the cursor name.
struct CheckedIn : WideIn {
    // Only fixes the mode to kKeepLone; lengths and NUL handling are WideIn's.
    CheckedIn(const SQLWCHAR* w, SQLLEN n) : WideIn(w, n, kKeepLone) {}
};

// A UTF-8 result buffer for a handler whose caller wants UTF-16. It is large
// enough for the caller's buffer in UTF-8 (3 bytes per unit) and never smaller
// than a typical text, so the full length of a cut text can still be told.
// A negative caller's length is handed on as it is, for the handler to refuse.
struct WideOut {
    // The handler-side UTF-8 buffer; its size, not the caller's, is what bytes() reports.
    std::vector<char> buf;
    // Nonzero only for a negative caller's length, which then replaces the buffer size in bytes().
    SQLLEN refused = 0;
    // Example: callerUnits = 100 wants 301 bytes, raised to 4096; callerUnits = 20000 wants 60001,
    // cut to 32767 by kShortCap. A negative length counts as 0 units, so the buffer is 4096 or cap
    // if smaller, and refused keeps the value.
    WideOut(SQLLEN callerUnits, size_t cap)
    {
        size_t units = callerUnits > 0 ? (size_t)callerUnits : 0;
        size_t want = std::max<size_t>(units * UTF8_BYTES_PER_UNIT + 1, 4096);
        buf.assign(std::min(want, cap), '\0');
        if (callerUnits < 0) refused = callerUnits;
    }
    char* data() { return buf.data(); }
    // Handed on as the handler's buffer length, so it is the byte size of buf, not the caller's
    // unit count.
    ArgSlot bytes() const { return refused ? (ArgSlot)refused : (ArgSlot)buf.size(); }

    // Converts the result into the caller's buffer; answers true when it was cut.
    bool Deliver(SQLWCHAR* dst, SQLLEN units, size_t* total)
    {
        // Forcing the last byte to NUL keeps the conversion inside buf even when the handler
        // filled it to the end.
        buf.back() = '\0';
        // With no caller buffer only the UTF-16 length of the result is measured, and nothing
        // counts as cut.
        if (!dst) {
            *total = utf8_WideUnitCount(buf.data(), -3);
            return false;
        }
        // A zero or negative caller's size converts with a capacity of 0; the result counts as cut
        // only when the copy answers STR_TRUNCATED.
        return utf8_CopyToWideLen(buf.data(), (uint16_t*)dst, units > 0 ? (size_t)units : 0, total) ==
               STR_TRUNCATED;
    }
};

// 32767 is the largest SQLSMALLINT, so a buffer length handed to such a handler still fits its
// argument type.
constexpr size_t kShortCap = 32767;  // handlers whose length argument is 16-bit

template <typename T>
void StoreLen(T* out, size_t n)
{
    // Lengths beyond T's range are clamped: a total of 40000 units stored into an SQLSMALLINT
    // becomes 32767. A null out is skipped.
    if (out) *out = (T)std::min<size_t>(n, (size_t)std::numeric_limits<T>::max());
}

// A cut result leaves 01004 pending on the handle, when it still resolves.
SQLRETURN PostTruncation(SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc)
{
    // The handle lock is held while the handle resolves and the pending code is written.
    CsLock lk(&g_drv.handleLock);
    // Any type other than SQL_HANDLE_DBC is resolved as a statement.
    RecHead* rec = type == SQL_HANDLE_DBC ? (RecHead*)ConnFromHandle(h) : (RecHead*)StmtFromHandle(h);
    // The handler's result is then returned unchanged even though the text was cut.
    if (!rec) return rc;
    rec->pendingCode = SC_01004_TRUNCATED;
    // SQL_SUCCESS_WITH_INFO is returned whichever success code the handler gave.
    return SQL_SUCCESS_WITH_INFO;
}

void StateToWide(const char* st, SQLWCHAR* out)
{
    if (!out) return;
    // Six units: the five SQLSTATE characters and the ending NUL, each byte zero-extended; callers
    // pass a zeroed 8-byte st, so all six bytes are defined.
    for (int i = 0; i < 6; ++i) out[i] = (SQLWCHAR)(unsigned char)st[i];
}

// A statement's text: a zero length is handed on for the handler to refuse
// (an empty name is a name, an empty statement is none).
struct WideStatement : WideIn {
    WideStatement(const SQLWCHAR* w, SQLINTEGER n) : WideIn(w, n, kKeepLone)
    {
        // Without this, a non-null empty text with n = 0 would reach the handler with SQL_NTS from
        // WideIn.
        if (n == 0) len = 0;
    }
};

}  // namespace

KVT_EXPORT SQLRETURN SQLConnectW(SQLHDBC c, SQLWCHAR* dsn, SQLSMALLINT cbDsn, SQLWCHAR* uid, SQLSMALLINT cbUid,
                                 SQLWCHAR* pwd, SQLSMALLINT cbPwd)
{
    // Plain WideIn: the data source, user and password have lone surrogates replaced, not kept;
    // each copy is wiped as the locals are destroyed after Call returns.
    WideIn d(dsn, cbDsn), u(uid, cbUid), p(pwd, cbPwd);
    return Call(CD_ConnectW, c, d.text, d.len, u.text, u.len, p.text, p.len, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLDriverConnectW(SQLHDBC c, SQLHWND hwnd, SQLWCHAR* in, SQLSMALLINT cbIn, SQLWCHAR* out,
                                       SQLSMALLINT cbOutMax, SQLSMALLINT* pcbOut, SQLUSMALLINT completion)
{
    // The connection string is checked text, so lone surrogates are kept for the handler to
    // refuse.
    CheckedIn i(in, cbIn);
    WideOut o(cbOutMax, kShortCap);
    SQLSMALLINT len = 0;
    // len receives the handler's UTF-8 byte count; the caller's length comes from the unit count
    // Deliver reports instead.
    SQLRETURN rc = Call(CD_DriverConnectW, c, hwnd, i.text, i.len, o.data(), o.bytes(), &len, completion, WIDTH_WIDE);
    // On failure neither out nor pcbOut is written.
    if (!SQL_SUCCEEDED(rc)) return rc;
    size_t total = 0;
    bool cut = o.Deliver(out, cbOutMax, &total);
    explicit_bzero(o.data(), o.buf.size());   // the completed string holds the password
    // pcbOut gets the total from Deliver, clamped to SQLSMALLINT, even when out was too small.
    StoreLen(pcbOut, total);
    // Only a cut result posts 01004 on the connection; otherwise the handler's result stands.
    return cut ? PostTruncation(SQL_HANDLE_DBC, c, rc) : rc;
}

KVT_EXPORT SQLRETURN SQLErrorW(SQLHENV e, SQLHDBC c, SQLHSTMT s, SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* msg,
                               SQLSMALLINT max, SQLSMALLINT* len)
{
    WideOut o(max, kShortCap);
    // Zeroed so that StateToWide reads defined bytes even if the handler writes fewer than six.
    char st[8] = {};
    SQLSMALLINT n = 0;
    SQLRETURN rc;
    // Same precedence as SQLError: statement, then connection, then environment.
    if (s) rc = Call(CD_ErrorStmtW, s, st, native, o.data(), o.bytes(), &n);
    else if (c) rc = Call(CD_ErrorConnW, c, st, native, o.data(), o.bytes(), &n);
    else if (e) rc = Call(CD_ErrorEnvW, e, st, native, o.data(), o.bytes(), &n);
    else return SQL_INVALID_HANDLE;
    // On failure, state, msg and len are left untouched.
    if (!SQL_SUCCEEDED(rc)) return rc;
    size_t total = 0;
    bool cut = o.Deliver(msg, max, &total);
    StoreLen(len, total);
    StateToWide(st, state);
    // A cut message gives SQL_SUCCESS_WITH_INFO without PostTruncation, so no pending code is left
    // on the handle.
    return cut ? SQL_SUCCESS_WITH_INFO : rc;
}

KVT_EXPORT SQLRETURN SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLWCHAR* state,
                                    SQLINTEGER* native, SQLWCHAR* msg, SQLSMALLINT max, SQLSMALLINT* len)
{
    // The descriptor is chosen first so that one call site serves all four handle types.
    const CallDesc* d;
    switch (type) {
    case SQL_HANDLE_ENV: d = &CD_GetDiagRecEnvW; break;
    case SQL_HANDLE_DBC: d = &CD_GetDiagRecConnW; break;
    case SQL_HANDLE_STMT: d = &CD_GetDiagRecStmtW; break;
    case SQL_HANDLE_DESC: d = &CD_GetDiagRecDescW; break;
    default: return SQL_INVALID_HANDLE;
    }
    char st[8] = {};
    // A negative max skips conversion: the handler gets a null message buffer, the negative size
    // and the caller's own len pointer.
    if (max < 0) return Call(*d, h, rec, st, native, nullptr, max, len);  // refused by the handler
    WideOut o(max, kShortCap);
    SQLSMALLINT n = 0;
    SQLRETURN rc = Call(*d, h, rec, st, native, o.data(), o.bytes(), &n);
    // SQL_NO_DATA still sets state to 00000 and an empty message with length 0, as far as the
    // caller's pointers allow.
    if (rc == SQL_NO_DATA) {
        StateToWide("00000", state);
        if (msg && max > 0) msg[0] = 0;
        StoreLen(len, 0);
        return rc;
    }
    // Other failures leave every output untouched.
    if (!SQL_SUCCEEDED(rc)) return rc;
    size_t total = 0;
    bool cut = o.Deliver(msg, max, &total);
    StoreLen(len, total);
    StateToWide(st, state);
    return cut ? SQL_SUCCESS_WITH_INFO : rc;
}

KVT_EXPORT SQLRETURN SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id,
                                      SQLPOINTER info, SQLSMALLINT max, SQLSMALLINT* len)
{
    // Diagnostic fields go to the W descriptors unconverted, with WIDTH_WIDE in place of
    // WIDTH_NARROW.
    switch (type) {
    case SQL_HANDLE_ENV: return Call(CD_GetDiagFieldEnvW, h, rec, id, info, max, len, WIDTH_WIDE);
    case SQL_HANDLE_DBC: return Call(CD_GetDiagFieldConnW, h, rec, id, info, max, len, WIDTH_WIDE);
    case SQL_HANDLE_STMT: return Call(CD_GetDiagFieldStmtW, h, rec, id, info, max, len, WIDTH_WIDE);
    case SQL_HANDLE_DESC: return Call(CD_GetDiagFieldDescW, h, rec, id, info, max, len, WIDTH_WIDE);
    default: return SQL_INVALID_HANDLE;
    }
}

KVT_EXPORT SQLRETURN SQLPrepareW(SQLHSTMT s, SQLWCHAR* sql, SQLINTEGER len)
{
    WideStatement t(sql, len);
    // The handler gets the UTF-8 copy with SQL_NTS, a byte length for an inner NUL, or 0 for an
    // empty statement.
    return Call(CD_PrepareW, s, t.text, t.len);
}

KVT_EXPORT SQLRETURN SQLExecDirectW(SQLHSTMT s, SQLWCHAR* sql, SQLINTEGER len)
{
    WideStatement t(sql, len);
    return Call(CD_ExecDirectW, s, t.text, t.len);
}

KVT_EXPORT SQLRETURN SQLNativeSqlW(SQLHDBC c, SQLWCHAR* in, SQLINTEGER cbIn, SQLWCHAR* out, SQLINTEGER max,
                                   SQLINTEGER* len)
{
    CheckedIn i(in, cbIn);
    // The translation is about as long as the statement: room for both.
    size_t inBytes = i.text ? strlen(i.text) : 0;
    // Example: a 500-byte statement with max = 10 asks for 2024 units, so buf is 2024 times 3 plus
    // 1 = 6073 bytes, under the INT32_MAX cap; the handler can then write a translation longer
    // than the caller's buffer. A negative max is passed on unchanged as refused.
    WideOut o(max < 0 ? max : std::max<SQLLEN>(max, (SQLLEN)inBytes * 2 + 1024), (size_t)INT32_MAX);
    SQLINTEGER n = 0;
    SQLRETURN rc = Call(CD_NativeSqlW, c, i.text, i.len, o.data(), o.bytes(), &n);
    if (!SQL_SUCCEEDED(rc)) return rc;
    size_t total = 0;
    // Delivery uses the caller's max, not the enlarged size, so out is held to the caller's limit
    // while len gets the total.
    bool cut = o.Deliver(out, max, &total);
    StoreLen(len, total);
    return cut ? PostTruncation(SQL_HANDLE_DBC, c, rc) : rc;
}

KVT_EXPORT SQLRETURN SQLGetCursorNameW(SQLHSTMT s, SQLWCHAR* name, SQLSMALLINT max, SQLSMALLINT* len)
{
    // Cursor names use the 16-bit cap; a cut name posts 01004 on the statement.
    WideOut o(max, kShortCap);
    SQLSMALLINT n = 0;
    SQLRETURN rc = Call(CD_GetCursorNameW, s, o.data(), o.bytes(), &n);
    if (!SQL_SUCCEEDED(rc)) return rc;
    size_t total = 0;
    bool cut = o.Deliver(name, max, &total);
    StoreLen(len, total);
    return cut ? PostTruncation(SQL_HANDLE_STMT, s, rc) : rc;
}

KVT_EXPORT SQLRETURN SQLSetCursorNameW(SQLHSTMT s, SQLWCHAR* name, SQLSMALLINT len)
{
    // The new cursor name is checked text, so lone surrogates reach the handler in the keep-lone
    // form.
    CheckedIn n(name, len);
    return Call(CD_SetCursorNameW, s, n.text, n.len);
}

KVT_EXPORT SQLRETURN SQLDescribeColW(SQLHSTMT s, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT max,
                                     SQLSMALLINT* len, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                     SQLSMALLINT* nullable)
{
    WideOut o(max, kShortCap);
    SQLSMALLINT n = 0;
    // Only the column name is converted; type, size, digits and nullable go straight to the
    // caller's pointers.
    SQLRETURN rc = Call(CD_DescribeColW, s, col, o.data(), o.bytes(), &n, type, size, digits, nullable);
    if (!SQL_SUCCEEDED(rc)) return rc;
    size_t total = 0;
    bool cut = o.Deliver(name, max, &total);
    StoreLen(len, total);
    return cut ? PostTruncation(SQL_HANDLE_STMT, s, rc) : rc;
}

KVT_EXPORT SQLRETURN SQLColAttributeW(SQLHSTMT s, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER v,
                                      SQLSMALLINT max, SQLSMALLINT* len, SQLLEN* num)
{
    // No conversion here: the caller's buffer and max go to the handler unchanged with WIDTH_WIDE,
    // as for the attribute, option, descriptor and info calls below.
    return Call(CD_ColAttributeW, s, col, field, v, max, len, num, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLColAttributesW(SQLHSTMT s, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER v,
                                       SQLSMALLINT max, SQLSMALLINT* len, SQLLEN* num)
{
    return Call(CD_ColAttributesW, s, col, field, v, max, len, num, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLGetConnectAttrW(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER max, SQLINTEGER* len)
{
    return Call(CD_GetConnectAttrW, c, attr, v, max, len, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLSetConnectAttrW(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len)
{
    return Call(CD_SetConnectAttrW, c, attr, v, len, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLGetConnectOptionW(SQLHDBC c, SQLUSMALLINT opt, SQLPOINTER v)
{
    return Call(CD_GetConnectOptionW, c, opt, v, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLSetConnectOptionW(SQLHDBC c, SQLUSMALLINT opt, SQLULEN v)
{
    return Call(CD_SetConnectOptionW, c, opt, v, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLGetDescFieldW(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER v,
                                      SQLINTEGER max, SQLINTEGER* len)
{
    return Call(CD_GetDescFieldW, d, rec, field, v, max, len, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLSetDescFieldW(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len)
{
    return Call(CD_SetDescFieldW, d, rec, field, v, len, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLGetDescRecW(SQLHDESC d, SQLSMALLINT rec, SQLWCHAR* name, SQLSMALLINT max, SQLSMALLINT* len,
                                    SQLSMALLINT* type, SQLSMALLINT* sub, SQLLEN* length, SQLSMALLINT* prec,
                                    SQLSMALLINT* scale, SQLSMALLINT* nullable)
{
    // name is the caller's UTF-16 buffer passed straight through, unlike in SQLDescribeColW.
    return Call(CD_GetDescRecW, d, rec, name, max, len, type, sub, length, prec, scale, nullable, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLGetInfoW(SQLHDBC c, SQLUSMALLINT type, SQLPOINTER v, SQLSMALLINT max, SQLSMALLINT* len)
{
    return Call(CD_GetInfoW, c, type, v, max, len, WIDTH_WIDE);
}

KVT_EXPORT SQLRETURN SQLGetStmtAttrW(SQLHSTMT s, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER max, SQLINTEGER* len)
{
    // No width marker, matching SQLGetStmtAttr.
    return Call(CD_GetStmtAttrW, s, attr, v, max, len);
}

KVT_EXPORT SQLRETURN SQLSetStmtAttrW(SQLHSTMT s, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len)
{
    return Call(CD_SetStmtAttrW, s, attr, v, len, WIDTH_WIDE);
}

// No text arguments, so nothing is converted.
KVT_EXPORT SQLRETURN SQLGetTypeInfoW(SQLHSTMT s, SQLSMALLINT type) { return Call(CD_GetTypeInfoW, s, type); }

KVT_EXPORT SQLRETURN SQLTablesW(SQLHSTMT s, SQLWCHAR* cat, SQLSMALLINT cbCat, SQLWCHAR* sch, SQLSMALLINT cbSch,
                                SQLWCHAR* tab, SQLSMALLINT cbTab, SQLWCHAR* typ, SQLSMALLINT cbTyp)
{
    // Every name is converted before the call and wiped and freed when the function returns, in
    // reverse order of declaration.
    CheckedIn a(cat, cbCat), b(sch, cbSch), t(tab, cbTab), y(typ, cbTyp);
    return Call(CD_TablesW, s, a.text, a.len, b.text, b.len, t.text, t.len, y.text, y.len);
}

KVT_EXPORT SQLRETURN SQLColumnsW(SQLHSTMT s, SQLWCHAR* cat, SQLSMALLINT cbCat, SQLWCHAR* sch, SQLSMALLINT cbSch,
                                 SQLWCHAR* tab, SQLSMALLINT cbTab, SQLWCHAR* col, SQLSMALLINT cbCol)
{
    CheckedIn a(cat, cbCat), b(sch, cbSch), t(tab, cbTab), c(col, cbCol);
    return Call(CD_ColumnsW, s, a.text, a.len, b.text, b.len, t.text, t.len, c.text, c.len);
}

KVT_EXPORT SQLRETURN SQLColumnPrivilegesW(SQLHSTMT s, SQLWCHAR* cat, SQLSMALLINT cbCat, SQLWCHAR* sch,
                                          SQLSMALLINT cbSch, SQLWCHAR* tab, SQLSMALLINT cbTab, SQLWCHAR* col,
                                          SQLSMALLINT cbCol)
{
    CheckedIn a(cat, cbCat), b(sch, cbSch), t(tab, cbTab), c(col, cbCol);
    return Call(CD_ColumnPrivilegesW, s, a.text, a.len, b.text, b.len, t.text, t.len, c.text, c.len);
}

KVT_EXPORT SQLRETURN SQLPrimaryKeysW(SQLHSTMT s, SQLWCHAR* cat, SQLSMALLINT cbCat, SQLWCHAR* sch, SQLSMALLINT cbSch,
                                     SQLWCHAR* tab, SQLSMALLINT cbTab)
{
    CheckedIn a(cat, cbCat), b(sch, cbSch), t(tab, cbTab);
    return Call(CD_PrimaryKeysW, s, a.text, a.len, b.text, b.len, t.text, t.len);
}

KVT_EXPORT SQLRETURN SQLTablePrivilegesW(SQLHSTMT s, SQLWCHAR* cat, SQLSMALLINT cbCat, SQLWCHAR* sch,
                                         SQLSMALLINT cbSch, SQLWCHAR* tab, SQLSMALLINT cbTab)
{
    CheckedIn a(cat, cbCat), b(sch, cbSch), t(tab, cbTab);
    return Call(CD_TablePrivilegesW, s, a.text, a.len, b.text, b.len, t.text, t.len);
}

KVT_EXPORT SQLRETURN SQLProceduresW(SQLHSTMT s, SQLWCHAR* cat, SQLSMALLINT cbCat, SQLWCHAR* sch, SQLSMALLINT cbSch,
                                    SQLWCHAR* proc, SQLSMALLINT cbProc)
{
    CheckedIn a(cat, cbCat), b(sch, cbSch), p(proc, cbProc);
    return Call(CD_ProceduresW, s, a.text, a.len, b.text, b.len, p.text, p.len);
}

KVT_EXPORT SQLRETURN SQLProcedureColumnsW(SQLHSTMT s, SQLWCHAR* cat, SQLSMALLINT cbCat, SQLWCHAR* sch,
                                          SQLSMALLINT cbSch, SQLWCHAR* proc, SQLSMALLINT cbProc, SQLWCHAR* col,
                                          SQLSMALLINT cbCol)
{
    CheckedIn a(cat, cbCat), b(sch, cbSch), p(proc, cbProc), c(col, cbCol);
    return Call(CD_ProcedureColumnsW, s, a.text, a.len, b.text, b.len, p.text, p.len, c.text, c.len);
}

KVT_EXPORT SQLRETURN SQLSpecialColumnsW(SQLHSTMT s, SQLUSMALLINT type, SQLWCHAR* cat, SQLSMALLINT cbCat,
                                        SQLWCHAR* sch, SQLSMALLINT cbSch, SQLWCHAR* tab, SQLSMALLINT cbTab,
                                        SQLUSMALLINT scope, SQLUSMALLINT nullable)
{
    CheckedIn a(cat, cbCat), b(sch, cbSch), t(tab, cbTab);
    // type, scope and nullable pass as the caller gave them; only the three names are converted.
    return Call(CD_SpecialColumnsW, s, type, a.text, a.len, b.text, b.len, t.text, t.len, scope, nullable);
}

KVT_EXPORT SQLRETURN SQLStatisticsW(SQLHSTMT s, SQLWCHAR* cat, SQLSMALLINT cbCat, SQLWCHAR* sch, SQLSMALLINT cbSch,
                                    SQLWCHAR* tab, SQLSMALLINT cbTab, SQLUSMALLINT unique, SQLUSMALLINT accuracy)
{
    CheckedIn a(cat, cbCat), b(sch, cbSch), t(tab, cbTab);
    return Call(CD_StatisticsW, s, a.text, a.len, b.text, b.len, t.text, t.len, unique, accuracy);
}

KVT_EXPORT SQLRETURN SQLForeignKeysW(SQLHSTMT s, SQLWCHAR* pkCat, SQLSMALLINT cbPkCat, SQLWCHAR* pkSch,
                                     SQLSMALLINT cbPkSch, SQLWCHAR* pkTab, SQLSMALLINT cbPkTab, SQLWCHAR* fkCat,
                                     SQLSMALLINT cbFkCat, SQLWCHAR* fkSch, SQLSMALLINT cbFkSch, SQLWCHAR* fkTab,
                                     SQLSMALLINT cbFkTab)
{
    // Six checked names, the primary-key catalog, schema and table and then the foreign-key ones,
    // all converted before the single call.
    CheckedIn a(pkCat, cbPkCat), b(pkSch, cbPkSch), c(pkTab, cbPkTab), d(fkCat, cbFkCat), e(fkSch, cbFkSch),
        f(fkTab, cbFkTab);
    return Call(CD_ForeignKeysW, s, a.text, a.len, b.text, b.len, c.text, c.len, d.text, d.len, e.text, e.len,
                f.text, f.len);
}
