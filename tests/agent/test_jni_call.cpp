// The JNI call layer: calls by name and signature, resolved calls, text, the
// capture of Java exceptions into agent errors, and the XAXid class.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_test_util.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/jni_call.h"
#include "drv_jdbc/xaxid_class.h"
#include "util/sqlstate.h"

namespace {

// Each test gets the JNIEnv from a started OpenServer, a JLocalFrame of 256 local references and a
// fresh error list. TearDown fails the test if a Java exception is still pending, so every test
// that throws must capture it with CheckException.
class JniCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server must report status 0 before its env is read; a failed ASSERT here keeps the
        // test body from running with no environment.
        ASSERT_EQ(server_.status, 0);
        env = server_.env;
        ASSERT_NE(env, nullptr);
        // ASSERT_TRUE stops the test when the frame reports it could not be opened, so no test
        // runs without the frame.
        ASSERT_TRUE(frame_.emplace(env, 256));
        // errs is rebuilt for every test, so records from an earlier test never reach the next
        // one; CheckException fills it and TakeErrors drains it.
        errs = AgentErrorList{1, nullptr, 0};
    }
    void TearDown() override
    {
        // Records a test posted but never took are freed here, before the pending-exception check
        // and before the frame goes.
        agentErrClear(&errs);
        if (env) {
            EXPECT_FALSE(env->ExceptionCheck()) << "an exception was left pending";
        }
        // The frame is destroyed last, after the error list is cleared and the exception check is
        // made.
        frame_.reset();
    }
    // Str converts C text in mode 1, the mode most tests use; JniText runs both modes.
    jstring Str(const char* text) { return jStringFromC(env, text, 1); }
    // Integer boxes v through the Integer(int) constructor, looked up by class name on each call.
    jobject Integer(int v) { return jNewObjectByName(env, "java/lang/Integer", "(I)V", (jint)v); }

    OpenServer server_;
    // The frame lives behind a unique_ptr so it can be built in SetUp, once env is known, and
    // destroyed in TearDown.
    struct FrameHolder {
        std::unique_ptr<JLocalFrame> f;
        bool emplace(JNIEnv* e, jint n)
        {
            f = std::make_unique<JLocalFrame>(e, n);
            // emplace replaces any earlier frame and answers whether the new one is usable, which
            // SetUp asserts.
            return f->ok();
        }
        void reset() { f.reset(); }
    } frame_;
    JNIEnv* env = nullptr;
    AgentErrorList errs{};
};

// ---- calls by name and signature -----------------------------------------------------

TEST_F(JniCall, EachResultTypeHelperCallsTheNamedMethod)
{
    // 300 lies outside the byte range, so byteValue must narrow it: 300 - 256 = 44, the value
    // (int8_t)300 also gives.
    jobject i = Integer(300);
    ASSERT_NE(i, nullptr);
    int32_t iv = 0;
    int64_t lv = 0;
    int16_t sv = 0;
    int8_t bv = 0;
    float fv = 0;
    double dv = 0;
    // zv starts at 7, so reading 1 afterwards proves that equals wrote the boolean.
    uint8_t zv = 7;
    EXPECT_EQ(jCallIntMethod(env, i, nullptr, "intValue", "()I", &iv), 0);
    EXPECT_EQ(jCallLongMethod(env, i, nullptr, "longValue", "()J", &lv), 0);
    EXPECT_EQ(jCallShortMethod(env, i, nullptr, "shortValue", "()S", &sv), 0);
    EXPECT_EQ(jCallByteMethod(env, i, nullptr, "byteValue", "()B", &bv), 0);
    EXPECT_EQ(jCallFloatMethod(env, i, nullptr, "floatValue", "()F", &fv), 0);
    EXPECT_EQ(jCallDoubleMethod(env, i, nullptr, "doubleValue", "()D", &dv), 0);
    // Arguments after the out pointer go to the Java method. Here a second Integer(300) is passed,
    // and equals compares it by value.
    EXPECT_EQ(jCallBooleanMethod(env, i, nullptr, "equals", "(Ljava/lang/Object;)Z", &zv, Integer(300)), 0);
    EXPECT_EQ(iv, 300);
    EXPECT_EQ(lv, 300);
    EXPECT_EQ(sv, 300);
    EXPECT_EQ(bv, (int8_t)300);
    EXPECT_EQ(fv, 300.0f);
    EXPECT_EQ(dv, 300.0);
    EXPECT_EQ(zv, 1);

    jstring s = Str("korvanta");
    uint16_t cv = 0;
    // The char result comes back through a uint16_t; index 1 of "korvanta" is 'o'.
    EXPECT_EQ(jCallCharMethod(env, s, nullptr, "charAt", "(I)C", &cv, (jint)1), 0);
    EXPECT_EQ(cv, 'o');
    jobject upper = nullptr;
    // An object result arrives in upper as a reference; jStringToC returns heap text that the
    // caller releases with free.
    EXPECT_EQ(jCallObjectMethod(env, s, nullptr, "toUpperCase", "()Ljava/lang/String;", &upper), 0);
    char* text = jStringToC(env, (jstring)upper, 1);
    EXPECT_STREQ(text, "KORVANTA");
    free(text);

    jobject list = jNewObjectByName(env, "java/util/ArrayList", "()V");
    ASSERT_NE(list, nullptr);
    // jCallVoidMethod takes no out pointer. add(int, Object) puts s at index 0, so size then reads
    // 1.
    EXPECT_EQ(jCallVoidMethod(env, list, nullptr, "add", "(ILjava/lang/Object;)V", (jint)0, s), 0);
    EXPECT_EQ(jCallIntMethod(env, list, nullptr, "size", "()I", &iv), 0);
    EXPECT_EQ(iv, 1);
}

