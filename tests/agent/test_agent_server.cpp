// The Java VM and the agent server: creation, adoption, the open count, thread
// attachment and the failure without a VM.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent_test_util.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/jni_call.h"
#include "drv_jdbc/xaxid_class.h"
#include "util/sqlstate.h"

namespace {

std::string JavaProperty(JNIEnv* env, const char* name)
{
    static JClassRef system{"java/lang/System"};
    static JMethodRef getProperty{&system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;", 1};
    // Frees the local references made here, including the jstring built from name, when the
    // function returns.
    JLocalFrame frame(env, 16);
    jvalue r{};
    // A null object selects the static call.
    if (jCallRef(env, nullptr, &getProperty, &r, jStringFromC(env, name, 1)) != 0 || !r.l) return "<none>";
    char* text = jStringToC(env, (jstring)r.l, 1);
    std::string out = text ? text : "<none>";
    free(text);
    return out;
}

// Asks the runtime MXBean for the arguments the VM was started with and returns the list's
// toString text. It returns an empty string if that text comes back null.
std::string VmInputArguments(JNIEnv* env)
{
    JLocalFrame frame(env, 16);
    jclass mf = env->FindClass("java/lang/management/ManagementFactory");
    jmethodID getRuntime = env->GetStaticMethodID(mf, "getRuntimeMXBean", "()Ljava/lang/management/RuntimeMXBean;");
    jobject bean = env->CallStaticObjectMethod(mf, getRuntime);
    jobject list = nullptr;
    jCallObjectMethod(env, bean, nullptr, "getInputArguments", "()Ljava/util/List;", &list);
    jobject text = nullptr;
    jCallObjectMethod(env, list, nullptr, "toString", "()Ljava/lang/String;", &text);
    char* s = jStringToC(env, (jstring)text, 1);
    std::string out = s ? s : "";
    free(s);
    return out;
}

// The VM outlives every test in the process, so the checks on class path and options run only when
// this test is the one that creates it.
TEST(AgentServer, FirstOpenCreatesTheVmWithTheClassPathAndOptions)
{
    // Sampled before OpenServer, because the open is what creates the VM.
    bool vmBefore = agentJavaVM() != nullptr;
    OpenServer server;
    ASSERT_EQ(server.status, 0);
    ASSERT_NE(server.env, nullptr);
    // The open must still succeed on an adopted VM, so the skip comes after those asserts.
    if (vmBefore) GTEST_SKIP() << "the VM was created before this test";
    EXPECT_EQ(agentOpenCount(), 1);
    // An unset CLASSPATH gives a class path of ".".
    EXPECT_EQ(JavaProperty(server.env, "java.class.path"), getenv("CLASSPATH") ? getenv("CLASSPATH") : ".");
    // The VM was started with -Xcheck:jni, which makes JNI misuse in the other tests fail loudly.
    EXPECT_NE(VmInputArguments(server.env).find("-Xcheck:jni"), std::string::npos) << VmInputArguments(server.env);
    // The creating thread is the server's thread and is listed as such.
    EXPECT_TRUE(agentThreadListed(server.env));
    // The handle resolves to the server record, which keeps the creating thread's env and a loaded
    // XAXid class.
    AgentServer* rec = agentServerFromHandle(server.handle);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->env, server.env);
    EXPECT_NE(rec->xidClass, nullptr);
}

// Every open returns the same handle and raises the open count by one. Each free lowers the count
// by one, and the handle resolves only while the count is above zero.
TEST(AgentServer, LaterOpensCountUpAndShareTheHandle)
{
    AgentHandle first = 0, second = 0;
    ASSERT_EQ(agentAllocServer(nullptr, &first), 0);
    ASSERT_EQ(agentAllocServer(nullptr, &second), 0);
    EXPECT_EQ(first, second);
    // The server tag sits in the top 16 bits of the handle.
    EXPECT_EQ(first >> 16, AGENT_SERVER_TAG);
    EXPECT_EQ(agentOpenCount(), 2);
    EXPECT_EQ(agentFreeServer(second), 0);
    EXPECT_EQ(agentOpenCount(), 1);
    EXPECT_NE(agentServerFromHandle(first), nullptr) << "still open once";
    EXPECT_EQ(agentFreeServer(first), 0);
    EXPECT_EQ(agentOpenCount(), 0);
    EXPECT_EQ(agentServerFromHandle(first), nullptr);
}

TEST(AgentServer, UnknownOrClosedHandleIsAnInvalidArgument)
{
    // A value the test never allocated is refused and changes nothing.
    EXPECT_EQ(agentFreeServer(0xAAAA0007u), SC_S1009_INVALID_ARG);
    AgentHandle h = 0;
    ASSERT_EQ(agentAllocServer(nullptr, &h), 0);
    ASSERT_EQ(agentFreeServer(h), 0);
    // A second free of the same handle is refused, and the count stays at zero rather than going
    // negative.
    EXPECT_EQ(agentFreeServer(h), SC_S1009_INVALID_ARG);
    EXPECT_EQ(agentOpenCount(), 0);
    // A null output pointer is refused.
    EXPECT_EQ(agentAllocServer(nullptr, nullptr), SC_S1009_INVALID_ARG);
}

// The last close leaves the VM in place, so a reopen adopts the same JavaVM pointer instead of
// creating another.
TEST(AgentServer, CloseAndReopenAdoptsTheSameVm)
{
    AgentHandle h = 0;
    ASSERT_EQ(agentAllocServer(nullptr, &h), 0);
    JavaVM* vm = agentJavaVM();
    ASSERT_EQ(agentFreeServer(h), 0);
    ASSERT_EQ(agentAllocServer(nullptr, &h), 0);
    EXPECT_EQ(agentJavaVM(), vm);
    // The close may have detached this thread; jAttachThread attaches it again for the checks
    // below.
    JNIEnv* env = jAttachThread();
    ASSERT_NE(env, nullptr);
    // The reopened server works: the XAXid class is there again.
    AgentServer* rec = agentServerFromHandle(h);
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec->xidClass, nullptr);
    EXPECT_EQ(agentFreeServer(h), 0);
}

