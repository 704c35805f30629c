/*
 * Unit tests for the conversions between SQL text and C values: bounded integers, decimal and
 * money text, exact numerics held in SQL_NUMERIC_STRUCT, GUIDs, date and time escape clauses, and
 * formatting values back to text. Most converters report through a return code (0 success, 1
 * success with a dropped fraction, -1 refusal) and a StatusCode out-parameter that receives a
 * SQLSTATE constant. Narrow and wide (SQLWCHAR) entry points are checked to agree by widening
 * ASCII text unit by unit. The tests share no state except the process locale, which
 * LocaleIndependent changes and sets back to "C".
 */
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "util/sqlstate.h"
#include "util/value_text.h"

namespace {

// Reinterprets char16_t text as SQLWCHAR so u"" literals can be passed to the wide entry points;
// this assumes both are 16-bit units of the same layout.
const SQLWCHAR* W(const char16_t* s) {
    return reinterpret_cast<const SQLWCHAR*>(s);
}
// Counts char16_t units up to the terminator; callers double it where the callee takes a byte
// length, as WEscapeToDateTime does.
size_t WLen(const char16_t* s) {
    return std::char_traits<char16_t>::length(s);
}

// Rebuilds the low 64 bits of the little-endian magnitude, walking from val[7] down to val[0];
// with val[0]=0x39 and val[1]=0x30 this gives 0x3039 = 12345. Bytes 8 to 15 are ignored, so only
// magnitudes below 2^64 can be compared this way.
uint64_t NumVal(const SQL_NUMERIC_STRUCT& n) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | n.val[i];
    return v;
}

// ---------------------------------------------------------------------------
// Integer text

struct IntCase {
    // Becomes the instance's test name through the generator lambda on INSTANTIATE_TEST_SUITE_P,
    // so each name must be unique and a valid identifier.
    const char* name;
    const char* text;
    // lo and hi are inclusive bounds: Int32MinAccepted passes with the text equal to lo, and one
    // beyond either end is refused.
    int64_t lo;
    int64_t hi;
    // Expected return, 0 or -1; code is the expected StatusCode, and value is compared only when
    // rc is 0.
    int rc;
    StatusCode code;
    int64_t value;
};

// Integers accept surrounding blanks and a leading '+', but a fraction, an exponent or an inner
// blank is a format error (22005), not a range error. Digits beyond 64 bits are reported as out of
// range instead of wrapping. "-0" fits the unsigned range [0, 255] while "-1" does not, so the
// range test is on the value, not on the minus sign.
const IntCase kIntCases[] = {
    {"PlainDigits", "42", INT32_MIN, INT32_MAX, 0, 0, 42},
    {"BlanksAndPlus", "  +42 \t", INT32_MIN, INT32_MAX, 0, 0, 42},
    {"Int32MinAccepted", "-2147483648", INT32_MIN, INT32_MAX, 0, 0, INT32_MIN},
    {"Int32MaxPlusOneRefused", "2147483648", INT32_MIN, INT32_MAX, -1, SC_22003_OUT_OF_RANGE, 0},
    {"Int32MinMinusOneRefused", "-2147483649", INT32_MIN, INT32_MAX, -1, SC_22003_OUT_OF_RANGE, 0},
    {"ManyDigitsOverflow", "99999999999999999999999999", INT32_MIN, INT32_MAX, -1, SC_22003_OUT_OF_RANGE, 0},
    {"FractionIsNotInteger", "12.5", INT32_MIN, INT32_MAX, -1, SC_22005_ASSIGNMENT, 0},
    {"ExponentIsNotInteger", "1e3", INT32_MIN, INT32_MAX, -1, SC_22005_ASSIGNMENT, 0},
    {"InnerBlank", "12 3", INT32_MIN, INT32_MAX, -1, SC_22005_ASSIGNMENT, 0},
    {"Empty", "", INT32_MIN, INT32_MAX, -1, SC_22005_ASSIGNMENT, 0},
    {"LoneMinus", "-", INT32_MIN, INT32_MAX, -1, SC_22005_ASSIGNMENT, 0},
    {"NegativeIntoUnsigned", "-1", 0, UINT32_MAX, -1, SC_22003_OUT_OF_RANGE, 0},
    {"MinusZeroIntoUnsigned", "-0", 0, 255, 0, 0, 0},
    {"Int64Min", "-9223372036854775808", INT64_MIN, INT64_MAX, 0, 0, INT64_MIN},
    {"Int64MaxPlusOne", "9223372036854775808", INT64_MIN, INT64_MAX, -1, SC_22003_OUT_OF_RANGE, 0},
};

class IntText : public testing::TestWithParam<IntCase> {};

