// Linux stand-ins: registry file, user name, temporary files, thread ids,
// module path.
#include "platform/pf_registry.h"
#include "platform/pf_sys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

// The fixture's registry text has one line for each rule a case in kRegCases checks: comment lines
// starting with # or ; (one of them indented), a value before any [key] header, a value with
// blanks around it, an empty value, a value holding = and ;, and the same value name under two
// roots and under an unrelated key.
constexpr const char* kRegistryText =
    "# the machine's settings\n"
    "; another comment style\n"
    "name=outside any key\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvanta Software\\Setup1\\ODBC]\n"
    "DebugFile = /tmp/kvt trace.log  \n"
    "Empty=\n"
    "Url=jdbc:h2:mem:x;MODE=PostgreSQL\n"
    "  # indented comment=not a value\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Korvanta Software\\Setup1\\ODBC]\n"
    "DebugFile=/home/u/user.log\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
    "DebugFile=/wrong\n";

// Points KVT_REGISTRY_FILE at a file of the test's own for its lifetime.
class RegistryFile : public ::testing::Test {
protected:
    // SetUp saves the variable's current value, makes a unique file with mkstemp, writes
    // kRegistryText into it and points PF_REGISTRY_ENV at it. mkstemp rewrites the XXXXXX in tmpl
    // in place, so tmpl must be a writable array and path_ is read from it only after the call.
    void SetUp() override
    {
        const char* old = std::getenv(PF_REGISTRY_ENV);
        if (old) saved_ = old;
        char tmpl[] = "/tmp/kvt_registry_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Only the file's name is needed here, so the descriptor is closed and the file is written
        // again through a stream opened by name.
        close(fd);
        path_ = tmpl;
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before the variable points at it.
        std::ofstream(path_) << kRegistryText;
        setenv(PF_REGISTRY_ENV, path_.c_str(), 1);
    }
    // TearDown removes the file and restores the variable as it was, or unsets it if it was unset,
    // so tests that point it at other paths do not affect later tests.
    void TearDown() override
    {
        unlink(path_.c_str());
        if (saved_) setenv(PF_REGISTRY_ENV, saved_->c_str(), 1);
        else unsetenv(PF_REGISTRY_ENV);
    }
    std::string path_;
    // Empty when the variable was unset before SetUp, which keeps "unset" apart from "set to an
    // empty string" when TearDown restores it.
    std::optional<std::string> saved_;
};

// found is the expected return of pf_RegQueryString; value is the expected output and is used only
// when found is true.
struct RegCase {
    const char* name;
    const char* root;
    const char* subKey;
    const char* valueName;
    bool found;
    const char* value;
};

