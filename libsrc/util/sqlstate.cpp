#include "util/sqlstate.h"

#include <string>

#include "util/connstr.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kUndefinedHead[] = "Undefined errorcode (";
constexpr char kUndefinedTail[] = ").\nPlease install a newer client.";
constexpr char kGeneralState[] = "S1000";
constexpr char kNoDataState[] = "00000";
static_assert(sizeof(kUndefinedHead) - 1 + 11 + sizeof(kUndefinedTail) <= SQLSTATE_MESSAGE_MAX);

// ODBC 2 to ODBC 3, first match wins. A row compares the first `len`
// characters and replaces them with `to` (the same length), so the class rules
// S00xx -> 42Sxx and S1xxx -> HYxxx sit in the same table as the exact pairs
// listed before them. 22003, 22008 and 24000 are absent on purpose: ODBC 3
// replaces them by HY019, 22007 and 07005 only in particular functions, so
// mapping them everywhere would misreport the other calls.
struct StateMap {
    const char* from;
    std::size_t len;
    const char* to;
};
constexpr StateMap kMap3[] = {
    {"07001", 5, "07002"},
    {"S1002", 5, "07009"},
    {"S1093", 5, "07009"},
    {"01S03", 5, "01001"},
    {"01S04", 5, "01001"},
    {"22005", 5, "22018"},
    {"37000", 5, "42000"},
    {"70100", 5, "HY018"},
    {"S00", 3, "42S"},
    {"S1", 2, "HY"},
};

constexpr bool MapRowsConsistent() {
    for (const StateMap& m : kMap3) {
        if (sqlstate_detail::Len(m.from) != m.len || sqlstate_detail::Len(m.to) != m.len) return false;
    }
    return true;
}
static_assert(MapRowsConsistent());

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool MatchesMarkerAt(const char* p) {
    for (std::size_t i = 0; DIAG_STATE_MARKER[i] != '\0'; ++i) {
        if (p[i] == '\0' || AsciiUpper(p[i]) != DIAG_STATE_MARKER[i]) return false;
    }
    return true;
}

void CopyState(SQLCHAR* out, const char* state, bool mapTo3) {
    if (out == nullptr) return;
    char s[6] = {};
    for (std::size_t i = 0; i < 5 && state[i] != '\0'; ++i) s[i] = state[i];
    if (mapTo3) MapSqlState3(s);
    std::memcpy(out, s, 6);
}

// Copies the concatenation of two pieces into dst with room for cap bytes plus
// a NUL, cutting before a UTF-8 character that would not fit whole.
void CopyTwoPieces(SQLCHAR* dst, std::size_t cap, const char* p1, std::size_t l1, const char* p2,
                   std::size_t l2) {
    const std::size_t total = l1 + l2;
    std::size_t n = total;
    if (n > cap) {
        n = cap;
        auto at = [&](std::size_t i) { return static_cast<unsigned char>(i < l1 ? p1[i] : p2[i - l1]); };
        while (n > 0 && (at(n) & 0xC0) == 0x80) --n;
    }
    const std::size_t first = n < l1 ? n : l1;
    std::memcpy(dst, p1, first);
    if (n > first) std::memcpy(dst + first, p2, n - first);
    dst[n] = '\0';
}

// Message out and result for a message made of two pieces.
SQLRETURN DeliverMessage(const char* p1, std::size_t l1, const char* p2, std::size_t l2, SQLCHAR* message,
                         SQLINTEGER bufferLength, SQLSMALLINT* textLength) {
    const std::size_t total = l1 + l2;
    if (textLength != nullptr) *textLength = static_cast<SQLSMALLINT>(total > SHRT_MAX ? SHRT_MAX : total);
    const std::size_t room = static_cast<std::size_t>(bufferLength);
    if (room <= total) {
        if (message != nullptr && room != 0) CopyTwoPieces(message, room - 1, p1, l1, p2, l2);
        return SQL_SUCCESS_WITH_INFO;
    }
    if (message != nullptr) CopyTwoPieces(message, total, p1, l1, p2, l2);
    return SQL_SUCCESS;
}

}  // namespace