// A worker thread begins detached. The first jAttachThread attaches it and records it as
// agent-attached, a second call returns the same env, and jDetachThread both detaches and unlists
// it.
TEST(AgentServer, SecondThreadAttachesOnFirstUseAndIsListed)
{
    OpenServer server;
    ASSERT_EQ(server.status, 0);
    JavaVM* vm = agentJavaVM();
    std::thread([vm] {
        JNIEnv* probe = nullptr;
        // JNI_EDETACHED shows the thread has no env before the agent is used.
        EXPECT_EQ(vm->GetEnv((void**)&probe, JNI_VERSION_1_4), JNI_EDETACHED);
        JNIEnv* env = jAttachThread();
        ASSERT_NE(env, nullptr);
        EXPECT_TRUE(agentThreadListed(env));
        EXPECT_EQ(jAttachThread(), env) << "a second use finds the thread attached";
        jDetachThread();
        EXPECT_FALSE(agentThreadListed(env));
        EXPECT_EQ(vm->GetEnv((void**)&probe, JNI_VERSION_1_4), JNI_EDETACHED);
    }).join();
}

// An open from a thread other than the VM's creator attaches that thread and lists it. Its free
// lowers the count back to the fixture's one open.
TEST(AgentServer, LaterOpenOnANewThreadAttachesAndListsIt)
{
    OpenServer server;
    ASSERT_EQ(server.status, 0);
    std::thread([] {
        AgentHandle h = 0;
        ASSERT_EQ(agentAllocServer(nullptr, &h), 0);
        JNIEnv* env = nullptr;
        ASSERT_EQ(agentJavaVM()->GetEnv((void**)&env, JNI_VERSION_1_4), JNI_OK);
        EXPECT_TRUE(agentThreadListed(env));
        EXPECT_EQ(agentFreeServer(h), 0);
        // Detached before the thread returns, so the worker leaves no agent attach behind.
        jDetachThread();
    }).join();
    EXPECT_EQ(agentOpenCount(), 1);
}