TEST_F(JniCall, ClassGivenByTheCallerIsUsedAndStaysValid)
{
    // The class passed in is the CharSequence interface, not String, and the method is looked up
    // on it. The second call reuses the same cls, so it is still valid after the first call.
    jclass cls = env->FindClass("java/lang/CharSequence");
    int32_t n = 0;
    EXPECT_EQ(jCallIntMethod(env, Str("abc"), cls, "length", "()I", &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(jCallIntMethod(env, Str("abcd"), cls, "length", "()I", &n), 0);
    EXPECT_EQ(n, 4);
}

// Each case names a bad call in JniCallFailure::Call and a fragment of text that the posted
// message must contain.
struct FailedCall {
    const char* name;
    const char* expectedMessage;   // a part of the posted message
};

class JniCallFailure : public JniCall, public ::testing::WithParamInterface<FailedCall> {
protected:
    // Any name not tested below, such as NullMethodName, reaches the last line, which passes a
    // null method name.
    StatusCode Call(const char* name)
    {
        int32_t n = 0;
        // String.length has no ()J form, so the lookup fails in the same way as a missing method.
        if (!strcmp(name, "WrongSignature")) return jCallIntMethod(env, Str("x"), nullptr, "length", "()J", &n);
        if (!strcmp(name, "MissingMethod")) return jCallIntMethod(env, Str("x"), nullptr, "lengthOf", "()I", &n);
        if (!strcmp(name, "NullTarget")) return jCallIntMethod(env, nullptr, nullptr, "length", "()I", &n);
        // charAt(5) on a one-character string throws inside Java itself, so this failure comes
        // from the call rather than from the lookup.
        if (!strcmp(name, "MethodThrows"))
            return jCallIntMethod(env, Str("x"), nullptr, "charAt", "(I)C", &n, (jint)5);
        return jCallIntMethod(env, Str("x"), nullptr, nullptr, "()I", &n);  // no name
    }
};

TEST_P(JniCallFailure, AnswersGeneralErrorAndPostsTheJavaError)
{
    // Every failure returns SC_S1000_GENERAL and leaves the Java exception pending. CheckException
    // then returns the same status and posts exactly one record, with state S1000 and native code
    // 0.
    EXPECT_EQ(Call(GetParam().name), SC_S1000_GENERAL);
    EXPECT_EQ(CheckException(env, 1, &errs), SC_S1000_GENERAL);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].state, "S1000");
    EXPECT_EQ(posted[0].native, 0);
    EXPECT_NE(posted[0].message.find(GetParam().expectedMessage), std::string::npos) << posted[0].message;
}