bool SqlStateIsDefined(StatusCode code) {
    return code > 0 && code < SQLSTATE_ROWS && SqlStateTable[static_cast<std::size_t>(code)].state[0] != '\0';
}

const char* SqlStateText(StatusCode code) {
    if (code == ST_OK) return kNoDataState;
    if (!SqlStateIsDefined(code)) return kGeneralState;
    return SqlStateTable[static_cast<std::size_t>(code)].state;
}

std::size_t SqlStateMessage(StatusCode code, char* buf, std::size_t size) {
    char undefined[SQLSTATE_MESSAGE_MAX];
    const char* text;
    if (code == ST_OK) {
        text = "";
    } else if (SqlStateIsDefined(code)) {
        text = SqlStateTable[static_cast<std::size_t>(code)].text;
    } else {
        // An unused row or a number past the table: a newer agent or cursor
        // library than this core; say which number came.
        char* p = undefined;
        char* end = undefined + sizeof(undefined);
        std::memcpy(p, kUndefinedHead, sizeof(kUndefinedHead) - 1);
        p += sizeof(kUndefinedHead) - 1;
        p = std::to_chars(p, end, code).ptr;
        std::memcpy(p, kUndefinedTail, sizeof(kUndefinedTail));
        text = undefined;
    }
    const std::size_t len = std::strlen(text);
    if (buf != nullptr && size > 0) {
        const std::size_t n = len < size ? len : size - 1;
        std::memcpy(buf, text, n);
        buf[n] = '\0';
    }
    return len;
}

StatusCode SqlStateLookup(const char* state) {
    if (state == nullptr || state[0] == '\0') return SC_S1000_GENERAL;
    for (StatusCode c = 1; c <= SQLSTATE_LAST_LOOKUP; ++c) {
        const char* rowState = SqlStateTable[static_cast<std::size_t>(c)].state;
        if (rowState[0] != '\0' && std::strncmp(rowState, state, 5) == 0) return c;
    }
    return SC_S1000_GENERAL;
}

void MapSqlState3(char state[6]) {
    if (state == nullptr) return;
    for (const StateMap& m : kMap3) {
        if (std::strncmp(state, m.from, m.len) != 0) continue;
        // Only whole five-character states are mapped.
        if (std::strlen(state) != 5) return;
        std::memcpy(state, m.to, m.len);
        return;
    }
}

bool DiagListAppend(DiagNode** head, const char* text, int32_t native) {
    return DiagListAppendRow(head, text, native, DIAG_ROW_UNKNOWN);
}

bool DiagListAppendRow(DiagNode** head, const char* text, int32_t native, int64_t row) {
    if (head == nullptr || text == nullptr) return false;
    // A JDBC driver's message may quote the URL or properties it was given.
    const std::string masked = connMaskSecrets(text);
    text = masked.c_str();
    const std::size_t len = masked.size();
    auto* node = static_cast<DiagNode*>(std::malloc(sizeof(DiagNode)));
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (node == nullptr || copy == nullptr) {
        std::free(node);
        std::free(copy);
        return false;
    }
    std::memcpy(copy, text, len + 1);
    node->next = nullptr;
    node->text = copy;
    node->native = native;
    node->row = row;
    DiagNode** tail = head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return true;
}

char* DiagListPop(DiagNode** head, int32_t* native) {
    if (native != nullptr) *native = 0;
    if (head == nullptr || *head == nullptr) return nullptr;
    DiagNode* node = *head;
    *head = node->next;
    char* text = node->text;
    if (native != nullptr) *native = node->native;
    std::free(node);
    return text;
}

namespace {

const DiagNode* NthNode(const DiagNode* first, int n) {
    const DiagNode* node = first;
    for (int i = 1; node != nullptr && i < n; ++i) node = node->next;
    return node;
}

}  // namespace

