// The VM's options from CLASSPATH and KVT_JVM_OPTS, and the VM library's paths
// (no VM is needed here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/jvm_loader.h"

namespace {

struct SplitCase {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
};

class JvmOptionSplit : public ::testing::TestWithParam<SplitCase> {};

// The whole vector is compared, so both the number of options and their order must match.
TEST_P(JvmOptionSplit, GivesTheOptionsInOrder)
{
    EXPECT_EQ(jvmSplitOptions(GetParam().text), GetParam().expected);
}

// The expectations set the rule: blanks before a dash start a new option, other blanks stay inside
// the option, and leading and trailing blanks or tabs are dropped. For example, "-Dkvt.a=x y z"
// stays one option because "y" follows the blank, and "1-2" does not split because no blank comes
// before its dash.
const SplitCase kSplitCases[] = {
    {"Unset", nullptr, {}},
    {"Empty", "", {}},
    {"OnlyBlanks", "  \t ", {}},
    {"OneOption", "-Xmx64m", {"-Xmx64m"}},
    {"LeadingBlanksAndTwoOptions", "   -Xmx64m -Dkvt.a=b", {"-Xmx64m", "-Dkvt.a=b"}},
    {"InnerBlankKeptInSecondOption", "  -Xss1m -Dkvt.title=two words", {"-Xss1m", "-Dkvt.title=two words"}},
    {"NoBlankBeforeDashIsOneOption", "-Dkvt.a=x y z", {"-Dkvt.a=x y z"}},
    {"TabsSplitAndTrailingBlanksCut", "-Xss1m\t-Dz=1  ", {"-Xss1m", "-Dz=1"}},
    {"RunOfBlanksBeforeDash", "-Da=1    -Db=2", {"-Da=1", "-Db=2"}},
    {"DashInsideValueDoesNotSplit", "-Dkvt.range=1-2", {"-Dkvt.range=1-2"}},
};

// Each instance is named after its case's name, so names must be unique and use only characters
// that gtest accepts in test names.
INSTANTIATE_TEST_SUITE_P(Cases, JvmOptionSplit, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each option is preceded by one blank, so Options(2) gives " -Dkvt.o0=0 -Dkvt.o1=1" and the
// leading blank is covered too.
std::string Options(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) text += " -Dkvt.o" + std::to_string(i) + "=" + std::to_string(i);
    return text;
}

TEST(JvmOptionLimit, HundredOptionsAreAllTaken)
{
    auto items = jvmSplitOptions(Options(100).c_str());
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items.back(), "-Dkvt.o99=99");
}

// With 150 options only the first 100 come back, so option 100 and later are lost while the first
// is kept.
TEST(JvmOptionLimit, TextAfterTheHundredthSplitIsDropped)
{
    auto items = jvmSplitOptions(Options(150).c_str());
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items.front(), "-Dkvt.o0=0");
    EXPECT_EQ(items.back(), "-Dkvt.o99=99");
}

// The class path becomes one "-Djava.class.path=" option placed ahead of the split extra options.
TEST(JvmBuildOptions, ClassPathComesFirstThenTheExtraOptions)
{
    auto options = jvmBuildOptions("/a.jar:/b.jar", " -Xcheck:jni -Dx=1");
    std::vector<std::string> expected = {"-Djava.class.path=/a.jar:/b.jar", "-Xcheck:jni", "-Dx=1"};
    EXPECT_EQ(options, expected);
}

TEST(JvmBuildOptions, MissingClassPathIsTheCurrentDirectory)
{
    // With both inputs null, the only option is a class path of the current directory.
    EXPECT_EQ(jvmBuildOptions(nullptr, nullptr), std::vector<std::string>{"-Djava.class.path=."});
}

TEST(JvmBuildOptions, LongClassPathIsPassedWhole)
{
    // The loop runs until the class path has at least 5000 characters, so the test checks that a
    // long class path comes back whole as a single option.
    std::string cp;
    while (cp.size() < 5000) cp += "/usr/share/java/some-library-" + std::to_string(cp.size()) + ".jar:";
    cp += "/last.jar";
    auto options = jvmBuildOptions(cp.c_str(), nullptr);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0], "-Djava.class.path=" + cp);
}

TEST(JniErrorText, NamesEachJniErrorCode)
{
    // The codes -1 through -6 are the JNI error returns; any other code, such as -99, gets the
    // same text as -1.
    EXPECT_STREQ(jniErrorText(-6), "invalid arguments");
    EXPECT_STREQ(jniErrorText(-5), "VM already created");
    EXPECT_STREQ(jniErrorText(-4), "not enough memory");
    EXPECT_STREQ(jniErrorText(-3), "JNI version error");
    EXPECT_STREQ(jniErrorText(-2), "thread detached from the VM");
    EXPECT_STREQ(jniErrorText(-1), "unknown error");
    EXPECT_STREQ(jniErrorText(-99), "unknown error");
}

TEST(JvmLibraryPaths, ModernLayoutFirstThenTheOldOne)
{
    // The caller supplies the two-element array that jvmLibraryPaths fills.
    std::string paths[2];
    jvmLibraryPaths("/opt/jdk/", paths);
    EXPECT_EQ(paths[0], "/opt/jdk/lib/server/libjvm.so");
    EXPECT_EQ(paths[1], "/opt/jdk/jre/lib/amd64/server/libjvm.so");
}

}  // namespace