TEST_P(IntText, NarrowAndWideAgree) {
    const IntCase& c = GetParam();
    // Seeded with a value no case expects, so output that is never written cannot match by chance.
    int64_t v = -777;
    StatusCode code = 0;
    EXPECT_EQ(CharToNumber(c.text, std::strlen(c.text), c.lo, c.hi, &v, &code), c.rc);
    EXPECT_EQ(code, c.code);
    if (c.rc == 0) {
        EXPECT_EQ(v, c.value);
    }

    // Widening each char to one char16_t is exact only because every case text is ASCII; the wide
    // call must give the same return, code and value.
    std::u16string w(c.text, c.text + std::strlen(c.text));
    int64_t wv = -777;
    StatusCode wcode = 0;
    // The wide length here is in char16_t units, not bytes.
    EXPECT_EQ(WCharToNumber(W(w.c_str()), w.size(), c.lo, c.hi, &wv, &wcode), c.rc);
    EXPECT_EQ(wcode, c.code);
    if (c.rc == 0) {
        EXPECT_EQ(wv, c.value);
    }
}

// Names each instance after its case, e.g. ValueText/IntText.NarrowAndWideAgree/Int64Min.
INSTANTIATE_TEST_SUITE_P(ValueText, IntText, testing::ValuesIn(kIntCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The 64-bit form writes a uint64_t; with a signed range the bits carry a signed value, read back
// with a cast as for "-5" below.
TEST(ValueText, Number64TakesTheUnsignedRange) {
    uint64_t v = 0;
    StatusCode code = 0;
    // Twenty nines-and-fives reach UINT64_MAX exactly; the next value, ending in 6, must overflow
    // to 22003.
    EXPECT_EQ(CharToNumber64("18446744073709551615", 20, 0, UINT64_MAX, &v, &code), 0);
    EXPECT_EQ(v, UINT64_MAX);
    EXPECT_EQ(CharToNumber64("18446744073709551616", 20, 0, UINT64_MAX, &v, &code), -1);
    EXPECT_EQ(code, SC_22003_OUT_OF_RANGE);
    EXPECT_EQ(CharToNumber64("-5", 2, INT64_MIN, INT64_MAX, &v, &code), 0);
    EXPECT_EQ(static_cast<int64_t>(v), -5);
    // A digit that is not ASCII (fullwidth 1) is no digit.
    EXPECT_EQ(WCharToNumber64(W(u"\xFF11"), 1, 0, 9, &v, &code), -1);
    EXPECT_EQ(code, SC_22005_ASSIGNMENT);
}

// ---------------------------------------------------------------------------
// Decimal text

// Money amounts in the forms data sources print them: the sign before or
// after the currency or the number, parentheses, group separators of either
// convention, currencies before or after; anything else is no amount.
TEST(ValueText, MoneyText) {
    const struct {
        const char* text;
        const char* plain;   // nullptr: not an amount
    } cases[] = {
        {"$0.00", "0.00"},
        {"-$0.01", "-0.01"},
        {"$999.99", "999.99"},
        {"-$1,000.00", "-1000.00"},
        {"-$1,234.56", "-1234.56"},
        {"($1,234.56)", "-1234.56"},
        {"$-1,234.56", "-1234.56"},
        {"$1,234.56-", "-1234.56"},
        {"$1,234,567.89", "1234567.89"},
        {"-$92,233,720,368,547,758.08", "-92233720368547758.08"},
        {"1.234,56 \xE2\x82\xAC", "1234.56"},
        {"-1.234,56 \xE2\x82\xAC", "-1234.56"},
        {"1.234,56 \xE2\x82\xAC-", "-1234.56"},
        {"1.234,56 -\xE2\x82\xAC", "-1234.56"},
        {"(1.234,56 EUR)", "-1234.56"},
        {"-1\xC2\xA0" "234,56 kr", "-1234.56"},   // no-break space groups, comma marks
        {"EUR -12,5", "-12.5"},
        {"Fr. -1'234.50", "-1234.50"},
        {"\xC2\xA5-1,234", "-1234"},
        {"  -$1,234.56  ", "-1234.56"},
        {"--$1", nullptr},
        {"$1,234.56.7", nullptr},
        {"$1 $2", nullptr},
        {"(-$1)", nullptr},
        {"($1", nullptr},
        {"$", nullptr},
        {"", nullptr},
        {"12 34", nullptr},
        {"1e5$", nullptr},
    };
    // Each text is passed with its byte length, so a multibyte currency sign or a no-break space
    // counts as several bytes. A plain string is compared only when one is expected and the call
    // succeeded, so a wrong verdict is reported once.
    for (const auto& c : cases) {
        std::string plain;
        const bool ok = MoneyTextToPlain(c.text, std::strlen(c.text), &plain);
        EXPECT_EQ(c.plain != nullptr, ok) << c.text;
        if (c.plain && ok) {
            EXPECT_EQ(c.plain, plain) << c.text;
        }
    }
}

// CharToDecimal accepts a currency prefix and group commas, yet refuses a trailing blank after
// money text while leading blanks before a plain number pass. "1,5" reads as 15, so here a lone
// comma groups digits. Overflow (1e400) is 22003; underflow (1e-400) quietly gives 0.
TEST(ValueText, DecimalText) {
    struct {
        const char* text;
        int rc;
        StatusCode code;
        double value;
    } const cases[] = {
        {"$1,234.50", 0, 0, 1234.5},
        {"$1,234.50 ", -1, SC_22005_ASSIGNMENT, 0},
        {"  -2.5e3", 0, 0, -2500},
        {"+7", 0, 0, 7},
        {"+-7", -1, SC_22005_ASSIGNMENT, 0},
        {"+ 7", -1, SC_22005_ASSIGNMENT, 0},
        {"+,-7", -1, SC_22005_ASSIGNMENT, 0},
        {"$-3.25", 0, 0, -3.25},
        {"$", -1, SC_22005_ASSIGNMENT, 0},
        {"1,5", 0, 0, 15},
        {"abc", -1, SC_22005_ASSIGNMENT, 0},
        {"", -1, SC_22005_ASSIGNMENT, 0},
        {"1e400", -1, SC_22003_OUT_OF_RANGE, 0},
        {"1e-400", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1 so that a zero result must really be written.
        double d = -1;
        StatusCode code = 0;
        EXPECT_EQ(CharToDecimal(c.text, std::strlen(c.text), &d, &code), c.rc) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(d, c.value) << c.text;
        }
    }
    // A run of 513 digits is refused as out of range rather than read.
    const std::string longText(513, '1');
    double d;
    StatusCode code = 0;
    EXPECT_EQ(CharToDecimal(longText.data(), longText.size(), &d, &code), -1);
    EXPECT_EQ(code, SC_22003_OUT_OF_RANGE);
    // The wide form takes its length in units, 9 here, and reads the same money text.
    EXPECT_EQ(WCharToDecimal(W(u"$2,000.25"), 9, &d, &code), 0);
    EXPECT_EQ(d, 2000.25);
}

// Plain decimal text, as exact numerics print, reads as the correctly rounded
// double, bit for bit, whatever its digits, point, sign and zeroes: around
// the 15 digits read without from_chars, and past them.
TEST(ValueText, PlainDecimalTextReadsAsTheNearestDouble) {
    // Fixed texts cover signed zero, a point at either end, leading zeros, 15 and 16 digits and
    // malformed forms. "1e5" parses under std::chars_format::general, so CharToDecimal must accept
    // it too.
    std::vector<std::string> texts = {"0", "-0", "-0.000", "0.1", "0.3", "-0.7", "5.", "5.0", ".5", "-.5", "00012",
                                      "999999999999999", "9999999999999999", "0.000000000000001",
                                      "1234567890.12345", "123456789012345.6", "-1.000000000000005", "1.5.5", "-",
                                      "--1", "1-", "1e5"};
    // Xorshift with shifts 13, 7 and 17 from a fixed seed, so every run tests the same 20000
    // texts.
    uint64_t state = 88172645463325252u;  // xorshift: the same texts each run
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int k = 0; k < 20000; ++k) {
        // From 1 to 17 digits, a minus on about one text in three, and a point placed before digit
        // `point` only when it is above 0; e.g. digits=3, point=1 gives "d.dd", while point=0
        // gives an integer.
        const int digits = 1 + static_cast<int>(next() % 17);
        std::string t = next() % 3 == 0 ? "-" : "";
        const int point = static_cast<int>(next() % static_cast<uint64_t>(digits));
        for (int i = 0; i < digits; ++i) {
            if (i == point && i > 0) t += '.';
            t += static_cast<char>('0' + next() % 10);
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        double want = 0, got = 0;
        // std::from_chars is the reference: a text is valid only if it parses without error and is
        // consumed to its end.
        const auto r = std::from_chars(t.data(), t.data() + t.size(), want, std::chars_format::general);
        const bool valid = r.ec == std::errc() && r.ptr == t.data() + t.size();
        StatusCode code = 0;
        // ASSERT stops at the first text whose validity disagrees, before a bad value is compared.
        ASSERT_EQ(valid ? 0 : -1, CharToDecimal(t.data(), t.size(), &got, &code)) << t;
        if (valid) {
            // Compares bit patterns, so the correctly rounded double is required and "-0" must
            // keep its sign bit.
            EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want)) << t << ": " << want << " read as " << got;
        }
    }
}