// A thread the application attached itself is handed its existing env but is not listed.
// jDetachThread leaves it attached, so detaching remains the application's job.
TEST(AgentServer, ThreadNotAttachedByTheAgentIsNeverDetached)
{
    OpenServer server;
    ASSERT_EQ(server.status, 0);
    JavaVM* vm = agentJavaVM();
    std::thread([vm] {
        JNIEnv* own = nullptr;
        ASSERT_EQ(vm->AttachCurrentThread((void**)&own, nullptr), JNI_OK);
        EXPECT_EQ(jAttachThread(), own);
        EXPECT_FALSE(agentThreadListed(own));
        jDetachThread();
        JNIEnv* probe = nullptr;
        EXPECT_EQ(vm->GetEnv((void**)&probe, JNI_VERSION_1_4), JNI_OK) << "still attached";
        // The application undoes its own attach, since the agent will not.
        vm->DetachCurrentThread();
    }).join();
}

// A thread ends without a disconnect (a pool retires it): the agent's attach
// ends with it, and the VM no longer counts its Java thread alive; a thread
// the application attached itself stays as the application left it.
TEST(AgentServer, AThreadTheAgentAttachedLeavesTheVmWhenItEnds)
{
    OpenServer server;
    ASSERT_EQ(server.status, 0);
    JavaVM* vm = agentJavaVM();
    JNIEnv* env = jAttachThread();
    ASSERT_NE(env, nullptr);
    jclass local = env->FindClass("java/lang/Thread");
    // Method IDs stay valid across threads, but a class reference needs a global ref to be used on
    // the workers.
    auto threadClass = (jclass)env->NewGlobalRef(local);   // used on the other threads
    env->DeleteLocalRef(local);
    jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    jmethodID isAlive = env->GetMethodID(threadClass, "isAlive", "()Z");
    // The loop runs once with the agent doing the attach and once with the application attaching
    // first.
    for (bool ownAttach : {false, true}) {
        SCOPED_TRACE(ownAttach ? "attached by the application" : "attached by the agent");
        jobject javaThread = nullptr;
        // The worker's Thread object is kept as a global ref so that the main thread can still ask
        // isAlive after the worker is joined.
        std::thread([&] {
            JNIEnv* own = nullptr;
            // The application attaches first and never detaches, so its Java thread should still
            // be alive after the native thread ends.
            if (ownAttach) ASSERT_EQ(vm->AttachCurrentThread((void**)&own, nullptr), JNI_OK);
            JNIEnv* te = jAttachThread();
            ASSERT_NE(te, nullptr);
            jobject t = te->CallStaticObjectMethod(threadClass, current);
            javaThread = te->NewGlobalRef(t);
            te->DeleteLocalRef(t);
        }).join();
        ASSERT_NE(javaThread, nullptr);
        // Only the application-attached thread still counts as alive.
        EXPECT_EQ(ownAttach, (bool)env->CallBooleanMethod(javaThread, isAlive));
        env->DeleteGlobalRef(javaThread);
    }
    env->DeleteGlobalRef(threadClass);
}

// A disconnect calls jDetachThread on the thread that created the VM. That thread is the server's
// thread and stays attached.
TEST(AgentServer, ServerThreadIsNotDetachedByADisconnect)
{
    OpenServer server;
    ASSERT_EQ(server.status, 0);
    jDetachThread();
    JNIEnv* probe = nullptr;
    EXPECT_EQ(agentJavaVM()->GetEnv((void**)&probe, JNI_VERSION_1_4), JNI_OK);
}

// Eight threads each run 40 open, attach and close rounds against an existing VM. Afterwards no
// call has failed, the count is back to zero, and a further open works.
TEST(AgentServer, ConcurrentOpensAndClosesKeepTheStateConsistent)
{
    {
        // The VM first, so that the race is between opens and closes.
        OpenServer warm;
        // The server is closed again at the end of this scope, so the count is zero when the race
        // begins.
        ASSERT_EQ(warm.status, 0);
    }
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < kRounds; ++i) {
                AgentHandle h = 0;
                // A zero handle is counted as a failure even when the status is 0.
                if (agentAllocServer(nullptr, &h) != 0 || !h) {
                    ++failures;
                    continue;
                }
                JNIEnv* env = jAttachThread();
                if (!env || env->GetVersion() < JNI_VERSION_1_4) ++failures;
                if (agentFreeServer(h) != 0) ++failures;
            }
            // Each worker detaches once after its rounds, not after every round.
            jDetachThread();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(agentOpenCount(), 0);
    // The state left by the race still supports a normal open, which raises the count to exactly
    // one.
    OpenServer after;
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(agentOpenCount(), 1);
}