// The null-target and null-name cases carry the layer's own text, which names the null argument
// and the method; lookup failures and Java throws carry the VM's exception class.
const FailedCall kFailedCalls[] = {
    {"WrongSignature", "java.lang.NoSuchMethodError: "},
    {"MissingMethod", "java.lang.NoSuchMethodError: "},
    {"NullTarget", "java.lang.NullPointerException: NullPointerException in 'obj'  for 'length' JAVA call"},
    {"MethodThrows", "java.lang.StringIndexOutOfBoundsException"},
    {"NullMethodName", "NullPointerException in 'name'  for 'null' JAVA call"},
};
// The name generator makes each instance read as its case name, such as
// Cases/JniCallFailure.WrongSignature/WrongSignature.
INSTANTIATE_TEST_SUITE_P(Cases, JniCallFailure, ::testing::ValuesIn(kFailedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JniCall, NullEnvironmentAnswersGeneralErrorWithoutThrowing)
{
    int32_t n = 0;
    // With a null environment the helpers fail without reaching Java. CheckException has nowhere
    // to read an exception from, so it returns general error and posts nothing.
    EXPECT_EQ(jCallIntMethod(nullptr, Str("x"), nullptr, "length", "()I", &n), SC_S1000_GENERAL);
    EXPECT_EQ(jCallVoidMethod(nullptr, Str("x"), nullptr, "length", "()I"), SC_S1000_GENERAL);
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(CheckException(nullptr, 1, &errs), SC_S1000_GENERAL);
    EXPECT_EQ(errs.first, nullptr) << "nothing is posted without an environment";
}

TEST_F(JniCall, PendingExceptionBlocksFurtherCallsUntilCaptured)
{
    int32_t n = 0;
    // Index 9 is past the end of "x", so StringIndexOutOfBoundsException is left pending.
    EXPECT_EQ(jCallIntMethod(env, Str("x"), nullptr, "charAt", "(I)C", &n, (jint)9), SC_S1000_GENERAL);
    // The second call is not made on top of the first failure, and the first
    // failure is the one reported.
    EXPECT_EQ(jCallIntMethod(env, Str("abc"), nullptr, "length", "()I", &n), SC_S1000_GENERAL);
    // One capture takes only the first failure. The blocked second call added no exception, so
    // exactly one record is posted.
    CheckException(env, 1, &errs);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].message.find("StringIndexOutOfBoundsException"), std::string::npos);
}

TEST_F(JniCall, ResolvedStaticAndInstanceMethodsAreCalled)
{
    // The references are static, so their resolved class and methods outlive each call. parseInt
    // and toHexString, which are static in Java, carry a trailing 1 and are called with a null
    // target; intValue carries none and is called on an Integer.
    static JClassRef integerClass{"java/lang/Integer"};
    static JMethodRef parseInt{&integerClass, "parseInt", "(Ljava/lang/String;)I", 1};
    static JMethodRef toHex{&integerClass, "toHexString", "(I)Ljava/lang/String;", 1};
    static JMethodRef intValue{&integerClass, "intValue", "()I"};
    // One jvalue receives every result: r.i holds int results and r.l holds object results.
    jvalue r{};
    ASSERT_EQ(jCallRef(env, nullptr, &parseInt, &r, Str("1234")), 0);
    EXPECT_EQ(r.i, 1234);
    ASSERT_EQ(jCallRef(env, nullptr, &toHex, &r, (jint)255), 0);
    char* hex = jStringToC(env, (jstring)r.l, 1);
    // 255 written in hexadecimal is "ff".
    EXPECT_STREQ(hex, "ff");
    free(hex);
    ASSERT_EQ(jCallRef(env, Integer(77), &intValue, &r), 0);
    EXPECT_EQ(r.i, 77);
    // After the first resolved call, integerClass.cls holds the class; it is read with load().
    EXPECT_NE(integerClass.cls.load(), nullptr) << "the class is kept";
    // "12x" is not a number, so parseInt throws NumberFormatException and jCallRef answers general
    // error.
    EXPECT_EQ(jCallRef(env, nullptr, &parseInt, &r, Str("12x")), SC_S1000_GENERAL);
    CheckException(env, 1, &errs);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].message.find("java.lang.NumberFormatException"), std::string::npos);
}

TEST_F(JniCall, NewObjectOfAMissingClassIsNull)
{
    // An unknown class makes jNewObjectByName return null and leaves NoClassDefFoundError pending
    // for CheckException.
    EXPECT_EQ(jNewObjectByName(env, "korvanta/NoSuchClass", "()V"), nullptr);
    CheckException(env, 1, &errs);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].message.find("NoClassDefFoundError"), std::string::npos);
}

