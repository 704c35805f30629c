#include "drv_jdbc/agent_server.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <pthread.h>

#include "drv_jdbc/agent_connect.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/jni_call.h"
#include "drv_jdbc/jvm_loader.h"
#include "drv_jdbc/xaxid_class.h"
#include "util/containers.h"
#include "util/log.h"
#include "util/sqlstate.h"
#include "util/str_util.h"

// Why this thread's last server allocation failed, for the connect's diagnostic.
static thread_local std::string t_serverFailure;

namespace {

constexpr int32_t THREAD_LIST_BUCKETS = 1024;
constexpr jsize MAX_ADOPTED_VMS = 2;

// Process-wide state; everything but vm is read and written under AgentMutex.
struct AgentProcess {
    std::atomic<JavaVM*> vm{nullptr};   // set once, never cleared
    JNIEnv* serverEnv = nullptr;        // of the thread that created or adopted the VM
    HTAB* threads = nullptr;            // JNIEnv* (pointer-sized key) -> AGENT_THREAD_*
    int openCount = 0;
    AgentHandle serverHandle = 0;
};
AgentProcess s_proc;

// Set by an exit handler: library destructors run after it, at a time when the
// VM may be in any state, so no JNI work is done from then on.
std::atomic<int> s_exiting{0};
std::once_flag s_exitHandlerOnce;

void MarkExiting()
{
    // The last moment for Java work: the pools kept for the process close
    // their connections, so the servers see them go.
    if (s_proc.vm.load()) agentCloseKeptDataSources();
    s_exiting.store(1);
}

void LogError(const char* text)
{
    log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "%s", text);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void AddOption(std::vector<std::string>* out, const char* begin, const char* end)
{
    std::string item(begin, end);
    str_RTrim(item.data());
    item.resize(strlen(item.c_str()));
    if (!item.empty()) out->push_back(std::move(item));
}

void ListThread(JNIEnv* env, intptr_t value)
{
    if (s_proc.threads && !htab_Insert(s_proc.threads, &env, value))
        LogError("Can't list the thread attached to the JVM");
}

int Listed(JNIEnv* env)
{
    return s_proc.threads && htab_FindNode(s_proc.threads, &env) ? 1 : 0;
}

JavaVMAttachArgs AttachArgs()
{
    return JavaVMAttachArgs{jniVersion(), nullptr, nullptr};
}

JClassRef s_threadClass{"java/lang/Thread"};
JClassRef s_loaderClass{"java/lang/ClassLoader"};
JMethodRef s_currentThread{&s_threadClass, "currentThread", "()Ljava/lang/Thread;", 1};
JMethodRef s_getContextLoader{&s_threadClass, "getContextClassLoader", "()Ljava/lang/ClassLoader;"};
JMethodRef s_setContextLoader{&s_threadClass, "setContextClassLoader", "(Ljava/lang/ClassLoader;)V"};
JMethodRef s_systemLoader{&s_loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;", 1};

// A thread attached through JNI starts without a context class loader, and
// DriverManager and ServiceLoader look JDBC drivers up through it: give it the
// system class loader, which sees the class path.
void GiveContextLoader(JNIEnv* env)
{
    JLocalFrame frame(env, 8);
    jvalue thread{}, loader{}, system{};
    if (!frame.ok() || jCallRef(env, nullptr, &s_currentThread, &thread) != ST_OK ||
        jCallRef(env, thread.l, &s_getContextLoader, &loader) != ST_OK)
        loader.l = nullptr;
    else if (!loader.l && jCallRef(env, nullptr, &s_systemLoader, &system) == ST_OK)
        jCallRef(env, thread.l, &s_setContextLoader, nullptr, system.l);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        LogError("Can't set the context class loader of the attached thread");
    }
}

// Attaches the calling thread (no name, no group) and readies it for JDBC.
jint AttachThread(JavaVM* vm, JNIEnv** env)
{
    JavaVMAttachArgs args = AttachArgs();
    jint rc = vm->AttachCurrentThread((void**)env, &args);
    if (rc == JNI_OK) GiveContextLoader(*env);
    return rc;
}

// A thread the agent attached leaves the VM when it ends (thread pools retire
// threads, servers run a thread per request): else the VM keeps a Java thread
// and its memory for every thread that ever called. The hook is a thread key
// whose value is set while the agent holds the thread attached; the key's
// destructor runs as the thread ends, outside any call of the driver.
pthread_key_t s_exitKey;
bool s_exitKeyMade = false;

void DetachAtThreadEnd(void*);

void MarkAttached(JNIEnv* env)
{
    static std::once_flag once;
    std::call_once(once, [] { s_exitKeyMade = pthread_key_create(&s_exitKey, DetachAtThreadEnd) == 0; });
    if (s_exitKeyMade) pthread_setspecific(s_exitKey, env);
    ListThread(env, AGENT_THREAD_ATTACHED);
}

// Detaches the calling thread, attached by the agent as env, and forgets it.
// Under AgentMutex.
void DetachAttached(JavaVM* vm, JNIEnv* env)
{
    if (vm->DetachCurrentThread() != JNI_OK) {
        LogError("Can't detach JVM from current thread");
        return;
    }
    if (s_proc.threads) htab_Delete(s_proc.threads, &env);
    if (s_exitKeyMade) pthread_setspecific(s_exitKey, nullptr);
}

void DetachAtThreadEnd(void*)
{
    JavaVM* vm = s_proc.vm.load();
    JNIEnv* env = nullptr;
    if (!vm || s_exiting.load() || vm->GetEnv((void**)&env, jniVersion()) != JNI_OK || !env) return;
    CsLock lock(AgentMutex());
    if (env != s_proc.serverEnv) DetachAttached(vm, env);
}

// Drops the agent's state (the VM stays). Under AgentMutex; env may be NULL.
void DropState(AgentServer* server, JNIEnv* env)
{
    g_agent.tablesReady = 0;
    HandleTableFree(&g_agent.serverTable);
    HandleTableFree(&g_agent.connTable);
    HandleTableFree(&g_agent.stmtTable);
    if (server) {
        if (env) {
            if (server->xidClass) env->DeleteGlobalRef(server->xidClass);
            if (server->classLoader) env->DeleteGlobalRef(server->classLoader);
        }
        agentErrClear(&server->errs);
        CsDelete(&server->lock);
        free(server);
    }
    htab_Free(s_proc.threads);
    s_proc.threads = nullptr;
    s_proc.serverEnv = nullptr;
    s_proc.serverHandle = 0;
    s_proc.openCount = 0;
}

StatusCode InitTables()
{
    struct {
        HandleTable* table;
        uint32_t tag;
    } const tables[] = {
        {&g_agent.serverTable, AGENT_SERVER_TAG},
        {&g_agent.connTable, AGENT_CONN_TAG},
        {&g_agent.stmtTable, AGENT_STMT_TAG},
    };
    for (const auto& t : tables) {
        if (HandleTableInit(t.table, t.tag) != ST_OK) return SC_S1000_GENERAL;
        HandleTableInitLock(t.table);
    }
    g_agent.tablesReady = 1;
    return ST_OK;
}

// The calling thread's environment for the first open: attached already (the
// thread that created the VM), or attached now (an adopted VM). A thread
// attached here is not listed: it stays attached.
JNIEnv* ServerThreadEnv(JavaVM* vm)
{
    JNIEnv* env = nullptr;
    jint rc = vm->GetEnv((void**)&env, jniVersion());
    if (rc == JNI_EDETACHED) rc = AttachThread(vm, &env);
    if (rc != JNI_OK || !env) {
        LogError("Can't attach JVM to current thread");
        return nullptr;
    }
    return env;
}

StatusCode LoadXidClass(JNIEnv* env, AgentServer* server)
{
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    jclass cls = nullptr;
    if (frame.ok() && jLoadXidClass(env, &cls) == ST_OK)
        server->xidClass = (jclass)env->NewGlobalRef(cls);
    if (!server->xidClass) {
        LogError("Can't load XID class");
        env->ExceptionClear();
        return SC_S1000_GENERAL;
    }
    return ST_OK;
}

StatusCode FirstOpen(AgentHandle* outServer)
{
    std::call_once(s_exitHandlerOnce, [] { atexit(MarkExiting); });
    StatusCode rc = InitTables();
    if (rc != ST_OK) {
        DropState(nullptr, nullptr);
        return rc;
    }
    s_proc.threads = htab_Create(THREAD_LIST_BUCKETS, (int32_t)sizeof(JNIEnv*));
    if (!s_proc.threads) {
        LogError("Can't create environment list");
        DropState(nullptr, nullptr);
        return SC_S1001_NO_MEMORY;
    }
    auto* server = (AgentServer*)calloc(1, sizeof(AgentServer));
    if (!server) {
        DropState(nullptr, nullptr);
        return SC_S1001_NO_MEMORY;
    }
    CsInit(&server->lock);

    JavaVM* vm = s_proc.vm.load();
    if (!vm) {
        std::string why;
        const JvmLibrary* lib = jvmLoadLibrary(&why);
        if (!lib) {
            log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't load the Java VM library libjvm.so: tried %s",
                      why.c_str());
            t_serverFailure = "the Java VM library libjvm.so could not be loaded: tried " + why;
            DropState(server, nullptr);
            return SC_S1000_GENERAL;
        }
        JavaVM* vms[MAX_ADOPTED_VMS] = {};
        jsize found = 0;
        if (lib->getCreatedJavaVMs(vms, MAX_ADOPTED_VMS, &found) == JNI_OK && found > 0) {
            s_proc.vm.store(vms[0]);
        } else if (jint jrc = jCreateJVM(); jrc != JNI_OK) {
            log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't create Java VM [%d|%s]", (int)jrc, jniErrorText(jrc));
            if (t_serverFailure.empty())
                t_serverFailure = std::string("the Java VM could not be created: ") + jniErrorText(jrc);
            DropState(server, nullptr);
            return SC_S1000_GENERAL;
        }
        vm = s_proc.vm.load();
    }