// ---------------------------------------------------------------------------
// Exact numerics

struct NumericCase {
    // scale is the count of digits after the point and precision the total digit count. val is the
    // expected unscaled magnitude, and sign is 1 for positive and 0 for negative, as
    // NegativePadded shows.
    const char* name;
    const char* text;
    int scale;
    int precision;
    int rc;
    StatusCode code;
    uint64_t val;
    int sign;
};

// "123.456" at scale 2 keeps 12345, returns 1 and sets 01S07, while "1.50" at scale 1 drops only a
// zero and returns 0. "-7" at scale 3 is padded to 7000. Integer digits above precision minus
// scale are refused. The exponent applies before scaling, so "15e-1" at scale 1 gives 15, and a
// scale above the precision is refused.
const NumericCase kNumericCases[] = {
    {"FractionDropped", "123.456", 2, 10, 1, SC_01S07_FRACTIONAL_TRUNCATION, 12345, 1},
    {"NegativePadded", "-7", 3, 5, 0, 0, 7000, 0},
    {"IntegerDigitsBeyondPrecision", "12345.6", 0, 4, -1, SC_22003_OUT_OF_RANGE, 0, 1},
    {"ZeroFractionDroppedSilently", "1.50", 1, 5, 0, 0, 15, 1},
    {"LeadingZerosNotCounted", "000123", 0, 3, 0, 0, 123, 1},
    {"ExponentRead", "1.5E2", 0, 3, 0, 0, 150, 1},
    {"NegativeExponent", "15e-1", 1, 3, 0, 0, 15, 1},
    {"BelowOneAtScaleZero", "0.5", 0, 5, 1, SC_01S07_FRACTIONAL_TRUNCATION, 0, 1},
    {"NotANumber", "12a", 0, 10, -1, SC_22005_ASSIGNMENT, 0, 1},
    {"Blanks", "  42  ", 0, 10, 0, 0, 42, 1},
    {"ScaleOutOfRange", "1", 39, 38, -1, SC_22003_OUT_OF_RANGE, 0, 1},
    {"NineteenDigitsBeyondInt64", "12345678901234567890", 0, 20, 0, 0, 12345678901234567890ull, 1},
};