// ---- text -------------------------------------------------------------------------------

struct TextCase {
    const char* name;
    const char* utf8;
    // Java length counts UTF-16 units, so it can differ from the UTF-8 byte count.
    int javaLength;   // UTF-16 units
};

class JniText : public JniCall, public ::testing::WithParamInterface<TextCase> {};

TEST_P(JniText, RoundTripsInBothModesWithRealUtf8)
{
    // Modes 0 and 1 must each round-trip the same text, and pinned.utf reports the mode used.
    for (int32_t mode : {0, 1}) {
        jstring s = jStringFromC(env, GetParam().utf8, mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(env->GetStringLength(s), GetParam().javaLength);
        char* back = jStringToC(env, s, mode);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back, GetParam().utf8);
        free(back);
        PinnedText pinned{};
        // jPinText exposes the string's bytes with an explicit length, so the comparison builds a
        // std::string from bytes and length. jUnpinText releases them and sets bytes to null.
        ASSERT_EQ(jPinText(env, s, &pinned, mode), 0);
        EXPECT_EQ(std::string(pinned.bytes, (size_t)pinned.length), GetParam().utf8);
        EXPECT_EQ(pinned.utf, mode);
        jUnpinText(env, &pinned);
        EXPECT_EQ(pinned.bytes, nullptr);
    }
}

// Worked counts: Latin is three ASCII bytes plus one 2-byte sequence, so 4 units. Cjk is two
// 3-byte sequences, so 2 units. The last case is a 4-byte sequence, which becomes a surrogate pair
// of 2 units, plus "a" and "z", so 4 units.
const TextCase kTexts[] = {
    {"Empty", "", 0},
    {"Ascii", "SELECT 1", 8},
    {"Latin", "caf\xC3\xA9", 4},
    {"Cjk", "\xE6\x97\xA5\xE6\x9C\xAC", 2},
    {"OutsideTheBmpIsFourBytes", "a\xF0\x9F\x98\x80z", 4},
};
INSTANTIATE_TEST_SUITE_P(Cases, JniText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JniCall, InvalidUtf8BecomesReplacementCharacters)
{
    // The test checks only two things: no quote byte survives the round trip, and replacement
    // bytes appear in its place.
    jstring s = jStringFromC(env, "a\xC0\xA7z", 1);   // an overlong quote
    ASSERT_NE(s, nullptr);
    char* back = jStringToC(env, s, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(strchr(back, '\''), nullptr);
    EXPECT_NE(strstr(back, "\xEF\xBF\xBD"), nullptr);
    free(back);
}

TEST_F(JniCall, NullTextAndNullStringsAreNull)
{
    // Null maps to null in both directions. Pinning a null string still succeeds, with no bytes
    // and length 0, and unpinning that empty record is allowed.
    EXPECT_EQ(jStringFromC(env, nullptr, 1), nullptr);
    EXPECT_EQ(jStringToC(env, nullptr, 1), nullptr);
    PinnedText pinned{};
    EXPECT_EQ(jPinText(env, nullptr, &pinned, 0), 0);
    EXPECT_EQ(pinned.bytes, nullptr);
    EXPECT_EQ(pinned.length, 0);
    jUnpinText(env, &pinned);
}

// ---- exception capture ----------------------------------------------------------------------

struct ThrownCase {
    const char* name;
    const char* javaClass;
    const char* message;       // nullptr: a null message
    const char* sqlState;      // for SQLExceptions; nullptr: none
    int vendorCode;
    StatusCode status;
    const char* postedState;   // nullptr: nothing posted
    int postedNative;
    const char* postedMessage;
};

class ExceptionCapture : public JniCall, public ::testing::WithParamInterface<ThrownCase> {
protected:
    // Classes under java/sql/ are built with the (message, SQLState, vendor code) constructor,
    // found by comparing the first 9 characters. All other classes take only a message.
    jthrowable Make(const ThrownCase& c)
    {
        jstring msg = c.message ? Str(c.message) : nullptr;
        if (!strncmp(c.javaClass, "java/sql/", 9))
            return (jthrowable)jNewObjectByName(env, c.javaClass, "(Ljava/lang/String;Ljava/lang/String;I)V", msg,
                                                c.sqlState ? Str(c.sqlState) : nullptr, (jint)c.vendorCode);
        return (jthrowable)jNewObjectByName(env, c.javaClass, "(Ljava/lang/String;)V", msg);
    }
};

TEST_P(ExceptionCapture, PostsStateCodeAndMessage)
{
    const ThrownCase& c = GetParam();
    jthrowable t = Make(c);
    ASSERT_NE(t, nullptr);
    // Throw leaves t pending as if Java code had thrown it. CheckException must clear it, which
    // the next check confirms, and map it to the case's status.
    env->Throw(t);
    EXPECT_EQ(CheckException(env, 1, &errs), c.status);
    EXPECT_FALSE(env->ExceptionCheck());
    auto posted = TakeErrors(&errs);
    // A case with no posted state still has its status checked, but it expects the list to stay
    // empty.
    if (!c.postedState) {
        EXPECT_TRUE(posted.empty());
        return;
    }
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].state, c.postedState);
    EXPECT_EQ(posted[0].native, c.postedNative);
    EXPECT_EQ(posted[0].message, c.postedMessage);
}