const char* DiagListNth(const DiagNode* first, int32_t* native, int n) {
    if (native != nullptr) *native = 0;
    const DiagNode* node = NthNode(first, n);
    if (node == nullptr) return nullptr;
    if (native != nullptr) *native = node->native;
    return node->text;
}

int64_t DiagListNthRow(const DiagNode* first, int n) {
    const DiagNode* node = NthNode(first, n);
    return node != nullptr ? node->row : DIAG_ROW_UNKNOWN;
}

int32_t DiagListCount(const DiagNode* first) {
    int32_t n = 0;
    for (const DiagNode* node = first; node != nullptr; node = node->next) {
        if (n == INT32_MAX) break;
        ++n;
    }
    return n;
}

void DiagListFree(DiagNode** head) {
    if (head == nullptr) return;
    DiagNode* node = *head;
    *head = nullptr;
    while (node != nullptr) {
        DiagNode* next = node->next;
        std::free(node->text);
        std::free(node);
        node = next;
    }
}

void DiagTextSplit(const char* text, DiagTextParts* out) {
    if (out == nullptr) return;
    out->msg = "";
    out->msgLen = 0;
    out->state[0] = '\0';
    out->hasState = false;
    if (text == nullptr) return;
    while (*text == ' ' || *text == '\t') ++text;
    const char* marker = nullptr;
    const char* end = text;
    for (; *end != '\0'; ++end) {
        if (*end == '[' && MatchesMarkerAt(end)) marker = end;
    }
    out->msg = text;
    if (marker == nullptr) {
        out->msgLen = static_cast<std::size_t>(end - text);
        return;
    }
    out->msgLen = static_cast<std::size_t>(marker - text);
    const char* s = marker + sizeof(DIAG_STATE_MARKER) - 1;
    std::size_t n = 0;
    while (n < 5 && s[n] != '\0' && s[n] != ']') {
        out->state[n] = s[n];
        ++n;
    }
    out->state[n] = '\0';
    out->hasState = n > 0;
}

SQLRETURN DiagFormatMessage(const char* text, StatusCode pending, int32_t native, int32_t odbcVersion,
                            SQLCHAR* sqlState, SQLINTEGER* nativeOut, SQLCHAR* message,
                            SQLINTEGER bufferLength, SQLSMALLINT* textLength) {
    if (textLength != nullptr) *textLength = 0;
    if (bufferLength < 0) return SQL_ERROR;
    const bool odbc3 = odbcVersion >= static_cast<int32_t>(SQL_OV_ODBC3);

    if (text != nullptr) {
        DiagTextParts parts;
        DiagTextSplit(text, &parts);
        const SQLRETURN rc = DeliverMessage(DIAG_TEXT_PREFIX, sizeof(DIAG_TEXT_PREFIX) - 1, parts.msg,
                                            parts.msgLen, message, bufferLength, textLength);
        if (nativeOut != nullptr) *nativeOut = native;
        // A state the database gave is reported as it came; a text of the
        // driver's own carries none and is a general error.
        // A database's own state passes unchanged; the S1 class is ODBC's own
        // (no database uses it), so the agent's S1 states map like the driver's.
        if (parts.hasState)
            CopyState(sqlState, parts.state, odbc3 && parts.state[0] == 'S' && parts.state[1] == '1');
        else
            CopyState(sqlState, kGeneralState, odbc3);
        return rc;
    }

    if (pending != ST_OK) {
        char body[SQLSTATE_MESSAGE_MAX];
        const std::size_t len = SqlStateMessage(pending, body, sizeof(body));
        const SQLRETURN rc = DeliverMessage(DIAG_TABLE_PREFIX, sizeof(DIAG_TABLE_PREFIX) - 1, body, len, message,
                                            bufferLength, textLength);
        if (nativeOut != nullptr) *nativeOut = 0;
        CopyState(sqlState, SqlStateText(pending), odbc3);
        return rc;
    }

    if (message != nullptr && bufferLength > 0) message[0] = '\0';
    if (nativeOut != nullptr) *nativeOut = 0;
    CopyState(sqlState, kNoDataState, false);
    return SQL_NO_DATA;
}