class NumericText : public testing::TestWithParam<NumericCase> {};

TEST_P(NumericText, Converts) {
    const NumericCase& c = GetParam();
    SQL_NUMERIC_STRUCT n{};
    StatusCode code = 0;
    EXPECT_EQ(CharToNumeric(c.text, std::strlen(c.text), &n, c.scale, c.precision, &code), c.rc);
    EXPECT_EQ(code, c.code);
    // Checked whenever a value was stored, truncation included; the struct must also carry the
    // requested scale and precision.
    if (c.rc >= 0) {
        EXPECT_EQ(NumVal(n), c.val);
        EXPECT_EQ(n.sign, c.sign);
        EXPECT_EQ(n.scale, c.scale);
        EXPECT_EQ(n.precision, c.precision);
    }
}

INSTANTIATE_TEST_SUITE_P(ValueText, NumericText, testing::ValuesIn(kNumericCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ValueText, NumericHolds38Digits) {
    const char* t = "99999999999999999999999999999999999999";  // 38 nines
    SQL_NUMERIC_STRUCT n{};
    StatusCode code = 0;
    // 38 nines fit precision 38; NumericToDouble takes the target's byte size and gives about
    // 1e38.
    ASSERT_EQ(CharToNumeric(t, 38, &n, 0, 38, &code), 0);
    double d = 0;
    NumericToDouble(&d, sizeof d, &n);
    EXPECT_DOUBLE_EQ(d, 1e38);
    // 39 digits exceed every precision.
    EXPECT_EQ(CharToNumeric("999999999999999999999999999999999999999", 39, &n, 0, 38, &code), -1);
    EXPECT_EQ(code, SC_22003_OUT_OF_RANGE);
    // Six units of wide text; 12.34 at scale 2 is 1234, and sign 0 marks it negative.
    EXPECT_EQ(WCharToNumeric(W(u"-12.34"), 6, &n, 2, 4, &code), 0);
    EXPECT_EQ(NumVal(n), 1234u);
    EXPECT_EQ(n.sign, 0);
}

TEST(ValueText, DoubleToNumeric) {
    SQL_NUMERIC_STRUCT n{};
    StatusCode code = 0;
    // Arguments are value, scale, precision; the half is cut to 0, not rounded, and reported as
    // truncation.
    EXPECT_EQ(DoubleToNumeric(0.5, 0, 15, &n, &code), 1);  // the half is a dropped fraction
    EXPECT_EQ(NumVal(n), 0u);
    EXPECT_EQ(code, SC_01S07_FRACTIONAL_TRUNCATION);
    code = 0;
    // 1e20 has 21 integer digits, more than precision 18 allows.
    EXPECT_EQ(DoubleToNumeric(1e20, 0, 18, &n, &code), -1);
    EXPECT_EQ(code, SC_22003_OUT_OF_RANGE);
    code = 0;
    // 123456.7 loses its last digit to truncation, giving 123456 rather than 123457.
    EXPECT_EQ(DoubleToNumeric(1234.567, 2, 10, &n, &code), 1);
    EXPECT_EQ(NumVal(n), 123456u);
    // Decimal digits as written, not the binary approximation (1.15 x 100
    // is 114.99999999999999 in double arithmetic).
    code = 0;
    EXPECT_EQ(DoubleToNumeric(1.15, 2, 10, &n, &code), 0);
    EXPECT_EQ(NumVal(n), 115u);
    // code is not reset here; only the returns and the sign byte are checked, 0 meaning negative.
    EXPECT_EQ(DoubleToNumeric(-3.0, 0, 5, &n, &code), 0);
    EXPECT_EQ(n.sign, 0);
    // NaN and infinity are both refused; only the code left by the second call is checked.
    EXPECT_EQ(DoubleToNumeric(NAN, 0, 5, &n, &code), -1);
    EXPECT_EQ(DoubleToNumeric(INFINITY, 0, 5, &n, &code), -1);
    EXPECT_EQ(code, SC_22003_OUT_OF_RANGE);
}

TEST(ValueText, NumericToDoubleAndBytes) {
    SQL_NUMERIC_STRUCT n{};
    // A magnitude set by hand in little-endian order, 0x3039 = 12345, at scale 2 with sign 0, must
    // read as -123.45.
    n.precision = 10;
    n.scale = 2;
    n.sign = 0;
    n.val[0] = 0x39;
    n.val[1] = 0x30;  // 12345
    double d = 0;
    NumericToDouble(&d, sizeof d, &n);
    EXPECT_EQ(d, -123.45);
    float f = 0;
    NumericToDouble(&f, 3, &n);  // only the given bytes are written
    uint8_t bytes[16];
    // DoubleToBytes stores an integral double as a little-endian magnitude: 3 * 2^32 + 5 puts 5 in
    // byte 0 and 3 in byte 4, with byte 5 zero.
    ASSERT_TRUE(DoubleToBytes(4294967296.0 * 3 + 5, bytes));
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(bytes[5], 0);
    // Negative values are refused, and 1e39 is above 2^128, the most that 16 bytes hold.
    EXPECT_FALSE(DoubleToBytes(-1.0, bytes));
    EXPECT_FALSE(DoubleToBytes(1e39, bytes));
}

TEST(ValueText, NumericTextPrecision) {
    // Neither the sign nor the point is counted as a digit; an empty text still reports a
    // precision of 1.
    EXPECT_EQ(NumericTextPrecision("123.456", 7), 6);
    EXPECT_EQ(NumericTextPrecision("-0.5", 4), 2);
    EXPECT_EQ(NumericTextPrecision("1.5E2", 5), 3);   // the value's 3 integer digits
    EXPECT_EQ(NumericTextPrecision("1.25e-3", 7), 3);
    EXPECT_EQ(NumericTextPrecision("", 0), 1);
}

// ---------------------------------------------------------------------------
// GUIDs

TEST(ValueText, GuidText) {
    // Hex digits of either case are read; Data4 takes the bytes of the last two groups in order,
    // so Data4[0] is 0x01 and Data4[7] is 0xEF.
    const char* t = "01234567-89ab-CDEF-0123-456789ABCDEF";
    SQLGUID g{};
    StatusCode code = 0;
    ASSERT_EQ(CharToGuid(t, 36, &g, &code), 0);
    EXPECT_EQ(g.Data1, 0x01234567u);
    EXPECT_EQ(g.Data2, 0x89ABu);
    EXPECT_EQ(g.Data3, 0xCDEFu);
    EXPECT_EQ(g.Data4[0], 0x01);
    EXPECT_EQ(g.Data4[7], 0xEF);
    char out[GUID_TEXT_LEN];
    // GuidToChar returns 36 and writes uppercase hex with no terminator asserted, so the text is
    // read with an explicit length.
    EXPECT_EQ(GuidToChar(out, &g), 36u);
    EXPECT_EQ(std::string(out, 36), "01234567-89AB-CDEF-0123-456789ABCDEF");

    std::string colon = t;
    // Offset 8 holds the first hyphen; any other separator is a format error.
    colon[8] = ':';
    EXPECT_EQ(CharToGuid(colon.data(), 36, &g, &code), -1);
    EXPECT_EQ(code, SC_22005_ASSIGNMENT);
    // A length other than 36 fails with 22026 before the characters are examined.
    EXPECT_EQ(CharToGuid(t, 35, &g, &code), -1);
    EXPECT_EQ(code, SC_22026_LENGTH_MISMATCH);
    std::string notHex = t;
    notHex[0] = 'g';
    // Reset so the 22005 from the non-hex digit is known to be freshly set.
    code = 0;
    EXPECT_EQ(CharToGuid(notHex.data(), 36, &g, &code), -1);
    EXPECT_EQ(code, SC_22005_ASSIGNMENT);
}

// ---------------------------------------------------------------------------
// Date and time escapes

TEST(ValueText, TimestampEscapeScalesTheFraction) {
    const char* t = "{ts '2001-02-03 04:05:06.5'}";
    SQL_TIMESTAMP_STRUCT ts{};
    // The return is the bytes written, the size of the timestamp struct; the fraction ".5" is
    // scaled to 500000000 nanoseconds.
    EXPECT_EQ(EscapeToDateTime(&ts, sizeof ts, t, std::strlen(t), nullptr, SQL_TYPE_TIMESTAMP), 16u);
    EXPECT_EQ(ts.year, 2001);
    EXPECT_EQ(ts.month, 2);
    EXPECT_EQ(ts.day, 3);
    EXPECT_EQ(ts.hour, 4);
    EXPECT_EQ(ts.minute, 5);
    EXPECT_EQ(ts.second, 6);
    EXPECT_EQ(ts.fraction, 500000000u);
}

TEST(ValueText, DateEscapeSetsTheColumnKind) {
    const char* t = "{d '2001/2/3'}";
    SQL_DATE_STRUCT d{};
    // With target type 0 the kind comes from the escape: the call rewrites col to VK_DATE with
    // width 6, the date struct's size. Slashes and an unpadded month are accepted.
    ColBuf col{VK_CHAR_NTS, 15, nullptr, nullptr};
    EXPECT_EQ(EscapeToDateTime(&d, sizeof d, t, std::strlen(t), &col, 0), 6u);
    EXPECT_EQ(d.year, 2001);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 3);
    EXPECT_EQ(col.kind, static_cast<uint32_t>(VK_DATE));
    EXPECT_EQ(col.width, 6);
}