// An SQLException with a state posts that state, its vendor code and the bare message. Without a
// state it falls back to S1000, a seven-character state keeps its first five, and a null message
// posts empty text. Other throwables post their toString(), the class name plus ": message" when a
// message exists. The exception class decides before the state: 70100 becomes a timeout on
// SQLTimeoutException but stays aborted on a plain SQLException.
const ThrownCase kThrown[] = {
    {"SqlExceptionWithState", "java/sql/SQLException", "Table T1 not found", "42S02", 1146, SC_42S02_TABLE_NOT_FOUND,
     "42S02", 1146, "Table T1 not found"},
    {"SqlExceptionWithoutState", "java/sql/SQLException", "no state here", nullptr, 7, SC_S1000_GENERAL, "S1000", 7,
     "no state here"},
    {"SqlExceptionSevenCharacterState", "java/sql/SQLException", "long state", "42S02XY", 3, SC_42S02_TABLE_NOT_FOUND,
     "42S02", 3, "long state"},
    {"SqlExceptionNullMessage", "java/sql/SQLException", nullptr, "42S02", 5, SC_42S02_TABLE_NOT_FOUND, "42S02", 5,
     ""},
    {"SqlExceptionSubclass", "java/sql/SQLSyntaxErrorException", "bad syntax", "42S02", 9, SC_42S02_TABLE_NOT_FOUND,
     "42S02", 9, "bad syntax"},
    {"RuntimeExceptionIsItsToString", "java/lang/IllegalStateException", "not now", nullptr, 0, SC_S1000_GENERAL,
     "S1000", 0, "java.lang.IllegalStateException: not now"},
    {"RuntimeExceptionNullMessage", "java/lang/IllegalStateException", nullptr, nullptr, 0, SC_S1000_GENERAL, "S1000",
     0, "java.lang.IllegalStateException"},
    {"ErrorIsItsToString", "java/lang/StackOverflowError", "deep", nullptr, 0, SC_S1000_GENERAL, "S1000", 0,
     "java.lang.StackOverflowError: deep"},
    // The VM running out of memory is told as the memory error it is.
    {"OutOfMemoryIsAMemoryError", "java/lang/OutOfMemoryError", "heap", nullptr, 0, SC_S1001_NO_MEMORY, "S1001", 0,
     "java.lang.OutOfMemoryError: heap"},
    {"SqlWarningIsNotAnError", "java/sql/SQLWarning", "just so you know", "01000", 0, ST_OK, nullptr, 0, ""},
    // A query timeout is ODBC's timeout whatever state the JDBC driver gave it.
    {"TimeoutExceptionIsATimeout", "java/sql/SQLTimeoutException", "max_statement_time exceeded", "70100", 1969,
     SC_S1T00_TIMEOUT, "S1T00", 1969, "max_statement_time exceeded"},
    {"TimeoutExceptionWithoutStateIsATimeout", "java/sql/SQLTimeoutException", "timed out", nullptr, 0,
     SC_S1T00_TIMEOUT, "S1T00", 0, "timed out"},
    // A database's cancel is a timeout only for the statement whose timeout ran out.
    {"CancelledByTheDatabaseKeepsItsState", "java/sql/SQLException", "canceling statement", "57014", 0,
     SC_S1000_GENERAL, "57014", 0, "canceling statement"},
    // An optional feature the JDBC driver lacks is ODBC's "not capable", told by its message.
    {"FeatureNotSupportedIsNotCapable", "java/sql/SQLFeatureNotSupportedException", "no savepoints", "0A000", 0,
     SC_S1C00_NOT_CAPABLE, "S1C00", 0, "no savepoints"},
    {"UnsupportedOperationIsNotCapable", "java/lang/UnsupportedOperationException",
     "Method not supported: Connection.setTransactionIsolation(int)", nullptr, 0, SC_S1C00_NOT_CAPABLE, "S1C00", 0,
     "Method not supported: Connection.setTransactionIsolation(int)"},
    {"UnsupportedOperationWithoutMessageSaysNotCapable", "java/lang/UnsupportedOperationException", nullptr, nullptr,
     0, SC_S1C00_NOT_CAPABLE, "S1C00", 0, "Driver not capable"},
    {"OperationAbortedStaysItself", "java/sql/SQLException", "interrupted", "70100", 1317, SC_70100_ABORTED,
     "70100", 1317, "interrupted"},
};
INSTANTIATE_TEST_SUITE_P(Cases, ExceptionCapture, ::testing::ValuesIn(kThrown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JniCall, DataTruncationWarningThrownIsNotPosted)
{
    // DataTruncation has no (String, String, int) constructor: built on its own.
    jthrowable t = (jthrowable)jNewObjectByName(env, "java/sql/DataTruncation", "(IZZII)V", (jint)1, JNI_TRUE,
                                                 JNI_TRUE, (jint)10, (jint)5);
    ASSERT_NE(t, nullptr);
    env->Throw(t);
    // DataTruncation extends SQLWarning, so it takes the warning path: ST_OK and nothing posted.
    EXPECT_EQ(CheckException(env, 1, &errs), ST_OK);
    EXPECT_EQ(errs.first, nullptr);
}

TEST_F(JniCall, ChainedExceptionPostsTheOuterOneOnly)
{
    jthrowable inner = (jthrowable)jNewObjectByName(env, "java/sql/SQLException",
                                                    "(Ljava/lang/String;Ljava/lang/String;I)V", Str("inner"),
                                                    Str("23000"), (jint)2);
    jthrowable outer = (jthrowable)jNewObjectByName(env, "java/sql/SQLException",
                                                    "(Ljava/lang/String;Ljava/lang/String;ILjava/lang/Throwable;)V",
                                                    Str("outer"), Str("42S02"), (jint)1, inner);
    // inner is both the cause and the next exception of outer. Even so, only outer's state, code
    // and message are posted.
    ASSERT_EQ(jCallVoidMethod(env, outer, nullptr, "setNextException", "(Ljava/sql/SQLException;)V", inner), 0);
    env->Throw(outer);
    EXPECT_EQ(CheckException(env, 1, &errs), SC_42S02_TABLE_NOT_FOUND);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].state, "42S02");
    EXPECT_EQ(posted[0].native, 1);
    EXPECT_EQ(posted[0].message, "outer");
}

