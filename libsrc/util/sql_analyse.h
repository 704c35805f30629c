// Analysis of an application's SQL text before it reaches the JDBC driver:
// which kind of statement it is, where its '?' parameter markers are, whether
// it is a procedure call (the escape or a CALL statement), and the text
// handed to the JDBC driver (escapes stay in it: JDBC drivers translate them
// themselves, except the "{fn null}" form, which several drivers reject and
// which is therefore written out as "null").
//
// Pure text work, no JNI: the JDBC agent keeps one SqlAnalysis per statement.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "util/ut_status.h"

// Statement kinds.
constexpr int32_t SQLK_NONE = 0;     // nothing analysed yet
constexpr int32_t SQLK_SELECT = 1;
constexpr int32_t SQLK_DML = 2;      // INSERT, DELETE or UPDATE
constexpr int32_t SQLK_OTHER = 3;

// Analysis bits.
constexpr uint32_t SQLA_MARKERS = 0x02;   // a '?' marker outside escapes
constexpr uint32_t SQLA_CALL = 0x04;      // a procedure call: the escape ({call ...}, {?=call ...}) or a CALL statement

struct SqlAnalysis {
    std::string prepareText;   // the text without leading white space, "{fn null}" written out
    std::string analysed;      // markers numbered (":1", ":2" ...), escapes dropped but a CALL's body
    int32_t kind = SQLK_NONE;
    uint32_t bits = 0;
    int32_t markers = 0;       // every '?' marker, inside escapes too
    bool markersInEscapes = false;  // a marker inside an escape, and the text holds no CALL escape
    size_t bodyLength = 0;     // prepareText up to a closing ';' (its whole length when none)
    bool backslash = false;    // analysed with backslash escapes in '...' strings
    std::string error;         // after a failure: what was wrong, when more than the status says
};

// Analyses text (NULL counts as empty) into *out, replacing what it held;
// backslashEscapes: a backslash in a '...' string escapes the next character
// (a server that does not conform to standard strings).
// 0, or 68 (37000) when escape braces or the long escape form "--*( ... --*)"
// do not balance or escapes are nested more than 256 levels deep (error then
// says so); *out is then cleared but for error. Linear in the text's length.
//
// Scanning rules, outside quoted strings ('...' or "...", a doubled mark
// stays inside; E'...' with backslash escapes; $tag$...$tag$) and comments
// ("--" to the line's end, /* */): '?' becomes ':' and its number; ';' followed by more text
// becomes ";\n" (blanks after it dropped), a ';' followed only by blanks and
// comments ends the scan; '\r' and '\n' become '\n', other control characters a blank.
// An escape's body is scanned again by the same rules when its outermost
// brace closes; markers go on with the same numbering.
StatusCode analyseSql(SqlAnalysis* out, const char* text, bool backslashEscapes = false);

// The statement's own text: prepareText without a closing ';' and the blanks
// and comments after it. What reads the statement (its parse, its parameter
// probes) reads this; the JDBC driver gets the text as the application wrote it.
std::string sqlBodyText(const SqlAnalysis& a);

// Whether the statement is a list of statements (a ';' followed by more
// text, which the scan writes into the analysed text as ";\n").
bool sqlIsList(const SqlAnalysis& a);

// What a procedure call's text tells of its arguments: the procedure's
// name as written (its parts, quotes kept, catalog and schema first) and,
// for each marker (by its number less one), the argument it is by position
// (0-based), -1 for a marker that is no whole argument.
struct SqlCallArgs {
    std::vector<std::string> name;
    std::vector<int32_t> markerArgument;
    int32_t arguments = 0;
};

// Reads a call "CALL name(arg, ...)" (as the escape's body too) from the
// analysed text. False when the text is no such call or its arguments are
// not all given by position (a name before the call, as "{? = call ...}",
// or a named argument "x => ..."): what they stand for is then unknown.
bool sqlCallArguments(const SqlAnalysis& a, SqlCallArgs* out);

// The offsets of the '?' markers of text, by the scanning rules above.
std::vector<size_t> sqlMarkerOffsets(const std::string& text, bool backslashEscapes);

// The statement kind of a text whose leading white space and comments are skipped: SELECT
// (after any '(' characters) followed by white space or the end; INSERT,
// DELETE or UPDATE as the first word; else other.
int32_t sqlStatementKind(const char* text);

// Whether text is a query that answers rows: a SELECT as above, or a table
// value constructor (VALUES as the first word, after any '(').
bool sqlIsQuery(const char* text);

// Writes every escape "{fn null}" of text out as "null" padded with blanks to
// the escape's length (forms: {fn null}, {fn (null)}, {fn ()}, any case of fn,
// blanks and parentheses around). Quoted strings are left alone.
void sqlReplaceFnNull(std::string* text, bool backslashEscapes = false);