TEST(ValueText, EscapesLeftUnchanged) {
    char out[64];
    const char* t = "{t '10:11:12'}";
    // A VARCHAR target keeps the text.
    std::memset(out, 0, sizeof out);
    // A character target keeps the escape text unchanged, and the return is the text length.
    EXPECT_EQ(EscapeToDateTime(out, sizeof out, t, std::strlen(t), nullptr, SQL_VARCHAR), std::strlen(t));
    EXPECT_STREQ(out, t);
    // Not an escape.
    const char* x = "{fn now()}";
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(EscapeToDateTime(out, sizeof out, x, std::strlen(x), nullptr, 0), std::strlen(x));
    EXPECT_STREQ(out, x);
    // A timestamp needs 16 bytes: with 8 the value is copied, bounded.
    const char* ts = "{ts '2001-02-03 04:05:06'}";
    char small[8];
    // Too small for a timestamp struct, the buffer gets the first 8 bytes of the text and the
    // return is 8.
    EXPECT_EQ(EscapeToDateTime(small, sizeof small, ts, std::strlen(ts), nullptr, SQL_TIMESTAMP), 8u);
    EXPECT_EQ(std::memcmp(small, ts, 8), 0);
    // A time escape for a time target.
    SQL_TIME_STRUCT tm{};
    EXPECT_EQ(EscapeToDateTime(&tm, sizeof tm, t, std::strlen(t), nullptr, SQL_TYPE_TIME), 6u);
    EXPECT_EQ(tm.hour, 10);
    EXPECT_EQ(tm.second, 12);
}