TEST_F(JniCall, LongMessageIsCutAtACharacterBoundary)
{
    // Trace: 2046 'x' bytes come before a 2-byte sequence. A cut at 2047 bytes would split that
    // sequence, so it is dropped whole, and the message is exactly the 2046 x's.
    std::string text(2046, 'x');
    text += "\xC3\xA9\xC3\xA9";   // the cut would fall inside the first é
    text += std::string(3000, 'y');
    jthrowable t = (jthrowable)jNewObjectByName(env, "java/sql/SQLException", "(Ljava/lang/String;)V", Str(text.c_str()));
    env->Throw(t);
    CheckException(env, 1, &errs);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, std::string(2046, 'x'));
}

TEST_F(JniCall, FiveThousandByteMessageKeepsItsFirst2047Bytes)
{
    std::string text(5000, 'm');
    jthrowable t = (jthrowable)jNewObjectByName(env, "java/lang/RuntimeException", "(Ljava/lang/String;)V", Str(text.c_str()));
    env->Throw(t);
    CheckException(env, 1, &errs);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    std::string expected = "java.lang.RuntimeException: " + text;
    // The cap is 2047 bytes, and the toString prefix counts toward it.
    // "java.lang.RuntimeException: " is 28 bytes, which leaves 2019 of the 5000 m's.
    EXPECT_EQ(posted[0].message, expected.substr(0, 2047));
}