// For example, ValueTrimmedInnerBlanksKept expects "DebugFile = /tmp/kvt trace.log  " to give the
// path with its outer blanks trimmed and its inner blank kept. PrefixOfKeyIsNotTheKey shows that a
// parent key path does not reach its child's values, and LeadingBackslashInSubKey shows that
// backslashes at either end of subKey are ignored.
const RegCase kRegCases[] = {
    {"ValueTrimmedInnerBlanksKept", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "DebugFile",
     true, "/tmp/kvt trace.log"},
    {"KeyNameCaseInsensitive", "hkey_local_machine", "software\\KORVANTA SOFTWARE\\setup1\\odbc", "DebugFile", true,
     "/tmp/kvt trace.log"},
    {"ValueNameCaseInsensitive", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "DEBUGFILE", true,
     "/tmp/kvt trace.log"},
    {"LeadingBackslashInSubKey", "HKEY_LOCAL_MACHINE", "\\SOFTWARE\\Korvanta Software\\Setup1\\ODBC\\", "DebugFile",
     true, "/tmp/kvt trace.log"},
    {"ValueKeepsEqualsAndSemicolons", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "Url", true,
     "jdbc:h2:mem:x;MODE=PostgreSQL"},
    {"EmptyValueIsFound", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "Empty", true, ""},
    {"RootsAreSeparate", "HKEY_CURRENT_USER", "Software\\Korvanta Software\\Setup1\\ODBC", "DebugFile", true,
     "/home/u/user.log"},
    {"CommentIsNotAValue", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "# indented comment",
     false, nullptr},
    {"ValueOutsideAnyKeyIgnored", "HKEY_LOCAL_MACHINE", "", "name", false, nullptr},
    {"MissingValue", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "Nope", false, nullptr},
    {"MissingKey", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup2\\ODBC", "DebugFile", false, nullptr},
    {"PrefixOfKeyIsNotTheKey", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software", "DebugFile", false, nullptr},
};

// Joins the file fixture with a parameter, so each case gets a fresh registry file and a restored
// environment.
class RegistryLookup : public RegistryFile, public ::testing::WithParamInterface<RegCase> {};

TEST_P(RegistryLookup, Finds)
{
    const RegCase& c = GetParam();
    // "unchanged" is a sentinel: a lookup that fails must leave the output as it was.
    std::string out = "unchanged";
    EXPECT_EQ(pf_RegQueryString(c.root, c.subKey, c.valueName, &out), c.found);
    // For a case that is not found, value is nullptr and is never converted, because the
    // conditional picks the sentinel instead.
    EXPECT_EQ(out, c.found ? c.value : "unchanged");
}

// Each case's name becomes its test name, so the names must stay unique and be made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryLookup, ::testing::ValuesIn(kRegCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file is overwritten after SetUp with a different key, so finding v=2 shows the lookup reads
// what the file holds at the time of the call.
TEST_F(RegistryFile, FileIsReadOnEveryCall)
{
    std::string out;
    std::ofstream(path_) << "[HKEY_LOCAL_MACHINE\\K]\nv=2\n";
    ASSERT_TRUE(pf_RegQueryString("HKEY_LOCAL_MACHINE", "K", "v", &out));
    EXPECT_EQ(out, "2");
}

// A path that does not exist reads as "no value": the lookup returns false and leaves out
// untouched.
TEST_F(RegistryFile, MissingFileMeansNotFound)
{
    setenv(PF_REGISTRY_ENV, "/nonexistent/kvt/registry.ini", 1);
    std::string out = "unchanged";
    EXPECT_FALSE(pf_RegQueryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "DebugFile", &out));
    EXPECT_EQ(out, "unchanged");
}

// /tmp exists but is a directory; reading it must answer false rather than fail in some other way.
TEST_F(RegistryFile, DirectoryInsteadOfFileMeansNotFound)
{
    setenv(PF_REGISTRY_ENV, "/tmp", 1);
    std::string out;
    EXPECT_FALSE(pf_RegQueryString("HKEY_LOCAL_MACHINE", "K", "v", &out));
}

// Each null argument on its own makes the lookup return false. The last call names a value that
// exists, so only the null output pointer makes it fail.
TEST_F(RegistryFile, NullArgumentsMeanNotFound)
{
    std::string out;
    EXPECT_FALSE(pf_RegQueryString(nullptr, "K", "v", &out));
    EXPECT_FALSE(pf_RegQueryString("HKEY_LOCAL_MACHINE", nullptr, "v", &out));
    EXPECT_FALSE(pf_RegQueryString("HKEY_LOCAL_MACHINE", "K", nullptr, &out));
    EXPECT_FALSE(pf_RegQueryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "DebugFile",
                                   nullptr));
}

TEST_F(RegistryFile, OnlyASmallRegularFileIsRead)
{
    // A FIFO would block a plain open until a writer comes; a huge file would
    // be read whole. Both read as no registry, at once.
    const std::string fifo = path_ + ".fifo";
    // The FIFO sits beside the fixture's file and no process ever opens it for writing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv(PF_REGISTRY_ENV, fifo.c_str(), 1);
    std::string out = "unchanged";
    EXPECT_FALSE(pf_RegQueryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "DebugFile", &out));
    unlink(fifo.c_str());

    std::string big = kRegistryText;
    // The padding is newlines, so the text is unchanged and only the size, one byte over
    // PF_REGISTRY_MAX_BYTES, makes the lookup fail.
    big.resize(PF_REGISTRY_MAX_BYTES + 1, '\n');
    std::ofstream(path_, std::ios::trunc) << big;
    setenv(PF_REGISTRY_ENV, path_.c_str(), 1);
    EXPECT_FALSE(pf_RegQueryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "DebugFile", &out));
    EXPECT_EQ(out, "unchanged");
    // Shrinking to exactly the cap removes one trailing newline, so the limit is inclusive and the
    // value is found again.
    big.resize(PF_REGISTRY_MAX_BYTES);
    std::ofstream(path_, std::ios::trunc) << big;
    EXPECT_TRUE(pf_RegQueryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\Korvanta Software\\Setup1\\ODBC", "DebugFile", &out))
        << "a file at the cap is still read";
    EXPECT_EQ(out, "/tmp/kvt trace.log");
}

// ---- private output files (traces) -----------------------------------------------------