TEST(ValueText, WideEscape) {
    const char16_t* t = u"{ts '1999-12-31 23:59:58'}";
    SQL_TIMESTAMP_STRUCT ts{};
    ColBuf col{VK_WCHAR_NTS, 60, nullptr, nullptr};
    // Wide length is given in bytes, units times 2; a timestamp without a fraction stores 0 and
    // col becomes VK_TIMESTAMP.
    EXPECT_EQ(WEscapeToDateTime(&ts, sizeof ts, W(t), WLen(t) * 2, &col, 0), 16u);
    EXPECT_EQ(ts.year, 1999);
    EXPECT_EQ(ts.second, 58);
    EXPECT_EQ(ts.fraction, 0u);
    EXPECT_EQ(col.kind, static_cast<uint32_t>(VK_TIMESTAMP));
    // Left as it is: still UTF-16.
    const char16_t* x = u"{x}";
    char16_t out[8] = {};
    // 6 bytes are 3 units; out is zero-filled, so the copied text stays terminated.
    EXPECT_EQ(WEscapeToDateTime(out, sizeof out, W(x), 6, nullptr, 0), 6u);
    EXPECT_EQ(std::u16string(out), u"{x}");
}

// ---------------------------------------------------------------------------
// Formatting

TEST(ValueText, Formatting) {
    char buf[VALUE_TEXT_MAX];
    // Returns the length written; INT64 text never needs more than VALUE_TEXT_MAX.
    EXPECT_EQ(FormatIntegerText(-2147483648LL, buf), 11u);
    EXPECT_STREQ(buf, "-2147483648");
    // The second argument is significant digits: 17 exposes the binary value of 0.1, while 8 turns
    // a float's 0.1 back into "0.1".
    FormatDoubleText(0.1, 17, buf);
    EXPECT_STREQ(buf, "0.10000000000000001");
    FormatDoubleText(static_cast<double>(0.1f), 8, buf);
    EXPECT_STREQ(buf, "0.1");
    FormatDoubleText(1e300, 17, buf);
    EXPECT_STREQ(buf, "1.0000000000000001e+300");
    // An integral double prints with no trailing point or zeros.
    FormatDoubleText(-2.0, 17, buf);
    EXPECT_STREQ(buf, "-2");
    EXPECT_EQ(FormatDateText(SQL_DATE_STRUCT{2003, 4, 5}, buf), 10u);
    EXPECT_STREQ(buf, "2003-04-05");
    // A year of -12345 prints as 12346 BC, one further back since there is no year 0, and an
    // out-of-range month 123 shows as 99. The extreme years -32768 and 32767 show both ends.
    FormatDateText(SQL_DATE_STRUCT{-12345, 123, 7}, buf);
    EXPECT_STREQ(buf, "12346-99-07 BC");
    FormatDateText(SQL_DATE_STRUCT{-32768, 1, 1}, buf);
    EXPECT_STREQ(buf, "32769-01-01 BC");
    FormatDateText(SQL_DATE_STRUCT{32767, 1, 1}, buf);
    EXPECT_STREQ(buf, "32767-01-01");
    FormatTimestampText(SQL_TIMESTAMP_STRUCT{-32768, 12, 31, 23, 59, 59, 999999999}, 9, buf);
    EXPECT_STREQ(buf, "32769-12-31 23:59:59.999999999 BC");
    // The longest timestamp text, BC with nine fraction digits, must still fit the buffer with its
    // terminator.
    EXPECT_LT(std::strlen(buf), VALUE_TEXT_MAX);
    EXPECT_EQ(FormatTimeText(SQL_TIME_STRUCT{4, 5, 6}, buf), 8u);
    EXPECT_STREQ(buf, "04:05:06");
    // A time's fraction: at least the digits given, or (-1) those it has.
    EXPECT_EQ(FormatTimeFractionText(SQL_TIMESTAMP_STRUCT{0, 0, 0, 10, 11, 12, 345000000}, -1, buf), 12u);
    EXPECT_STREQ(buf, "10:11:12.345");
    // An hour of 24 is printed as it stands, not wrapped to 00.
    FormatTimeFractionText(SQL_TIMESTAMP_STRUCT{0, 0, 0, 24, 0, 0, 0}, -1, buf);
    EXPECT_STREQ(buf, "24:00:00");
    // Hours beyond a day whole (MariaDB's TIME runs to 838:59:59).
    EXPECT_EQ(FormatTimeFractionText(SQL_TIMESTAMP_STRUCT{0, 0, 0, 838, 59, 59, 500000000}, -1, buf), 11u);
    EXPECT_STREQ(buf, "838:59:59.5");
    // Two digits asked with no fraction pad to ".00".
    FormatTimeFractionText(SQL_TIMESTAMP_STRUCT{0, 0, 0, 1, 2, 3, 0}, 2, buf);
    EXPECT_STREQ(buf, "01:02:03.00");
    const SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 4, 5, 6, 120000000};
    // The digit count is a minimum: 0 gives no fraction, 3 pads ".120", 1 still shows ".12"
    // because the fraction has two digits, and 9 prints them all.
    FormatTimestampText(ts, 0, buf);
    EXPECT_STREQ(buf, "2001-02-03 04:05:06");
    FormatTimestampText(ts, 3, buf);
    EXPECT_STREQ(buf, "2001-02-03 04:05:06.120");
    FormatTimestampText(ts, 1, buf);
    EXPECT_STREQ(buf, "2001-02-03 04:05:06.12");
    FormatTimestampText(ts, 9, buf);
    EXPECT_STREQ(buf, "2001-02-03 04:05:06.120000000");
    char dot[] = "12.";
    // Works in place on a writable array.
    StripTrailingDot(dot);
    EXPECT_STREQ(dot, "12");
    EXPECT_DOUBLE_EQ(DoublePow(10, 3), 1000);
    EXPECT_DOUBLE_EQ(DoublePow(10, -2), 0.01);
    EXPECT_STREQ(CTypeName(SQL_C_WCHAR), "SQL_C_WCHAR");
    EXPECT_STREQ(CTypeName(SQL_C_TYPE_TIMESTAMP), "SQL_C_TYPE_TIMESTAMP");
    // Codes with no name give a fixed placeholder rather than null.
    EXPECT_STREQ(CTypeName(1234), "(unknown type)");
}