TEST_F(JniCall, FailureWithoutAnErrorListIsStillAFailure)
{
    env->ThrowNew(env->FindClass("java/sql/SQLException"), "nowhere to post");
    // With no list to post to, the status is still general error and the exception is still
    // cleared, so TearDown finds nothing pending.
    EXPECT_EQ(CheckException(env, 1, nullptr), SC_S1000_GENERAL);
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JniCall, H2SyntaxErrorArrivesWithItsOwnStateAndCode)
{
    jclass dm = env->FindClass("java/sql/DriverManager");
    ASSERT_NE(dm, nullptr);
    jmethodID getConnection = env->GetStaticMethodID(dm, "getConnection", "(Ljava/lang/String;)Ljava/sql/Connection;");
    // This call uses raw JNI rather than the helpers, so only CheckException tells whether the
    // connection opened; the assertion message shows the posted text if it did not.
    jobject conn = env->CallStaticObjectMethod(dm, getConnection, Str("jdbc:h2:mem:kvt_agent_test"));
    ASSERT_EQ(CheckException(env, 1, &errs), ST_OK) << (errs.first ? errs.first->message : "");
    ASSERT_NE(conn, nullptr);
    jobject stmt = nullptr;
    ASSERT_EQ(jCallObjectMethod(env, conn, nullptr, "createStatement", "()Ljava/sql/Statement;", &stmt), 0);
    jobject rs = nullptr;
    // The malformed query makes executeQuery throw. The helper answers general error, and the
    // mapped status comes from CheckException.
    EXPECT_EQ(jCallObjectMethod(env, stmt, nullptr, "executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;", &rs,
                                Str("SELEC nonsense FROM")),
              SC_S1000_GENERAL);
    StatusCode st = CheckException(env, 1, &errs);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    // The database posts its own class-42 state, and the status returned must be whatever
    // SqlStateLookup maps that state to. This holds for any code in the class.
    EXPECT_EQ(posted[0].state.substr(0, 2), "42") << posted[0].state;
    EXPECT_EQ(st, SqlStateLookup(posted[0].state.c_str()));
    EXPECT_NE(posted[0].native, 0);
    EXPECT_NE(posted[0].message.find("SELEC"), std::string::npos) << posted[0].message;
    // Closing releases the in-memory connection; the call's status is not checked.
    jCallVoidMethod(env, conn, nullptr, "close", "()V");
}

// ---- XAXid ---------------------------------------------------------------------------------------

class XaXid : public JniCall {
protected:
    jobject NewXid(int format, const std::string& gtrid, const std::string& bqual)
    {
        // NewXid calls the agent's class directly through GetMethodID and NewObject, so a
        // constructor exception stays pending for the test to capture.
        jclass cls = agentServerFromHandle(server_.handle)->xidClass;
        jbyteArray g = env->NewByteArray((jsize)gtrid.size());
        env->SetByteArrayRegion(g, 0, (jsize)gtrid.size(), (const jbyte*)gtrid.data());
        jbyteArray b = env->NewByteArray((jsize)bqual.size());
        env->SetByteArrayRegion(b, 0, (jsize)bqual.size(), (const jbyte*)bqual.data());
        jmethodID ctor = env->GetMethodID(cls, "<init>", "(I[B[B)V");
        return env->NewObject(cls, ctor, (jint)format, g, b);
    }
    int32_t Hash(jobject o)
    {
        int32_t h = 0;
        // When the call itself fails, the EXPECT marks the test failed and 0 is returned.
        EXPECT_EQ(jCallIntMethod(env, o, nullptr, "hashCode", "()I", &h), 0);
        return h;
    }
    bool Equals(jobject a, jobject b)
    {
        uint8_t eq = 0;
        EXPECT_EQ(jCallBooleanMethod(env, a, nullptr, "equals", "(Ljava/lang/Object;)Z", &eq, b), 0);
        return eq != 0;
    }
};