    JNIEnv* env = ServerThreadEnv(vm);
    if (!env) {
        DropState(server, nullptr);
        return SC_S1000_GENERAL;
    }
    jResolveCaptureClasses(env);
    if ((rc = LoadXidClass(env, server)) != ST_OK) {
        DropState(server, env);
        return rc;
    }
    server->env = env;
    AgentHandle handle = 0;
    if ((rc = HandleTableAdd(&g_agent.serverTable, &handle, server)) != ST_OK) {
        DropState(server, env);
        return rc;
    }
    s_proc.serverEnv = env;
    s_proc.serverHandle = handle;
    s_proc.openCount = 1;
    *outServer = handle;
    return ST_OK;
}

StatusCode LaterOpen(AgentHandle* outServer)
{
    JavaVM* vm = s_proc.vm.load();
    JNIEnv* env = nullptr;
    jint rc = vm->GetEnv((void**)&env, jniVersion());
    if (rc == JNI_EDETACHED) {
        rc = AttachThread(vm, &env);
        if (rc == JNI_OK) MarkAttached(env);
    }
    if (rc != JNI_OK) {
        LogError("Can't attach JVM to current thread");
        return SC_S1000_GENERAL;
    }
    ++s_proc.openCount;
    *outServer = s_proc.serverHandle;
    return ST_OK;
}