// A locale with ',' decimals changes neither parsing nor formatting.
TEST(ValueText, LocaleIndependent) {
    // Tries several spellings, since installed locale names vary; the first one setlocale accepts
    // is used.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* set = nullptr;
    for (const char* n : names) {
        if ((set = std::setlocale(LC_ALL, n)) != nullptr) break;
    }
    if (set == nullptr) GTEST_SKIP() << "no locale with ',' decimals installed";
    double d = 0;
    StatusCode code = 0;
    EXPECT_EQ(CharToDecimal("1.5", 3, &d, &code), 0);
    char buf[VALUE_TEXT_MAX];
    FormatDoubleText(2.5, 17, buf);
    // Set back right after the last conversion, so only the two calls run under the comma locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(d, 1.5);
    EXPECT_STREQ(buf, "2.5");
}

}  // namespace

// The body is returned as an offset and length into the text: blanks around the braces and the
// keyword's case are ignored, and an empty body is still an escape. The char16_t overload must
// agree, and since the text is ASCII, its unit offset must equal the byte offset.
TEST(ValueText, DateTimeEscapeBodyFindsTheQuotedText) {
    struct Case {
        const char* text;
        const char* body;  // nullptr: not an escape
    };
    const Case cases[] = {
        {"{d '2024-02-29'}", "2024-02-29"},
        {"  { TS '2024-01-02 03:04:05.5' }  ", "2024-01-02 03:04:05.5"},
        {"{t '10:11:12'}", "10:11:12"},
        {"{d ''}", ""},
        {"{d 2024-02-29}", nullptr},           // no quotes
        {"{d '2024-02-29'", nullptr},          // no closing brace
        {"{d '2024-02-29'} x", nullptr},       // text after the escape
        {"{dx '2024-02-29'}", nullptr},        // unknown keyword
        {"{fn now()}", nullptr},
        {"{d '2024-02-29}", nullptr},          // unclosed quote
        {"2024-02-29", nullptr},
    };
    for (const Case& c : cases) {
        // Seeded with 99 so that offsets are seen to be written on success.
        size_t b = 99, n = 99;
        const bool found = DateTimeEscapeBody(c.text, std::strlen(c.text), &b, &n);
        ASSERT_EQ(found, c.body != nullptr) << c.text;
        if (found) {
            EXPECT_EQ(std::string(c.text + b, n), c.body) << c.text;
        }
        // The same in UTF-16 units.
        std::u16string w(c.text, c.text + std::strlen(c.text));
        size_t wb = 0, wn = 0;
        EXPECT_EQ(DateTimeEscapeBody(w.data(), w.size(), &wb, &wn), found) << c.text;
        if (found) {
            EXPECT_EQ(wb, b);
        }
    }
}

