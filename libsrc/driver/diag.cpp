/*
 * Serves SQLError, SQLGetDiagRec and SQLGetDiagField on environment, connection, statement and
 * descriptor records, telling each record's kind by the magic in its RecHead. The per-kind Do*
 * entry points unpack the argument slots and pass them to one shared reader per call. The readers
 * go through GetDiagMessage, which formats either the record numbered by diagRecNo or the first
 * message taken off the list. SQLGetDiagRec and SQLGetDiagField store the record number in
 * diagRecNo before they call GetDiagMessage, so that value must be set first. CopyNameByWidth
 * writes text fields as narrow or UTF-16 strings, as the width slot asks.
 */
#include "driver/diag.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/env.h"
#include "driver/handlers.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/utf.h"

namespace {

// Head of the record's message list; any magic other than environment, connection or statement is
// read as a descriptor.
DiagNode** DiagListOf(void* rec)
{
    switch (((RecHead*)rec)->magic) {
    case ENV_MAGIC: return &((EnvRec*)rec)->diagList;
    case CONN_MAGIC: return &((ConnRec*)rec)->diagList;
    case STMT_MAGIC: return &((StmtRec*)rec)->diagList;
    default: return &((DescRec*)rec)->diagList;
    }
}

// The record's current record number, which GetDiagMessage reads in DIAG_RECORD mode; unknown
// magics fall to the descriptor layout as in DiagListOf.
uint16_t* DiagRecNoOf(void* rec)
{
    switch (((RecHead*)rec)->magic) {
    case ENV_MAGIC: return &((EnvRec*)rec)->diagRecNo;
    case CONN_MAGIC: return &((ConnRec*)rec)->diagRecNo;
    case STMT_MAGIC: return &((StmtRec*)rec)->diagRecNo;
    default: return &((DescRec*)rec)->diagRecNo;
    }
}

// The record count of a handle: its messages, or 1 for the pending status alone.
int32_t DiagRecordCount(void* rec)
{
    int32_t n = DiagListCount(*DiagListOf(rec));
    return n ? n : 1;
}

// The connection a record runs on: the record itself, a statement's owner, or a descriptor's own
// connection, else its statement's; environments and unowned descriptors give nullptr.
ConnRec* ConnOfRec(void* rec)
{
    switch (((RecHead*)rec)->magic) {
    case CONN_MAGIC: return (ConnRec*)rec;
    case STMT_MAGIC: return ((StmtRec*)rec)->ownerConn;
    case DESC_MAGIC: {
        auto* d = (DescRec*)rec;
        return d->ownerConn ? d->ownerConn : (d->ownerStmt ? d->ownerStmt->ownerConn : nullptr);
    }
    default: return nullptr;
    }
}

// Fields answered as strings; only these are refused when a buffer comes with a negative length.
bool IsTextField(SQLSMALLINT id)
{
    constexpr SQLSMALLINT kText[] = {SQL_DIAG_SQLSTATE,        SQL_DIAG_MESSAGE_TEXT,    SQL_DIAG_CLASS_ORIGIN,
                                     SQL_DIAG_SUBCLASS_ORIGIN, SQL_DIAG_CONNECTION_NAME, SQL_DIAG_SERVER_NAME,
                                     SQL_DIAG_DYNAMIC_FUNCTION};
    return std::find(std::begin(kText), std::end(kText), id) != std::end(kText);
}

// Slots follow SQLError after the handle. DIAG_TAKE removes the message it reads, so repeated
// calls walk the list until it is empty.
SQLRETURN DoError(void* rec, const ArgSlot* a)
{
    return GetDiagMessage(rec, (SQLCHAR*)a[0], (SQLINTEGER*)a[1], (SQLCHAR*)a[2], (SQLSMALLINT)a[3],
                          (SQLSMALLINT*)a[4], DIAG_TAKE);
}

// With 2 messages, recNo 3 gives SQL_NO_DATA; with none but a pending status the count is 1, so
// recNo 1 still reads that status.
SQLRETURN DiagGetRec(void* rec, const ArgSlot* a)
{
    auto recNo = (SQLSMALLINT)a[0];
    auto* state = (SQLCHAR*)a[1];
    auto* native = (SQLINTEGER*)a[2];
    auto* msg = (SQLCHAR*)a[3];
    auto bufLen = (SQLSMALLINT)a[4];
    auto* textLen = (SQLSMALLINT*)a[5];
    // Record numbers start at 1; ODBC answers 0 and below with SQL_ERROR.
    if (recNo <= 0 || bufLen < 0) return SQL_ERROR;
    if (recNo > DiagRecordCount(rec)) {
        // Six bytes: the five state characters and the terminator, so the state buffer must hold
        // 6.
        if (state) memcpy(state, "00000", 6);
        if (native) *native = 0;
        // A zero-length buffer has no room even for the terminator, so it is left untouched.
        if (msg && bufLen > 0) msg[0] = '\0';
        if (textLen) *textLen = 0;
        return SQL_NO_DATA;
    }
    *DiagRecNoOf(rec) = (uint16_t)recNo;
    return GetDiagMessage(rec, state, native, msg, bufLen, textLen, DIAG_RECORD);
}

// Record 0 asks for header fields, which are answered without reading a message; the slot at index
// 5 picks the narrow or wide output of text fields.
SQLRETURN DiagGetField(void* rec, const ArgSlot* a)
{
    auto recNo = (SQLSMALLINT)a[0];
    auto id = (SQLSMALLINT)a[1];
    void* value = (void*)a[2];
    auto bufLen = (SQLSMALLINT)a[3];
    auto* len = (SQLSMALLINT*)a[4];
    ArgSlot width = a[5];
    bool isStmt = ((RecHead*)rec)->magic == STMT_MAGIC;

    // A text field needs its buffer's length. Reading diagnostics posts none
    // of its own: a refused read answers SQL_ERROR alone.
    if (recNo < 0 || (value && bufLen < 0 && IsTextField(id))) return SQL_ERROR;
    if (recNo > DiagRecordCount(rec)) return SQL_NO_DATA;
    if (recNo == 0) {
        switch (id) {
        case SQL_DIAG_RETURNCODE: return SQL_SUCCESS;
        case SQL_DIAG_NUMBER:
            if (value) *(SQLINTEGER*)value = DiagRecordCount(rec);
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_COUNT:
        case SQL_DIAG_CURSOR_ROW_COUNT:
            if (!isStmt) return SQL_ERROR;
            if (value) *(SQLLEN*)value = ((StmtRec*)rec)->rowCount;
            return SQL_SUCCESS;
        case SQL_DIAG_DYNAMIC_FUNCTION:
            if (!isStmt) return SQL_ERROR;
            CopyNameByWidth(bufLen, value, ((StmtRec*)rec)->isQuery ? "SELECT CURSOR" : "", len, width);
            return SQL_SUCCESS;
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
            if (!isStmt) return SQL_ERROR;
            if (value) *(SQLINTEGER*)value = ((StmtRec*)rec)->isQuery ? SQL_DIAG_SELECT_CURSOR : 0;
            return SQL_SUCCESS;
        default: return SQL_ERROR;
        }
    }

    *DiagRecNoOf(rec) = (uint16_t)recNo;
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR msg[512];
    SQLSMALLINT msgLen = 0;
    // The message is read into the local buffer with one byte held back from its size.
    SQLRETURN rc = GetDiagMessage(rec, state, &native, msg, sizeof msg - 1, &msgLen, DIAG_RECORD);
    // Without a record, SQLSTATE reports "00000", the native code stays 0 and the text fields
    // answer SQL_NO_DATA.
    bool found = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    switch (id) {
    case SQL_DIAG_SQLSTATE:
        CopyNameByWidth(bufLen, value, found ? (const char*)state : "00000", len, width);
        return SQL_SUCCESS;
    case SQL_DIAG_NATIVE:
        if (value) *(SQLINTEGER*)value = native;
        return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
        if (!found) return SQL_NO_DATA;
        CopyNameByWidth(bufLen, value, (const char*)msg, len, width);
        return SQL_SUCCESS;
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
        if (!found) return SQL_NO_DATA;
        // Origins are chosen by state class: "IM" states report "ODBC 3.0", every other state "ISO
        // 9075".
        CopyNameByWidth(bufLen, value, strncmp((const char*)state, "IM", 2) == 0 ? "ODBC 3.0" : "ISO 9075", len,
                        width);
        return SQL_SUCCESS;
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: {
        ConnRec* conn = ConnOfRec(rec);
        CopyNameByWidth(bufLen, value, conn && conn->cn_dsn ? conn->cn_dsn : "", len, width);
        return SQL_SUCCESS;
    }
    case SQL_DIAG_ROW_NUMBER:
        if (!isStmt) return SQL_ERROR;
        // The row number is looked up by the same record number in the message list.
        if (value) *(SQLLEN*)value = (SQLLEN)DiagListNthRow(*DiagListOf(rec), recNo);
        return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
        if (!isStmt) return SQL_ERROR;
        if (value) *(SQLLEN*)value = SQL_COLUMN_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    // Unrecognised field ids succeed without writing anything.
    default: return SQL_SUCCESS;
    }
}

}  // namespace