void LastClose(AgentServer* server)
{
    HandleTableRemove(&g_agent.serverTable, s_proc.serverHandle);
    JavaVM* vm = s_proc.vm.load();
    JNIEnv* env = nullptr;
    bool detach = false;
    {
        CsLock lock(&server->lock);
        agentErrClear(&server->errs);
        if (vm && !s_exiting.load()) {
            jint rc = vm->GetEnv((void**)&env, jniVersion());
            if (rc == JNI_EDETACHED) {
                // The global references still need a thread to be dropped from.
                JavaVMAttachArgs args = AttachArgs();
                rc = vm->AttachCurrentThread((void**)&env, &args);
                detach = rc == JNI_OK;
            } else {
                detach = rc == JNI_OK && Listed(env);
            }
            if (rc != JNI_OK) env = nullptr;
        }
        if (env) {
            if (server->xidClass) env->DeleteGlobalRef(server->xidClass);
            if (server->classLoader) env->DeleteGlobalRef(server->classLoader);
            server->xidClass = nullptr;
            server->classLoader = nullptr;
        }
        if (detach) DetachAttached(vm, env);
    }
    DropState(server, nullptr);
}

}  // namespace

static std::atomic<int> s_agentReady{0};

void agentSetReady() { s_agentReady.store(1); }

int agentIsReady() { return s_agentReady.load(); }

CsSection* AgentMutex()
{
    // Never deleted: a close may still run while the process exits.
    static CsSection* mutex = [] {
        auto* cs = new CsSection{};
        CsInit(cs);
        return cs;
    }();
    return mutex;
}

const char* jniErrorText(jint code)
{
    static constexpr struct {
        jint code;
        const char* text;
    } kTexts[] = {
        {JNI_EINVAL, "invalid arguments"},  {JNI_EEXIST, "VM already created"},
        {JNI_ENOMEM, "not enough memory"},  {JNI_EVERSION, "JNI version error"},
        {JNI_EDETACHED, "thread detached from the VM"},
    };
    for (const auto& t : kTexts)
        if (t.code == code) return t.text;
    return "unknown error";
}

