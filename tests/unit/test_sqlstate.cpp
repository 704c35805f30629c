/*
 * Checks the status-code table, a fixed array indexed by StatusCode with 185 rows of which 166 are
 * filled, and the functions built on it: SQLSTATE and message lookup, reverse lookup by state, and
 * ODBC 2 to ODBC 3 state mapping. It also covers splitting a server text into message and trailing
 * "[SQLSTATE:...]" marker, and formatting a diagnostic into caller buffers with a prefix and
 * truncation. The last group covers a linked list of collected texts. As the final test shows, a
 * text is appended with its native code, popped with ownership passing to the caller, and then
 * formatted, with the text's own marker deciding the state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/sqlstate.h"

namespace {

// ---------------------------------------------------------------------------
// The table

struct RowCase {
    const char* name;
    StatusCode code;
    const char* state;
    const char* text;
};

// Spot checks include states used by two rows, as 01004 at 19 and 109 and S1000 at 15 and 162, and
// a text whose trailing blank must be kept.
const RowCase kRows[] = {
    {"FirstRow", 1, "IM001", "Driver does not support this function"},
    {"GeneralError", 15, "S1000", "General error"},
    {"MemoryFailure", 16, "S1001", "Memory allocation failure"},
    {"Truncation", 19, "01004", "Data was truncated"},
    {"InvalidArgument", 21, "S1009", "Invalid argument value"},
    {"SequenceError", 22, "S1010", "Function sequence error"},
    {"CursorState", 64, "24000", "Invalid cursor state"},
    {"ClientInstallationText", 76, "IM903", "Client Installation Problem Detected. ReInstall."},
    {"SecondTruncationRow", 109, "01004", "String data, right truncated"},
    {"HandleLimit", 131, "S1014", "Limit on the number of handles exceeded"},
    {"InvalidParameterType", 155, "S1105", "Invalid parameter type"},
    {"RowAfterGap", 160, "IM929", "SQLMoreResults on a scrollable cursor requires a static or forward-only cursor"},
    {"SecondGeneralRow", 162, "S1000", "Only DDL and DML command can be executed"},
    {"TrailingBlankKept", 170, "IM932", "Enlistment in DTC transaction failed "},
    {"FailoverCompleted", 183, "IM500", "Failover completed."},
    {"FailoverAbortedLastRow", 184, "IM501", "Failover aborted."},
};

class SqlStateRows : public testing::TestWithParam<RowCase> {};

TEST_P(SqlStateRows, RowHoldsStateAndText) {
    const RowCase& c = GetParam();
    EXPECT_STREQ(SqlStateTable[static_cast<size_t>(c.code)].state, c.state);
    EXPECT_STREQ(SqlStateTable[static_cast<size_t>(c.code)].text, c.text);
    EXPECT_STREQ(SqlStateText(c.code), c.state);
    char buf[SQLSTATE_MESSAGE_MAX];
    // SqlStateMessage returns the text's full length and copies it into buf; the buffer here is
    // large enough for every row.
    EXPECT_EQ(SqlStateMessage(c.code, buf, sizeof(buf)), strlen(c.text));
    EXPECT_STREQ(buf, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, SqlStateRows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<RowCase>& i) { return std::string(i.param.name); });

TEST(SqlStateTableShape, HoldsExactlyTheListedRows) {
    // A row counts as used exactly when its state is non-empty. Used rows need a five-character
    // state and non-empty text; unused rows must have empty text.
    int used = 0;
    for (StatusCode c = 0; c < SQLSTATE_ROWS; ++c) {
        const SqlStateRow& r = SqlStateTable[static_cast<size_t>(c)];
        if (r.state[0] != '\0') {
            ++used;
            EXPECT_EQ(strlen(r.state), 5u) << "row " << c;
            EXPECT_NE(r.text[0], '\0') << "row " << c;
        } else {
            EXPECT_STREQ(r.text, "") << "row " << c;
        }
    }
    EXPECT_EQ(used, 166);
    EXPECT_EQ(SqlStateTable.size(), 185u);
}

TEST(SqlStateTableShape, GapsAndRowZeroAreEmpty) {
    // Row 0 and the gaps between used rows hold empty strings, and SqlStateIsDefined reports them
    // as undefined.
    for (StatusCode c : {0, 78, 154, 159, 168, 169, 173, 182}) {
        EXPECT_STREQ(SqlStateTable[static_cast<size_t>(c)].state, "") << c;
        EXPECT_FALSE(SqlStateIsDefined(c)) << c;
    }
}

// Codes past the table, negative ones and unused rows all report the
// undefined-code text with the number and S1000: never an empty SQLSTATE and
// never a read outside the table.
struct UndefinedCase {
    const char* name;
    StatusCode code;
    const char* message;
};

// 185 is the first code past the table, whose indices run 0 to 184; INT32_MIN checks that the full
// negative number is printed.
const UndefinedCase kUndefined[] = {
    {"FirstPastTable", 185, "Undefined errorcode (185).\nPlease install a newer client."},
    {"FarPastTable", 9999, "Undefined errorcode (9999).\nPlease install a newer client."},
    {"Negative", -7, "Undefined errorcode (-7).\nPlease install a newer client."},
    {"UnusedRow", 78, "Undefined errorcode (78).\nPlease install a newer client."},
    {"LowestInt", INT32_MIN, "Undefined errorcode (-2147483648).\nPlease install a newer client."},
};

class SqlStateUndefined : public testing::TestWithParam<UndefinedCase> {};

TEST_P(SqlStateUndefined, ReportsNumberWithGeneralState) {
    const UndefinedCase& c = GetParam();
    EXPECT_STREQ(SqlStateText(c.code), "S1000");
    char buf[SQLSTATE_MESSAGE_MAX];
    EXPECT_EQ(SqlStateMessage(c.code, buf, sizeof(buf)), strlen(c.message));
    EXPECT_STREQ(buf, c.message);
}

INSTANTIATE_TEST_SUITE_P(Codes, SqlStateUndefined, testing::ValuesIn(kUndefined),
                         [](const testing::TestParamInfo<UndefinedCase>& i) { return std::string(i.param.name); });

TEST(SqlStateMessageBuffer, SmallBufferIsCutAndTerminated) {
    // Filled with 'x' so bytes beyond the stated size can be checked as untouched.
    char buf[8];
    memset(buf, 'x', sizeof(buf));
    // With size 5 the copy is 4 characters plus NUL. The return value is still the full length, so
    // a call with a null buffer and size 0 can size a buffer.
    EXPECT_EQ(SqlStateMessage(15, buf, 5), strlen("General error"));
    EXPECT_STREQ(buf, "Gene");
    EXPECT_EQ(buf[5], 'x');
    EXPECT_EQ(SqlStateMessage(15, nullptr, 0), strlen("General error"));
}

TEST(SqlStateMessageBuffer, SuccessCodeIsEmpty) {
    char buf[4] = "abc";
    // Code 0 is handled apart from unused rows: empty message and state "00000", while other empty
    // rows report S1000.
    EXPECT_EQ(SqlStateMessage(0, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(SqlStateText(0), "00000");
}

// ---------------------------------------------------------------------------
// Reverse lookup

struct LookupCase {
    const char* name;
    const char* state;
    StatusCode code;
};

// SqlStateLookup returns the lowest code whose state matches the first five characters. IM501,
// held only by the last row, is not found. Every miss, including short, empty and null states,
// returns 15, the general error row.
const LookupCase kLookups[] = {
    {"FirstRowWinsForTruncation", "01004", 19},
    {"FirstRowWinsForAccessViolation", "42000", 71},
    {"GeneralError", "S1000", 15},
    {"TableNotFound", "42S02", 10},
    {"OnlyFirstFiveCharactersCompared", "42S02XY", 10},
    {"FailoverCompletedIsCompared", "IM500", 183},
    {"LastRowIsNotCompared", "IM501", 15},
    {"Odbc3StateNotInTable", "HY000", 15},
    {"ShortState", "4200", 15},
    {"EmptyState", "", 15},
    {"NullState", nullptr, 15},
};

class SqlStateLookupCases : public testing::TestWithParam<LookupCase> {};

TEST_P(SqlStateLookupCases, FindsFirstRow) {
    EXPECT_EQ(SqlStateLookup(GetParam().state), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(States, SqlStateLookupCases, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<LookupCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// ODBC 2 -> ODBC 3

struct MapCase {
    const char* name;
    const char* in;
    const char* out;
};

const MapCase kMaps[] = {
    {"GeneralErrorToHY", "S1000", "HY000"},
    {"InvalidArgToHY", "S1009", "HY009"},
    {"SequenceToHY", "S1010", "HY010"},
    {"NotCapableToHY", "S1C00", "HYC00"},
    {"TimeoutToHY", "S1T00", "HYT00"},
    {"ColumnNumberToDescriptorIndex", "S1002", "07009"},
    {"ParamNumberToDescriptorIndex", "S1093", "07009"},
    {"NoRowsToCursorConflict", "01S03", "01001"},
    {"ManyRowsToCursorConflict", "01S04", "01001"},
    {"AssignmentToCastValue", "22005", "22018"},
    {"SyntaxToAccessRule", "37000", "42000"},
    {"AbortedToHY018", "70100", "HY018"},
    {"TableExistsTo42S", "S0001", "42S01"},
    {"ColumnNotFoundTo42S", "S0022", "42S22"},
    {"NumericRangeKept", "22003", "22003"},
    {"CursorStateKept", "24000", "24000"},
    {"DateOverflowKept", "22008", "22008"},
    {"Odbc3StateKept", "42S02", "42S02"},
    {"DriverManagerClassKept", "IM001", "IM001"},
    {"WarningKept", "01004", "01004"},
    {"ShortStateKept", "S1", "S1"},
    {"AlreadyMappedKept", "HY000", "HY000"},
};

class SqlStateMap3 : public testing::TestWithParam<MapCase> {};

TEST_P(SqlStateMap3, RewritesInPlace) {
    // Zero-filled six bytes hold a five-character state and its NUL. MapSqlState3 rewrites in
    // place: the S1 class becomes HY and listed states get their ODBC 3 values. Others, including
    // short or already mapped states, stay unchanged.
    char state[6] = {};
    strcpy(state, GetParam().in);
    MapSqlState3(state);
    EXPECT_STREQ(state, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(States, SqlStateMap3, testing::ValuesIn(kMaps),
                         [](const testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Splitting a collected text

struct SplitCase {
    const char* name;
    const char* text;
    const char* msg;
    const char* state;  // "" when the text carries none
};

// The last "[SQLSTATE:" marker outside quotes, matched in any case, ends the message. Its state
// runs to ']' or the end of text and is cut to five characters. An empty state counts as none, and
// leading blanks and tabs are skipped.
const SplitCase kSplits[] = {
    {"AgentText", "[JDBC Server]Table T not found[SQLSTATE:42S02]", "[JDBC Server]Table T not found", "42S02"},
    {"QuotedMarkerInsideMessageKept", "[JDBC Server]bad value '[SQLSTATE:HY000]' in row[SQLSTATE:22018]",
     "[JDBC Server]bad value '[SQLSTATE:HY000]' in row", "22018"},
    {"MarkerAnyCase", "[JDBC Server]oops[sqlstate:42000]", "[JDBC Server]oops", "42000"},
    {"LeadingBlanksSkipped", "   \tUnable to allocate server handle", "Unable to allocate server handle", ""},
    {"DriverTextWithoutState", "Unable to allocate server handle", "Unable to allocate server handle", ""},
    {"ShortStateTakenAsIs", "[JDBC Server]x[SQLSTATE:HY]", "[JDBC Server]x", "HY"},
    {"EmptyStateIsNone", "[JDBC Server]x[SQLSTATE:]", "[JDBC Server]x", ""},
    {"LongStateCutToFive", "[JDBC Server]x[SQLSTATE:42S02XYZ]", "[JDBC Server]x", "42S02"},
    {"UnterminatedMarker", "[JDBC Server]x[SQLSTATE:4200", "[JDBC Server]x", "4200"},
    {"PartialMarkerIsText", "[JDBC Server]x[SQLSTAT", "[JDBC Server]x[SQLSTAT", ""},
};

class SqlStateDiagSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(SqlStateDiagSplit, FindsMessageAndLastMarker) {
    const SplitCase& c = GetParam();
    DiagTextParts p;
    DiagTextSplit(c.text, &p);
    // The message comes back as pointer and length, not a terminated string, so it is compared
    // through msgLen.
    EXPECT_EQ(std::string(p.msg, p.msgLen), c.msg);
    EXPECT_STREQ(p.state, c.state);
    EXPECT_EQ(p.hasState, c.state[0] != '\0');
}

INSTANTIATE_TEST_SUITE_P(Texts, SqlStateDiagSplit, testing::ValuesIn(kSplits),
                         [](const testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Formatting core

struct Out {
    SQLCHAR state[6];
    SQLINTEGER native;
    SQLCHAR msg[512];
    SQLSMALLINT len;
    SQLRETURN rc;
};

// Outputs are prefilled with '#' and -99 so each test can tell which ones the formatter wrote.
// bufLen defaults to the size of msg.
Out Format(const char* text, StatusCode pending, int32_t native, int32_t version, SQLINTEGER bufLen = 512) {
    Out o;
    memset(o.state, '#', sizeof(o.state));
    o.native = -99;
    memset(o.msg, '#', sizeof(o.msg));
    o.len = -99;
    o.rc = DiagFormatMessage(text, pending, native, version, o.state, &o.native, o.msg, bufLen, &o.len);
    return o;
}

std::string Str(const SQLCHAR* s) {
    return reinterpret_cast<const char*>(s);
}

struct FormatCase {
    const char* name;
    const char* text;
    StatusCode pending;
    int32_t version;
    const char* state;
    const char* msg;
};

// Messages gain a fixed two-part prefix, plus "[Driver]" when the text comes from the table. A
// marker in the text overrides the pending code. Text without a marker gets HY000 under ODBC 3 and
// S1000 under ODBC 2, and version 380 maps like 3. From text, S1000 is mapped but 37000 passes
// unchanged, though MapSqlState3 alone would rewrite it.
const FormatCase kFormats[] = {
    {"DatabaseStateOdbc3", "[JDBC Server]Table T not found[SQLSTATE:42S02]", 0, 3, "42S02",
     "[Korvanta][ODBC][JDBC Server]Table T not found"},
    {"DatabaseOdbc2StatePassesUnchanged", "[JDBC Server]syntax[SQLSTATE:37000]", 0, 3, "37000",
     "[Korvanta][ODBC][JDBC Server]syntax"},
    {"AgentS1StateMapsLikeTheDriversOwn", "[JDBC Server]x[SQLSTATE:S1000]", 0, 3, "HY000",
     "[Korvanta][ODBC][JDBC Server]x"},
    {"QuotedMarkerCannotReplaceState", "[JDBC Server]got '[SQLSTATE:01004]'[SQLSTATE:23000]", 0, 3, "23000",
     "[Korvanta][ODBC][JDBC Server]got '[SQLSTATE:01004]'"},
    {"OwnTextOdbc3IsHY000", "Unable to allocate server handle", 0, 3, "HY000",
     "[Korvanta][ODBC]Unable to allocate server handle"},
    {"OwnTextOdbc2IsS1000", "Unable to allocate server handle", 0, 2, "S1000",
     "[Korvanta][ODBC]Unable to allocate server handle"},
    {"TextWinsOverPendingCode", "[JDBC Server]x[SQLSTATE:42000]", 22, 3, "42000", "[Korvanta][ODBC][JDBC Server]x"},
    {"PendingSequenceOdbc3", nullptr, 22, 3, "HY010", "[Korvanta][ODBC][Driver]Function sequence error"},
    {"PendingSequenceOdbc3_80", nullptr, 22, 380, "HY010", "[Korvanta][ODBC][Driver]Function sequence error"},
    {"PendingSequenceOdbc2", nullptr, 22, 2, "S1010", "[Korvanta][ODBC][Driver]Function sequence error"},
    {"PendingCursorStateKeeps24000", nullptr, 64, 3, "24000", "[Korvanta][ODBC][Driver]Invalid cursor state"},
    {"PendingTableExistsOdbc3", nullptr, 9, 3, "42S01", "[Korvanta][ODBC][Driver]Base table or view already exists"},
    {"PendingUndefinedOdbc2", nullptr, 200, 2, "S1000",
     "[Korvanta][ODBC][Driver]Undefined errorcode (200).\nPlease install a newer client."},
    {"PendingUndefinedOdbc3", nullptr, 200, 3, "HY000",
     "[Korvanta][ODBC][Driver]Undefined errorcode (200).\nPlease install a newer client."},
};

class SqlStateDiagFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(SqlStateDiagFormat, StateAndMessage) {
    const FormatCase& c = GetParam();
    const Out o = Format(c.text, c.pending, 1234, c.version);
    EXPECT_EQ(o.rc, SQL_SUCCESS);
    EXPECT_EQ(Str(o.state), c.state);
    EXPECT_EQ(Str(o.msg), c.msg);
    EXPECT_EQ(o.len, static_cast<SQLSMALLINT>(strlen(c.msg)));
    // The native code is passed through only when text is given; messages from a pending code
    // report 0.
    EXPECT_EQ(o.native, c.text != nullptr ? 1234 : 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, SqlStateDiagFormat, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(SqlStateDiagFormatNoData, NothingPendingAnswersNoData) {
    // No text and no pending code: SQL_NO_DATA, state "00000", an empty message and native 0, even
    // though 77 was passed.
    const Out o = Format(nullptr, 0, 77, 3);
    EXPECT_EQ(o.rc, SQL_NO_DATA);
    EXPECT_EQ(Str(o.state), "00000");
    EXPECT_EQ(o.native, 0);
    EXPECT_EQ(o.len, 0);
    EXPECT_EQ(Str(o.msg), "");
}

TEST(SqlStateDiagFormatNoData, NegativeBufferLengthIsRefused) {
    // A negative buffer length returns SQL_ERROR without touching the message or state buffers;
    // the length output is still set to 0.
    const Out o = Format("text", 0, 0, 3, -1);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.msg[0], '#');
    EXPECT_EQ(o.state[0], '#');
    EXPECT_EQ(o.len, 0);
}

TEST(SqlStateDiagFormatNoData, AllOutputsMayBeNull) {
    // With every output null, the return codes follow the buffer length: zero room for text gives
    // SQL_SUCCESS_WITH_INFO. A pending message fitting in 100 bytes gives SQL_SUCCESS, and nothing
    // pending gives SQL_NO_DATA.
    EXPECT_EQ(DiagFormatMessage("t", 0, 0, 3, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(DiagFormatMessage(nullptr, 15, 0, 3, nullptr, nullptr, nullptr, 100, nullptr), SQL_SUCCESS);
    EXPECT_EQ(DiagFormatMessage(nullptr, 0, 0, 3, nullptr, nullptr, nullptr, 100, nullptr), SQL_NO_DATA);
}

// Buffers around the message length L: the NUL needs a byte of its own.
const char kTruncText[] = "[JDBC Server]Division by zero[SQLSTATE:22012]";
// The formatted form of kTruncText: the prefix plus the message without its marker. Its length is
// the L of the cases below.
const std::string kTruncMsg = "[Korvanta][ODBC][JDBC Server]Division by zero";

struct TruncCase {
    const char* name;
    int delta;         // buffer length = L + delta, or 0 / 1 when absolute
    bool absolute;
    SQLRETURN rc;
    size_t copied;     // characters expected before the NUL; SIZE_MAX: nothing written
};

// Size 0 writes nothing and size 1 writes only the NUL. Size L copies L - 1 characters and the NUL
// and reports truncation. Size L + 1 fits with SQL_SUCCESS, and in every case len reports the full
// L.
const TruncCase kTruncs[] = {
    {"ZeroLengthWritesNothing", 0, true, SQL_SUCCESS_WITH_INFO, SIZE_MAX},
    {"OneByteGetsOnlyNul", 1, true, SQL_SUCCESS_WITH_INFO, 0},
    {"ExactLengthLeavesNoRoomForNul", 0, false, SQL_SUCCESS_WITH_INFO, kTruncMsg.size() - 1},
    {"LengthPlusOneFits", 1, false, SQL_SUCCESS, kTruncMsg.size()},
    {"LargerFits", 50, false, SQL_SUCCESS, kTruncMsg.size()},
};

class SqlStateDiagTruncation : public testing::TestWithParam<TruncCase> {};

TEST_P(SqlStateDiagTruncation, CutsWithinBuffer) {
    const TruncCase& c = GetParam();
    // Absolute rows use delta as the buffer length itself; the others add it to L.
    const SQLINTEGER bufLen = c.absolute ? c.delta : static_cast<SQLINTEGER>(kTruncMsg.size()) + c.delta;
    const Out o = Format(kTruncText, 0, 0, 3, bufLen);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.len, static_cast<SQLSMALLINT>(kTruncMsg.size()));
    EXPECT_EQ(Str(o.state), "22012");
    if (c.copied == SIZE_MAX) {
        EXPECT_EQ(o.msg[0], '#');
    } else {
        EXPECT_EQ(Str(o.msg), kTruncMsg.substr(0, c.copied));
    }
    // The byte just past the stated buffer must still hold '#', proving no write beyond it.
    EXPECT_EQ(o.msg[bufLen], '#') << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Buffers, SqlStateDiagTruncation, testing::ValuesIn(kTruncs),
                         [](const testing::TestParamInfo<TruncCase>& i) { return std::string(i.param.name); });

TEST(SqlStateDiagTruncationMore, FortyCharactersIntoTen) {
    // 16 characters of prefix + 24 of text = 40.
    const Out t = Format("0123456789abcdefghijklmn", 0, 0, 2, 10);
    EXPECT_EQ(t.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Str(t.msg), "[Korvanta");
    EXPECT_EQ(t.len, 40);
    EXPECT_EQ(t.msg[10], '#');
}

TEST(SqlStateDiagTruncationMore, TableMessageCut) {
    // 27 bytes hold 26 characters, so the message stops after "Ge".
    const Out o = Format(nullptr, 15, 0, 2, 27);  // "[Korvanta][ODBC][Driver]General error" is 37
    EXPECT_EQ(o.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Str(o.msg), "[Korvanta][ODBC][Driver]Ge");
    EXPECT_EQ(o.len, 37);
    EXPECT_EQ(Str(o.state), "S1000");
}

TEST(SqlStateDiagTruncationMore, CutNeverSplitsUtf8Character) {
    // "[Korvanta][ODBC]" (16) + "ab" + U+00E9 (2 bytes) + "c" = 21 bytes. A
    // 20-byte buffer has room for 19, which would end inside the character.
    const Out o = Format("ab\xC3\xA9" "c", 0, 0, 3, 21);
    EXPECT_EQ(o.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Str(o.msg), "[Korvanta][ODBC]ab\xC3\xA9");
    const Out p = Format("ab\xC3\xA9" "c", 0, 0, 3, 20);
    EXPECT_EQ(p.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Str(p.msg), "[Korvanta][ODBC]ab");
    EXPECT_EQ(p.len, 21);
}

TEST(SqlStateDiagTruncationMore, LengthAboveSixteenBitsIsHeldNotWrapped) {
    std::string big(70000, 'x');
    // len is held at 32767, the largest SQLSMALLINT, instead of wrapping; the 100-byte buffer
    // receives 99 bytes.
    const Out o = Format(big.c_str(), 0, 0, 3, 100);
    EXPECT_EQ(o.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(o.len, 32767);
    EXPECT_EQ(Str(o.msg).size(), 99u);
}

TEST(SqlStateDiagTruncationMore, WideCallerBufferAbove16Bits) {
    // SQLErrorW passes four bytes per character: more than a 16-bit length.
    std::string big(40000, 'y');
    std::string buf(200000, '#');
    SQLSMALLINT len = 0;
    // bufLen is a SQLINTEGER, so the whole 40016-byte message, 16 bytes of prefix plus 40000, is
    // copied with SQL_SUCCESS while len still stops at 32767.
    const SQLRETURN rc = DiagFormatMessage(big.c_str(), 0, 0, 3, nullptr, nullptr,
                                           reinterpret_cast<SQLCHAR*>(buf.data()), 160000, &len);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(strlen(buf.c_str()), 40016u);
    EXPECT_EQ(len, 32767);
}

// ---------------------------------------------------------------------------
// Lists

class SqlStateDiagList : public testing::Test {
protected:
    // Frees whatever a test left in the list; head starts null for every test.
    void TearDown() override { DiagListFree(&head); }
    DiagNode* head = nullptr;
};

TEST_F(SqlStateDiagList, AppendsAtTailAndReadsByNumber) {
    ASSERT_TRUE(DiagListAppend(&head, "one", 1));
    ASSERT_TRUE(DiagListAppend(&head, "two", 2));
    ASSERT_TRUE(DiagListAppend(&head, "three", 3));
    EXPECT_EQ(DiagListCount(head), 3);
    int32_t native = -1;
    // DiagListNth counts from 1, and 0 or a negative index gives the first entry.
    EXPECT_STREQ(DiagListNth(head, &native, 0), "one");
    EXPECT_EQ(native, 1);
    EXPECT_STREQ(DiagListNth(head, &native, -5), "one");
    EXPECT_STREQ(DiagListNth(head, &native, 2), "two");
    EXPECT_EQ(native, 2);
    EXPECT_STREQ(DiagListNth(head, &native, 3), "three");
    // Past the end it returns null and sets native to 0.
    EXPECT_EQ(DiagListNth(head, &native, 4), nullptr);
    EXPECT_EQ(native, 0);
    EXPECT_STREQ(DiagListNth(head, nullptr, 2), "two");  // reading does not remove
}

TEST_F(SqlStateDiagList, AMessageKeepsTheRowItIsAbout) {
    ASSERT_TRUE(DiagListAppend(&head, "any row", 1));
    // DiagListAppendRow stores a row number with the text; plain DiagListAppend and positions past
    // the end give DIAG_ROW_UNKNOWN.
    ASSERT_TRUE(DiagListAppendRow(&head, "row three", 2, 3));
    EXPECT_EQ(DiagListNthRow(head, 1), DIAG_ROW_UNKNOWN);
    EXPECT_EQ(DiagListNthRow(head, 2), 3);
    EXPECT_EQ(DiagListNthRow(head, 3), DIAG_ROW_UNKNOWN);
    EXPECT_STREQ(DiagListNth(head, nullptr, 2), "row three");
}

TEST_F(SqlStateDiagList, AppendCopiesTheText) {
    char text[] = "original";
    ASSERT_TRUE(DiagListAppend(&head, text, 0));
    // The list keeps its own copy, so changing the caller's buffer afterwards leaves the stored
    // text as it was.
    text[0] = 'X';
    EXPECT_STREQ(DiagListNth(head, nullptr, 1), "original");
}

TEST_F(SqlStateDiagList, PopTakesFromTheHead) {
    DiagListAppend(&head, "first", 10);
    DiagListAppend(&head, "second", 20);
    int32_t native = 0;
    // DiagListPop removes the head entry and hands its text to the caller, who must free() it. An
    // empty list returns null and sets native to 0.
    char* t = DiagListPop(&head, &native);
    EXPECT_STREQ(t, "first");
    EXPECT_EQ(native, 10);
    free(t);
    t = DiagListPop(&head, &native);
    EXPECT_STREQ(t, "second");
    EXPECT_EQ(native, 20);
    free(t);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(DiagListPop(&head, &native), nullptr);
    EXPECT_EQ(native, 0);
}

TEST_F(SqlStateDiagList, NullTextIsNotAppended) {
    // A null text is refused with false and leaves the list empty.
    EXPECT_FALSE(DiagListAppend(&head, nullptr, 5));
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(DiagListCount(head), 0);
}

TEST_F(SqlStateDiagList, FreeEmptiesTheList) {
    DiagListAppend(&head, "a", 0);
    DiagListAppend(&head, "b", 0);
    // Freeing sets head to null, so the list can be freed again; a null pointer to the head is
    // also accepted.
    DiagListFree(&head);
    EXPECT_EQ(head, nullptr);
    DiagListFree(&head);  // twice is harmless
    DiagListFree(nullptr);
}

TEST_F(SqlStateDiagList, PoppedTextFeedsTheFormatter) {
    DiagListAppend(&head, "[JDBC Server]Table T not found[SQLSTATE:42S02]", 942);
    int32_t native = 0;
    char* t = DiagListPop(&head, &native);
    // The pending code 10 is passed but not used, because the popped text carries its own marker;
    // the native code comes from the list entry.
    const Out o = Format(t, 10, native, 3);
    free(t);
    EXPECT_EQ(o.rc, SQL_SUCCESS);
    EXPECT_EQ(Str(o.state), "42S02");
    EXPECT_EQ(o.native, 942);
    EXPECT_EQ(Str(o.msg), "[Korvanta][ODBC][JDBC Server]Table T not found");
}

}  // namespace