// The child process has no VM and a JAVA_HOME with no JDK. The open fails with S1000 and leaves no
// handle, no count and no VM, and a second try fails the same way. The child's exit code is the
// last status, and its stderr carries the failure text naming both libjvm paths tried and
// JAVA_HOME.
TEST(AgentServer, WithoutAVmTheOpenFailsNamingThePathsTried)
{
    // The threadsafe style re-executes the test binary for the child, so it starts without the
    // parent's VM.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process starts without a VM; JAVA_HOME names a JDK-less place.
    EXPECT_EXIT(
        {
            setenv("JAVA_HOME", "/nonexistent/kvt-jdk", 1);
            AgentHandle h = 0;
            StatusCode rc = agentAllocServer(nullptr, &h);
            if (rc == SC_S1000_GENERAL && h == 0 && agentOpenCount() == 0 && !agentJavaVM()) {
                // A second try fails the same way (nothing was left half set up).
                rc = agentAllocServer(nullptr, &h);
            }
            // What the connect's diagnostic will say (the log has no sink here).
            fprintf(stderr, "%s\n", agentServerFailure().c_str());
            exit(rc);
        },
        ::testing::ExitedWithCode(SC_S1000_GENERAL),
        "the Java VM library libjvm.so could not be loaded: tried /nonexistent/kvt-jdk/lib/server/libjvm.so: .*"
        "/nonexistent/kvt-jdk/jre/lib/amd64/server/libjvm.so: .*JAVA_HOME");
}

}  // namespace

namespace {

// DriverManager and ServiceLoader find JDBC drivers through the thread's
// context class loader: an attached thread must have one.
bool HasContextLoader(JNIEnv* env)
{
    // Looks up the current Java thread and asks for its context class loader. The result is true
    // when that loader is non-null.
    JLocalFrame frame(env, 16);
    jclass local = env->FindClass("java/lang/Thread");
    auto threadClass = (jclass)env->NewGlobalRef(local);   // used on the other threads
    env->DeleteLocalRef(local);
    jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    jobject thread = env->CallStaticObjectMethod(threadClass, current);
    jobject loader = nullptr;
    jCallObjectMethod(env, thread, nullptr, "getContextClassLoader", "()Ljava/lang/ClassLoader;", &loader);
    return loader != nullptr;
}

// The first server is closed at the end of its scope. That detaches the opening thread, so the
// second open attaches it again, and both that thread and a worker must have a loader.
TEST(AgentServer, AttachedThreadsHaveAContextClassLoader)
{
    {
        OpenServer first;
        ASSERT_EQ(first.status, 0);
    }
    // Reopened: the first-open thread was detached by the last close and is attached again.
    OpenServer server;
    ASSERT_EQ(server.status, 0);
    EXPECT_TRUE(HasContextLoader(server.env));
    std::thread([] {
        JNIEnv* env = jAttachThread();
        ASSERT_NE(env, nullptr);
        EXPECT_TRUE(HasContextLoader(env));
        jDetachThread();
    }).join();
}

}  // namespace

namespace {

// Set by the child process before it exits, then freed by the exit handler.
AgentHandle s_exitServer = 0;

// Stands for a library destructor: registered before the first open, so it runs
// after the agent's own exit handler.
void CloseAtExit()
{
    // Reports through its exit code: 7 only when the free succeeded, the thread was attached both
    // before and after the detach, and the count ended at zero. Calling _exit stops any further
    // exit handlers from running.
    JNIEnv* env = nullptr;
    bool attachedBefore = agentJavaVM()->GetEnv((void**)&env, JNI_VERSION_1_4) == JNI_OK;
    StatusCode rc = agentFreeServer(s_exitServer);
    jDetachThread();
    bool attachedAfter = agentJavaVM()->GetEnv((void**)&env, JNI_VERSION_1_4) == JNI_OK;
    _exit(rc == 0 && attachedBefore && attachedAfter && agentOpenCount() == 0 ? 7 : 1);
}

// atexit runs handlers in reverse order of registration. CloseAtExit is registered before the
// first open, so it runs after the handler the agent registers during that open. The child must
// then end with code 7.
TEST(AgentServer, CloseWhileTheProcessExitsLeavesTheVmAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atexit(CloseAtExit);
            if (agentAllocServer(nullptr, &s_exitServer) != 0) _exit(2);
            exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