std::vector<std::string> jvmSplitOptions(const char* text)
{
    std::vector<std::string> items;
    if (!text) return items;
    const char* p = text;
    while (*p && IsBlank(*p)) ++p;
    const char* start = p;
    for (; *p; ++p) {
        if (IsBlank(*p) && p[1] == '-') {
            AddOption(&items, start, p);
            start = p + 1;
            if ((int)items.size() >= JVM_MAX_EXTRA_OPTIONS) return items;
        }
    }
    AddOption(&items, start, p);
    return items;
}

std::vector<std::string> jvmBuildOptions(const char* classPath, const char* extraOptions)
{
    std::vector<std::string> options;
    options.push_back(std::string("-Djava.class.path=") + (classPath ? classPath : "."));
    for (std::string& o : jvmSplitOptions(extraOptions)) options.push_back(std::move(o));
    return options;
}

jint jCreateJVM()
{
    const JvmLibrary* lib = jvmLoadLibrary(nullptr);
    if (!lib) return JNI_ERR;
    std::vector<std::string> options;
    std::vector<JavaVMOption> jvmOptions;
    try {
        const char* cp = getenv("CLASSPATH");
        options = jvmBuildOptions(cp ? cp : ".", getenv("KVT_JVM_OPTS"));
        std::vector<std::string> host = jvmHostOptions();
        options.insert(options.begin() + 1, host.begin(), host.end());
        for (std::string& o : options) jvmOptions.push_back(JavaVMOption{o.data(), nullptr});
        // A VM that refuses its options ends the process: a child tries them first.
        if (const char* extra = getenv("KVT_JVM_OPTS"); extra && *extra) {
            std::string why;
            if (!jvmCheckOptions(lib, jvmSplitOptions(extra), &why)) {
                t_serverFailure = why;
                return JNI_EINVAL;
            }
        }
    } catch (const std::bad_alloc&) {
        return JNI_ENOMEM;
    }
    JavaVMInitArgs args{};
    args.version = jniVersion();
    args.nOptions = (jint)jvmOptions.size();
    args.options = jvmOptions.data();
    args.ignoreUnrecognized = JNI_TRUE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jint rc = lib->createJavaVM(&vm, (void**)&env, &args);
    if (rc == JNI_OK) {
        CsLock lock(AgentMutex());
        s_proc.vm.store(vm);
        ListThread(env, AGENT_THREAD_CREATED_VM);
    }
    return rc;
}

StatusCode agentAllocServer(const void*, AgentHandle* outServer)
{
    if (!outServer) return SC_S1009_INVALID_ARG;
    *outServer = 0;
    CsLock lock(AgentMutex());
    return s_proc.openCount > 0 ? LaterOpen(outServer) : FirstOpen(outServer);
}

StatusCode agentFreeServer(AgentHandle server)
{
    CsLock lock(AgentMutex());
    AgentServer* rec = s_proc.openCount > 0 && server == s_proc.serverHandle ? agentServerFromHandle(server) : nullptr;
    if (!rec) return SC_S1009_INVALID_ARG;
    if (--s_proc.openCount == 0) LastClose(rec);
    return ST_OK;
}

std::string agentServerFailure()
{
    std::string why;
    why.swap(t_serverFailure);
    return why;
}

JNIEnv* jAttachThread()
{
    JavaVM* vm = s_proc.vm.load();
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    jint rc = vm->GetEnv((void**)&env, jniVersion());
    if (rc == JNI_OK) return env;
    if (rc != JNI_EDETACHED) return nullptr;
    if (AttachThread(vm, &env) != JNI_OK) {
        LogError("Can't attach JVM to current thread");
        return nullptr;
    }
    CsLock lock(AgentMutex());
    MarkAttached(env);
    return env;
}

void jDetachThread()
{
    JavaVM* vm = s_proc.vm.load();
    if (!vm || s_exiting.load()) return;
    JNIEnv* env = nullptr;
    if (vm->GetEnv((void**)&env, jniVersion()) != JNI_OK || !env) return;
    CsLock lock(AgentMutex());
    if (env == s_proc.serverEnv || !Listed(env)) return;
    DetachAttached(vm, env);
}

JavaVM* agentJavaVM()
{
    return s_proc.vm.load();
}

int agentOpenCount()
{
    CsLock lock(AgentMutex());
    return s_proc.openCount;
}

int agentThreadListed(JNIEnv* env)
{
    CsLock lock(AgentMutex());
    return Listed(env);
}
