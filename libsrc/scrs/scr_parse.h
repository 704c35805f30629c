// The state of one analysis run of the SQL scanner and parser. The scanner is
// re-entrant and the parser pure: everything a run needs lives here, so runs
// on different threads share nothing and need no lock.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "scrs/scr_tree.h"

struct ScrRun {
    const char* text = nullptr;   // the statement (any bytes, NULs included)
    size_t end = 0;               // length of the statement
    void* scanner = nullptr;      // the scanner's own state (yyscan_t)
    std::string echo;             // text consumed so far, for the error echo
    std::string errEcho;          // after an error: the echo followed by "^"
    std::string errMsg;           // after an error: its message
    bool scanFailed = false;      // the scanner met text it does not understand
    SCR_NODE* root = nullptr;     // the statement's tree after a successful parse
    std::vector<SCR_NODE*> built; // every node made by this run (freed on failure)
    int escDepth = 0;             // nesting of ODBC escapes
    size_t consumed = 0;          // bytes matched so far
    size_t tokStart = 0;          // offset of the current token
    size_t identEnd = (size_t)-1; // end offset of the last identifier token
};

// Scans and parses run->text[0..end): true with run->root set, or false with
// the error echo and message set and every node of the run freed.
bool scr_p_Parse(ScrRun* run);

// The tokens of a statement as "CLASS" or "CLASS:text" strings, for tests:
// the scan stops at the end of the text or at the first scanner error (the
// last entry is then "ERROR:" and the message).
std::vector<std::string> scr_p_Tokens(const char* text, size_t len);

// Template in readable form ("SELECT {1} {2}") turned into the template bytes
// at compile time; the two forms have the same length.
template <size_t N>
struct ScrTpl {
    char s[N]{};
    consteval ScrTpl(const char (&in)[N])
    {
        for (size_t i = 0; i < N; ++i) s[i] = in[i];
        for (size_t i = 0; i + 2 < N; ++i)
            if (in[i] == '{' && in[i + 1] >= '1' && in[i + 1] <= '9' && in[i + 2] == '}') {
                s[i] = (char)0xFF;
                s[i + 1] = 1;
                s[i + 2] = (char)(in[i + 1] - '0');
                i += 2;
            }
    }
};
#define SCR_TPL(x) ([]() -> const char* { static constexpr ScrTpl<sizeof(x)> t_(x); return t_.s; }())

// Between the scanner and the parser.
void scr_p_ScanBegin(ScrRun* run);
void scr_p_ScanEnd(ScrRun* run);
int scr_p_Lex(void* lval, ScrRun* run);
std::string scr_p_TokenName(int token);
