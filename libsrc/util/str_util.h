// String helpers of the common library: bounded copy-out, keyword
// matching, trimming, quoting, duplicating, wiping secrets, file-name
// extensions, the host program's name and the console pause of the fatal exit.
//
// Conventions: a length of -3 (SQL_NTS) means NUL-terminated; allocating
// functions use the plain C heap (free() the results) and answer NULL (or 16)
// when memory runs out; bounded copies answer 0, or STR_TRUNCATED (-1) when
// they cut. White space and case folding are ASCII-only (no locale).
//
// The release functions of the agent's message lists and SQL texts live with
// those records, not here.
#pragma once
#include <cstdint>
#include <string>

#include "util/ut_status.h"

constexpr int64_t STR_NTS = -3;   // SQL_NTS

// ---- bounded copy-out (16-bit lengths of ODBC 2 style buffers) -------------

// Text and NUL fit: copied, *outLen = text length, 0. A buffer length <= 0 or a
// NULL text or buffer: STR_TRUNCATED and nothing written. Otherwise bufLen - 1
// bytes and a NUL, *outLen = bufLen - 1, STR_TRUNCATED. outLen may be NULL.
int CopyStrOut(const char* text, char* buf, int16_t bufLen, int16_t* outLen);

// *outLen = the full text length whenever the text exists (clamped to
// INT16_MAX for a longer text, which is then reported as cut: STR_TRUNCATED
// even for a NULL buffer). NULL text: STR_TRUNCATED, nothing written. NULL
// buffer: 0. Fits: copied, 0. Otherwise (bufLen > 0) bufLen - 1 bytes and a
// NUL, STR_TRUNCATED; bufLen <= 0 writes nothing and answers STR_TRUNCATED.
int CopyStrOutLen(const char* text, char* buf, int16_t bufLen, int16_t* outLen);

// ---- searching, trimming, matching -----------------------------------------

// First case-insensitive occurrence of word in text, or NULL (NULL arguments:
// NULL; an empty word matches at the text's start).
const char* str_FindNoCase(const char* text, const char* word);

// Cuts trailing white space in place; answers the last kept character, or NULL
// when the text is NULL, empty or all white space (it is then empty).
char* str_RTrim(char* text);

// First character that is not white space (NULL for NULL).
const char* str_SkipBlanks(const char* text);
inline char* str_SkipBlanks(char* text)
{
    return const_cast<char*>(str_SkipBlanks(static_cast<const char*>(text)));
}

// Skips leading white space; the keyword must follow (case-sensitive when
// caseSensitive is non-zero) and end at the end of the text (answers the end)
// or before white space (answers the address after that white space); else NULL.
const char* str_MatchWord(const char* text, const char* keyword, int caseSensitive);
// Note the argument order of these two: keyword first.
const char* str_MatchWordNoCase(const char* keyword, const char* text);
const char* str_MatchWordCase(const char* keyword, const char* text);

// ---- wiping texts that may hold a secret -----------------------------------

// Overwrites the whole buffer of *s (its capacity, not only its length) with
// zeros, in a way the compiler keeps, and empties it. NULL does nothing.
void str_Wipe(std::string* s);
// Overwrites a C text with zeros and frees it; sets it to NULL.
void str_WipeFree(char*& s);

// ---- duplicating and quoting -----------------------------------------------

// *out = a new copy of n bytes and a NUL (n < 0, normally SQL_NTS: the whole
// text); a NULL text counts as the empty text. Answers 0, or ST_NO_MEMORY (16)
// with *out = NULL when memory runs out (the design answered 0 there).
StatusCode str_DupN(char** out, const char* text, int64_t n);
// The bytes of a text of n bytes a reader may take: all n, or up to and
// including a NUL inside them, which ends the caller's buffer (a length far
// past it must not be read past it); the text's check then refuses the NUL.
size_t str_CountedLen(const char* text, size_t n);
// As str_DupN, but a text of more than one byte that starts and ends with the
// same quote (' or ") is copied without those two.
StatusCode str_DupUnquoted(char** out, const char* text, int64_t n);
// New text: quote, the n bytes (n < 0: the whole text), quote; a blank quote
// gives a plain copy; a NULL text counts as empty. NULL when out of memory.
char* str_Quote(const char* text, int64_t n, char quote);
// New copy without a surrounding pair of the quote (quote not a blank, text
// longer than one byte, first and last bytes both the quote); otherwise a plain
// copy. A NULL text yields an empty copy. NULL when out of memory.
char* str_Unquote(const char* text, int64_t n, char quote);

// ---- file names -------------------------------------------------------------

enum : int {
    STR_EXT_REMOVE = 0,    // remove the extension
    STR_EXT_REPLACE = 1,   // remove it, append "." and ext
    STR_EXT_DEFAULT = 2,   // append "." and ext only when there is none
};
// The path with its extension edited by mode (other modes: the path unchanged).
// The extension is the part after the last '.' that follows the last directory
// separator ('/' or '\\'); a '.' right after the separator (or at the start of
// a path without one) starts no extension. Deviation from the design's static
// 260-byte buffer: the result is a std::string of any length (thread-safe).
std::string str_FileExt(const char* path, const char* ext, int mode);

// ---- program name and console ----------------------------------------------

// The host program's name, computed once: the file name of /proc/self/exe
// (else program_invocation_short_name), without its extension, at most 254
// bytes, in upper case; "KRNL386" becomes "WOW"; empty becomes "Unknown".
const char* GetProgramName();
// The naming rule applied to one path (the part after the last separator, up
// to the last '.', else up to the first blank). Exposed for tests.
std::string str_ProgramNameFromPath(const char* path);

// The program-name setting printed by the LOGF_PROGRAM prefix and the console
// pause. The system never sets it; while unset (NULL) GetProgramName() is
// printed. The pointer is stored, not copied: it must stay valid.
void str_SetProgramName(const char* name);
const char* str_ProgramName();

// On Linux the driver never owns a console: console_detect leaves the console
// flag clear. console_pause does nothing unless the flag is set; when set it
// writes "\nPress RETURN to exit %s" to stderr and waits for a line on stdin.
void console_detect();
void console_pause();
// Test-only: sets or clears the console flag.
void console_SetFlagForTest(int on);