TEST(PfPrivateOutput, NewFileIs0600AndAnOldOneIsEmptied)
{
    // The pid in the directory name keeps test processes running at the same time from colliding,
    // and mode 0700 makes the directory private.
    std::string dir = pf_TempDir() + "/kvt_out_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/t.log";
    // A zero umask hides no mode bits, so the 0600 checked below is the mode the function itself
    // requests.
    const mode_t oldMask = umask(0);
    int fd = pf_OpenPrivateOutput(file.c_str());
    umask(oldMask);
    ASSERT_GE(fd, 0) << strerror(errno);
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "writes block as usual once opened";
    EXPECT_EQ(write(fd, "old text", 8), 8);
    close(fd);
    // A second open of the same name must truncate the file: the 8 bytes written above are gone,
    // so the size is 0.
    fd = pf_OpenPrivateOutput(file.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "an existing trace starts again";
    close(fd);

    // A link planted at the name, a FIFO and a directory are refused; the
    // link's target is left as it was.
    const std::string victim = dir + "/victim", link = dir + "/link", fifo = dir + "/fifo";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string path;
        int err;
    } refused[] = {{"symbolic link", link, ELOOP}, {"FIFO without a reader", fifo, EINVAL}, {"directory", dir, EISDIR}};
    for (const auto& r : refused) {
        // errno is cleared first so the check sees the value set by this call, not one left over
        // from an earlier call.
        errno = 0;
        EXPECT_EQ(pf_OpenPrivateOutput(r.path.c_str()), -1) << r.what;
        EXPECT_EQ(errno, r.err) << r.what;
    }
    // Reading the link's target back shows that the refusal neither opened nor truncated the file
    // behind the link.
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "precious");
    // unlink on link removes only the link itself. The directory must be empty before rmdir can
    // remove it.
    for (const auto& f : {file, victim, link, fifo}) unlink(f.c_str());
    rmdir(dir.c_str());
}

// Someone else's file, one others may open, and a path through a linked
// directory are refused, each with its reason, and left as they were.
TEST(PfPrivateOutput, OthersFilesAndLinkedDirectoriesAreRefused)
{
    std::string dir = pf_TempDir() + "/kvt_out2_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
    // linked is a symbolic link to real, so dir/linked/t.log and dir/real/t.log are two paths to
    // the same file.
    ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/linked").c_str()), 0);
    const std::string open666 = dir + "/open666", foreign = dir + "/foreign", inReal = dir + "/real/t.log";
    for (const auto& f : {open666, foreign, inReal}) std::ofstream(f) << "precious";
    ASSERT_EQ(chmod(open666.c_str(), 0666), 0);
    ASSERT_EQ(chmod(foreign.c_str(), 0600), 0);
    // Changing a file's owner needs root. Without root, the "another user's file" row reuses
    // open666, which is refused for its mode, so the row still expects EPERM.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(inReal.c_str(), 0600), 0);
    // why is the reason text the function is expected to write; nullptr skips that check for the
    // row whose file depends on privilege.
    const struct {
        const char* what;
        std::string path;
        int err;
        const char* why;
    } refused[] = {
        {"a file others may open", open666, EPERM, "its group or other users may open it"},
        {"a directory link in the path", dir + "/linked/t.log", ELOOP, "a directory in its path is a symbolic link"},
        {"a directory link in the middle of the path", dir + "/linked/../real/t.log", ELOOP,
         "a directory in its path is a symbolic link"},
        {"another user's file (as root only)", root ? foreign : open666, EPERM, nullptr},
    };
    // The third row shows that a link anywhere in the path is refused, even when a later .. step
    // leads back out of it.
    for (const auto& r : refused) {
        std::string why;
        errno = 0;
        EXPECT_EQ(pf_OpenPrivateOutput(r.path.c_str(), &why), -1) << r.what;
        EXPECT_EQ(errno, r.err) << r.what;
        if (r.why) {
            EXPECT_EQ(why, r.why) << r.what;
        }
    }
    // Only when running as root does foreign belong to another user, so only then can its own
    // reason text be checked.
    if (root) {
        std::string why;
        pf_OpenPrivateOutput(foreign.c_str(), &why);
        EXPECT_EQ(why, "it belongs to another user");
    }
    // Every refused file still reads "precious", so no refusal truncated or rewrote it.
    for (const auto& f : {open666, foreign, inReal}) {
        std::ifstream in(f);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "precious") << f;
    }
    // The same file reached without the link is ours and private: opened.
    const int fd = pf_OpenPrivateOutput((dir + "/real/../real/t.log").c_str());
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0) close(fd);
    // A bare name is made in the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const int bare = pf_OpenPrivateOutput("bare.log");
    EXPECT_GE(bare, 0) << strerror(errno);
    if (bare >= 0) close(bare);
    ASSERT_EQ(chdir(cwd), 0);
    // unlink on dir/linked removes only the link, which leaves real empty so that rmdir can remove
    // it.
    for (const auto& f : {open666, foreign, inReal, dir + "/bare.log", dir + "/linked"}) unlink(f.c_str());
    rmdir((dir + "/real").c_str());
    rmdir(dir.c_str());
}

// ---- temporary files ---------------------------------------------------------------