// textLen is zeroed first, so the SQL_ERROR return for a negative length leaves it at 0.
SQLRETURN GetDiagMessage(void* rec, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg, SQLINTEGER bufLen,
                         SQLSMALLINT* textLen, int mode)
{
    auto* head = (RecHead*)rec;
    if (textLen) *textLen = 0;
    // A negative length must never be taken for a large buffer.
    if (bufLen < 0) return SQL_ERROR;
    int32_t version = RecOdbcVersion(rec);
    DiagNode** list = DiagListOf(rec);
    StatusCode pending = head->pendingCode;

    // Descriptors never hand their messages out one by one.
    if (head->magic == DESC_MAGIC) mode = DIAG_RECORD;
    // A popped message belongs to this call and is freed after formatting; a message read by
    // number stays in the list, owned stays nullptr and free does nothing.
    char* owned = nullptr;
    int32_t nodeNative = 0;
    const char* text;
    if (mode == DIAG_RECORD) {
        text = DiagListNth(*list, &nodeNative, *DiagRecNoOf(rec));
    } else {
        owned = DiagListPop(list, &nodeNative);
        text = owned;
        // Taking a message also clears the pending status, so a later SQLError does not report it
        // again.
        head->pendingCode = ST_OK;
    }
    // A message from the list wins over the pending status, which is formatted only when no text
    // was found.
    SQLRETURN rc = DiagFormatMessage(text, text ? ST_OK : pending, nodeNative, version, state, native, msg, bufLen,
                                     textLen);
    free(owned);
    return rc;
}

