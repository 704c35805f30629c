// SQL templates: the texts from which the cursor library builds the SQL it
// sends (searches of system tables, generated statements) and from which the
// parse tree regenerates a statement.
//
// A template is a NUL-terminated byte string. The byte 0xFF starts an escape
// and the byte after it is its code; L (label), t (test) and k (argument,
// 1-based) are single bytes:
//   0xFF 1 k      the text of argument k ("NULL" when k is 0 or beyond the count,
//                 nothing for a NULL argument)
//   0xFF 2 L t k  if: a section labelled L, kept when test t holds for argument k
//   0xFF 3 L t k  else if: the next branch of section L
//   0xFF 4 L      else: the last branch of section L
//   0xFF 5 L      end of section L
// Any other code is dropped with its code byte. Tests (a missing argument
// counts as the empty text): 1 sqlIsEmptyPattern, 2 not 1, 3 sqlHasWildcard,
// 4 not 3 (the argument's escaped wildcards then lose their '\' in place);
// any other test never holds.
//
// Arguments are copied as they are: the expander never looks inside them for
// escape bytes, so an argument holding 0xFF (a user's literal) survives.
#pragma once
#include <string>

struct MPL;

// Appends the expansion of tmpl, then a NUL, to the string being built in sb.
// args may be NULL when count is 0. Answers 0.
int expandSqlTemplate(MPL* sb, const char* tmpl, char** args, int count);
// The same into a std::string (no NUL appended).
void sqlExpandTemplate(std::string* out, const char* tmpl, char** args, int count);

// 1 when text is NULL, exactly "%", or nothing but blanks; else 0.
int isEmptyPattern(const char* text);
// 1 when text holds '_' or '%' not preceded by '\'. Otherwise 0, and when the
// text held escaped wildcards, each '\' before a '_' or '%' is removed in place.
int hasWildcard(char* text);

// Escape codes and the bytes each takes after its code byte.
constexpr unsigned char SQLT_ESC = 0xFF;
constexpr unsigned char SQLT_ARG = 1;
constexpr unsigned char SQLT_IF = 2;
constexpr unsigned char SQLT_ELSEIF = 3;
constexpr unsigned char SQLT_ELSE = 4;
constexpr unsigned char SQLT_END = 5;