// DecimalPlainText rewrites exponent notation as plain digits and keeps the scale the mantissa
// implies: "7.70E-48" keeps its trailing zero for 50 fraction digits, and "0E-5" gives five zeros.
// It returns false and leaves out untouched when there is no exponent, when the result would
// exceed the limit of 64 passed here (1E+100 needs 101 characters), or when the text is no number.
TEST(ValueText, DecimalPlainTextKeepsDigitsAndScale) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: left alone
    };
    const Case cases[] = {
        {"7.70E-48", "0.00000000000000000000000000000000000000000000000770"},
        {"-7.7E-3", "-0.0077"},
        {"1E+3", "1000"},
        {"1.5E+1", "15"},
        {"12.345E1", "123.45"},
        {"0E-5", "0.00000"},
        {"-0E+2", "0"},
        {"123.45", nullptr},      // no exponent
        {"1E+100", nullptr},      // longer than allowed below
        {"E5", nullptr},          // not a number
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        const bool done = DecimalPlainText(c.in, strlen(c.in), 64, &out);
        EXPECT_EQ(c.out != nullptr, done) << c.in;
        EXPECT_EQ(c.out ? c.out : "unchanged", out) << c.in;
    }
}

TEST(ValueText, NumericTakesThirtyNineDigitsThatFitTheMantissa) {
    SQL_NUMERIC_STRUCT n{};
    StatusCode code = 0;
    const char* t = "340282366920938463463374607431768211455";  // 2^128 - 1
    // With precision 0 a 39-digit value is accepted as long as it fits 128 bits; 2^128 - 1 fills
    // all 16 bytes with 0xFF, and one more is out of range.
    ASSERT_EQ(CharToNumeric(t, 39, &n, 0, 0, &code), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(0xFF, n.val[i]);
    EXPECT_EQ(39, NumericTextPrecision(t, 39));
    EXPECT_EQ(CharToNumeric("340282366920938463463374607431768211456", 39, &n, 0, 0, &code), -1);
    EXPECT_EQ(code, SC_22003_OUT_OF_RANGE);
}