TEST_F(XaXid, IsDefinedIntoTheSystemLoaderAndImplementsXid)
{
    jclass cls = agentServerFromHandle(server_.handle)->xidClass;
    ASSERT_NE(cls, nullptr);
    jclass xid = env->FindClass("javax/transaction/xa/Xid");
    ASSERT_NE(xid, nullptr);
    // IsAssignableFrom(cls, xid) is true when the agent class can stand where Xid is expected,
    // which means it implements the interface.
    EXPECT_TRUE(env->IsAssignableFrom(cls, xid));
    jobject loader = nullptr;
    // getClassLoader is called on the Class object itself; a non-null loader shows the class was
    // not defined by the bootstrap loader.
    ASSERT_EQ(jCallObjectMethod(env, cls, nullptr, "getClassLoader", "()Ljava/lang/ClassLoader;", &loader), 0);
    EXPECT_NE(loader, nullptr) << "not the bootstrap loader";
    jclass again = nullptr;
    // A second jLoadXidClass must hand back the class already defined, not define another.
    ASSERT_EQ(jLoadXidClass(env, &again), 0);
    EXPECT_TRUE(env->IsSameObject(again, cls)) << "a second load finds the class defined by the first";
}

TEST_F(XaXid, EqualIdentifiersHaveEqualHashCodes)
{
    // The format and the byte arrays are identical, but a and b are distinct objects, as the next
    // checks confirm.
    jobject a = NewXid(0x4B56, "global-1", "branch");
    jobject b = NewXid(0x4B56, "global-1", "branch");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(env->IsSameObject(a, b));
    EXPECT_TRUE(Equals(a, b));
    EXPECT_TRUE(Equals(b, a));
    EXPECT_EQ(Hash(a), Hash(b));
}

struct XidPair {
    const char* name;
    int formatA;
    const char* gtridA;
    const char* bqualA;
    int formatB;
    const char* gtridB;
    const char* bqualB;
};
class XaXidUnequal : public XaXid, public ::testing::WithParamInterface<XidPair> {};

TEST_P(XaXidUnequal, DifferentIdentifiersAreNotEqual)
{
    const XidPair& p = GetParam();
    jobject a = NewXid(p.formatA, p.gtridA, p.bqualA);
    jobject b = NewXid(p.formatB, p.gtridB, p.bqualB);
    // Each pair differs in one field only; checking both directions ensures that neither side's
    // equals ignores that field.
    EXPECT_FALSE(Equals(a, b));
    EXPECT_FALSE(Equals(b, a));
}

// The last two cases differ only in branch length, including an empty branch against a non-empty
// one.
const XidPair kUnequal[] = {
    {"OtherFormat", 1, "g", "b", 2, "g", "b"},
    {"OtherGlobalId", 1, "g1", "b", 1, "g2", "b"},
    {"BranchOfOtherLength", 1, "g", "b", 1, "g", "bb"},
    {"EmptyBranchAgainstOne", 1, "g", "", 1, "g", "b"},
};
INSTANTIATE_TEST_SUITE_P(Cases, XaXidUnequal, ::testing::ValuesIn(kUnequal),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XaXid, NotEqualToSomethingThatIsNoXid)
{
    // equals with a String argument returns false, and the call itself succeeds.
    EXPECT_FALSE(Equals(NewXid(1, "g", "b"), Str("g")));
}

TEST_F(XaXid, OverlongGlobalIdIsRefusedWithXaerInval)
{
    // A 65-byte global id makes the constructor throw XAException, so NewObject returns null and
    // CheckException posts it as general error.
    jobject x = NewXid(1, std::string(65, 'g'), "b");
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(CheckException(env, 1, &errs), SC_S1000_GENERAL);
    auto posted = TakeErrors(&errs);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].message.find("javax.transaction.xa.XAException"), std::string::npos) << posted[0].message;
    // 64 bytes each is the limit, and allowed.
    EXPECT_NE(NewXid(1, std::string(64, 'g'), std::string(64, 'b')), nullptr);
}

// A plain TEST without the fixture, since it reads only the embedded bytes. The first four bytes
// must be the class-file magic, and bytes 6 and 7 form the big-endian major version.
TEST(XaXidClassFile, IsAJavaClassFileForJava8)
{
    ASSERT_GT(kXaXidClassBytesSize, 10u);
    EXPECT_EQ(kXaXidClassBytes[0], 0xCA);
    EXPECT_EQ(kXaXidClassBytes[1], 0xFE);
    EXPECT_EQ(kXaXidClassBytes[2], 0xBA);
    EXPECT_EQ(kXaXidClassBytes[3], 0xBE);
    EXPECT_EQ((kXaXidClassBytes[6] << 8) | kXaXidClassBytes[7], 52) << "major version of Java 8";
}

}  // namespace