TEST(PfTempFile, CreatedWithMode0600UnderUmask)
{
    const mode_t oldMask = umask(0);   // even a permissive umask gives 0600
    std::string path;
    const int fd = pf_CreateTempFile(pf_TempDir(), "kvt_test_", &path);
    umask(oldMask);
    ASSERT_GE(fd, 0) << strerror(errno);
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // rfind with position 0 finds a match only at the start, so this checks that the path begins
    // with the temporary directory, a slash and the prefix.
    EXPECT_EQ(path.rfind(pf_TempDir() + "/kvt_test_", 0), 0u) << path;
    const int flags = fcntl(fd, F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    unlink(path.c_str());
}

TEST(PfTempFile, ExistingNameRefusedByExclusiveCreate)
{
    std::string path;
    const int fd = pf_CreateTempFile("/tmp", "kvt_excl_", &path);
    ASSERT_GE(fd, 0);
    // The flags the driver uses refuse to open a name that exists (a file an
    // attacker planted, or a symbolic link to one).
    const int again = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    EXPECT_EQ(again, -1);
    EXPECT_EQ(errno, EEXIST);
    const std::string link = path + ".lnk";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // O_CREAT with O_EXCL fails at a name that is a symbolic link, even though the link's target
    // exists.
    EXPECT_EQ(open(link.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600), -1);
    unlink(link.c_str());
    close(fd);
    unlink(path.c_str());
}

TEST(PfTempFile, NamesAreDistinct)
{
    std::set<std::string> names;
    std::vector<int> fds;
    for (int i = 0; i < 50; ++i) {
        std::string path;
        // The directory is given with a trailing slash, and the check below shows that the joined
        // path does not double it.
        const int fd = pf_CreateTempFile("/tmp/", "kvt_many_", &path);
        ASSERT_GE(fd, 0);
        // All 50 files stay open until the end, so a repeated name cannot come from reusing the
        // name of a file that was deleted.
        EXPECT_TRUE(names.insert(path).second) << path;
        EXPECT_EQ(path.find("//"), std::string::npos);
        fds.push_back(fd);
    }
    for (int fd : fds) close(fd);
    for (const auto& p : names) unlink(p.c_str());
}

TEST(PfTempFile, MissingDirectoryFails)
{
    std::string path = "unchanged";
    // A directory that does not exist fails with ENOENT and leaves path untouched; an empty
    // directory or a null output pointer also returns -1.
    EXPECT_EQ(pf_CreateTempFile("/nonexistent/kvt", "x", &path), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(pf_CreateTempFile("", "x", &path), -1);
    EXPECT_EQ(pf_CreateTempFile("/tmp", "x", nullptr), -1);
}

TEST(PfTempDir, FollowsTmpdir)
{
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    // pf_TempDir uses TMPDIR when it is set and not empty, and falls back to /tmp when it is empty
    // or unset.
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(pf_TempDir(), "/var/tmp");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(pf_TempDir(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(pf_TempDir(), "/tmp");
    // If TMPDIR was unset before the test, it stays unset after the unsetenv above.
    if (saved) setenv("TMPDIR", saved->c_str(), 1);
}

// ---- user, thread, module -------------------------------------------------------------

TEST(PfSys, UserNameIsKnown)
{
    std::string name;
    ASSERT_TRUE(pf_UserName(&name));
    EXPECT_FALSE(name.empty());
    // A null output pointer makes the call return false.
    EXPECT_FALSE(pf_UserName(nullptr));
}

TEST(PfSys, ThreadIdsDifferPerThreadAndMainIsPid)
{
    // The test body runs on the process's main thread, whose id is expected to equal the pid; a
    // second thread must get a different, non-zero id.
    const uint64_t mine = pf_ThreadId();
    EXPECT_EQ(mine, static_cast<uint64_t>(getpid()));
    uint64_t other = 0;
    // other is written by the thread and read only after join, so the read sees the thread's
    // write.
    std::thread t([&other] { other = pf_ThreadId(); });
    t.join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(PfSys, ModulePathOfOwnCode)
{
    std::string path;
    // The address of pf_ModulePath itself lies in the code that holds it, which is linked into
    // this executable.
    ASSERT_TRUE(pf_ModulePath(reinterpret_cast<const void*>(&pf_ModulePath), &path));
    char self[4096];
    // readlink does not add a terminating NUL, hence the one byte kept free and self[n] set below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The test executable links the common library statically.
    char real[4096];
    // realpath resolves any links in the returned path so that it can be compared with the
    // resolved target of /proc/self/exe.
    ASSERT_NE(realpath(path.c_str(), real), nullptr);
    EXPECT_STREQ(real, self);
    EXPECT_FALSE(pf_ModulePath(nullptr, &path));
    int onStack = 0;
    // A stack address belongs to no loaded module, so the lookup fails.
    EXPECT_FALSE(pf_ModulePath(&onStack, &path));
}

}  // namespace