// Wide output: bufLen 9 gives 4 UTF-16 units. With no buffer or no units, only the length is
// counted and the call answers SQL_SUCCESS_WITH_INFO; the byte length is capped at 32767.
SQLRETURN CopyNameByWidth(SQLINTEGER bufLen, void* buf, const char* text, SQLSMALLINT* len, ArgSlot width)
{
    if (width == WIDTH_WIDE) {
        size_t total = 0;
        size_t units = bufLen > 0 ? (size_t)bufLen / 2 : 0;
        int r = buf && units ? utf8_CopyToWideLen(text, (uint16_t*)buf, units, &total)
                             : (total = utf8_WideUnitCount(text, UTF_NTS), STR_TRUNCATED);
        if (len) *len = (SQLSMALLINT)std::min<size_t>(total * 2, 32767);
        return r == STR_TRUNCATED ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    int16_t out = 0;
    // Clamping keeps the int16_t cast from wrapping: 40000 becomes 32767 and -5 becomes 0.
    int r = CopyStrOutLen(text, (char*)buf, (int16_t)std::clamp<SQLINTEGER>(bufLen, 0, 32767), &out);
    if (len) *len = out;
    return r == STR_TRUNCATED ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Every handle kind shares one body per call.
SQLRETURN DoErrorEnv(void* rec, const ArgSlot* a) { return DoError(rec, a); }
SQLRETURN DoErrorConn(void* rec, const ArgSlot* a) { return DoError(rec, a); }
SQLRETURN DoErrorStmt(void* rec, const ArgSlot* a) { return DoError(rec, a); }

SQLRETURN DoGetDiagRecEnv(void* rec, const ArgSlot* a) { return DiagGetRec(rec, a); }
SQLRETURN DoGetDiagRecConn(void* rec, const ArgSlot* a) { return DiagGetRec(rec, a); }
SQLRETURN DoGetDiagRecStmt(void* rec, const ArgSlot* a) { return DiagGetRec(rec, a); }
SQLRETURN DoGetDiagRecDesc(void* rec, const ArgSlot* a) { return DiagGetRec(rec, a); }
SQLRETURN DoGetDiagFieldEnv(void* rec, const ArgSlot* a) { return DiagGetField(rec, a); }
SQLRETURN DoGetDiagFieldConn(void* rec, const ArgSlot* a) { return DiagGetField(rec, a); }
SQLRETURN DoGetDiagFieldStmt(void* rec, const ArgSlot* a) { return DiagGetField(rec, a); }
SQLRETURN DoGetDiagFieldDesc(void* rec, const ArgSlot* a) { return DiagGetField(rec, a); }
