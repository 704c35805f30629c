// Connect and disconnect through unixODBC beside JDBC's
// DriverManager.getConnection / Connection.close called through JNI in the
// same VM, on the PostgreSQL instance of scripts/pg.sh; and the first connect
// of a fresh process (VM start included) beside a fresh process that starts
// the VM through JNI and makes one JDBC connection.
// Usage: bench_connect [connects] [library]   (JAVA_HOME, CLASSPATH with postgresql.jar)
#include <dlfcn.h>
#include <jni.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bench_odbc.h"

namespace {

using CreateVm = jint (*)(JavaVM**, void**, void*);
using CreatedVms = jint (*)(JavaVM**, jsize, jsize*);

void* Jvm()
{
    const std::string path = Env("JAVA_HOME") + "/lib/server/libjvm.so";
    void* dl = dlopen(path.c_str(), RTLD_NOW);
    if (!dl) {
        fprintf(stderr, "bench_connect: %s\n", dlerror());
        exit(1);
    }
    return dl;
}

std::string Url() { return "jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") + "/postgres"; }

struct Jdbc {
    JNIEnv* env;
    jclass manager;
    jmethodID getConnection;
    jmethodID close;
    jstring url, user, pwd;
    explicit Jdbc(JNIEnv* e) : env(e)
    {
        // A thread attached from C has no context class loader: DriverManager
        // would see no driver on the class path without one.
        jclass loader = env->FindClass("java/lang/ClassLoader");
        jobject system = env->CallStaticObjectMethod(
            loader, env->GetStaticMethodID(loader, "getSystemClassLoader", "()Ljava/lang/ClassLoader;"));
        jclass thread = env->FindClass("java/lang/Thread");
        jobject current =
            env->CallStaticObjectMethod(thread, env->GetStaticMethodID(thread, "currentThread", "()Ljava/lang/Thread;"));
        env->CallVoidMethod(current, env->GetMethodID(thread, "setContextClassLoader", "(Ljava/lang/ClassLoader;)V"),
                            system);
        manager = (jclass)env->NewGlobalRef(env->FindClass("java/sql/DriverManager"));
        getConnection = env->GetStaticMethodID(manager, "getConnection",
                                               "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/sql/Connection;");
        close = env->GetMethodID(env->FindClass("java/sql/Connection"), "close", "()V");
        url = (jstring)env->NewGlobalRef(env->NewStringUTF(Url().c_str()));
        user = (jstring)env->NewGlobalRef(env->NewStringUTF(Env("KVT_PG_USER").c_str()));
        pwd = (jstring)env->NewGlobalRef(env->NewStringUTF(Env("KVT_PG_PASSWORD").c_str()));
    }
    void Cycle()
    {
        jobject c = env->CallStaticObjectMethod(manager, getConnection, url, user, pwd);
        if (env->ExceptionCheck() || !c) {
            env->ExceptionDescribe();
            exit(1);
        }
        env->CallVoidMethod(c, close);
        env->DeleteLocalRef(c);
    }
};

// The anchor of the first connect: VM start and one JDBC connection, in a
// process of its own (run as "bench_connect --first-jdbc").
int FirstJdbc()
{
    auto t0 = std::chrono::steady_clock::now();
    auto create = (CreateVm)dlsym(Jvm(), "JNI_CreateJavaVM");
    std::string cp = "-Djava.class.path=" + Env("CLASSPATH");
    JavaVMOption opt{const_cast<char*>(cp.c_str()), nullptr};
    JavaVMInitArgs args{JNI_VERSION_1_8, 1, &opt, JNI_TRUE};
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (create(&vm, (void**)&env, &args) != JNI_OK) return 1;
    Jdbc(env).Cycle();
    printf("%.6f\n", Seconds(t0));
    return 0;
}

// A fresh process's first connect: "--first-jdbc", or "--first-odbc" (the
// driver manager's and the driver's loading, the VM's start and the connect,
// timed from the first ODBC call; the connection string, password included,
// travels in the environment, not on a command line).
double RunFirst(const char* self, const char* mode)
{
    std::string cmd = std::string(self) + " " + mode;
    FILE* p = popen(cmd.c_str(), "r");
    double t = -1;
    if (!p || fscanf(p, "%lf", &t) != 1) t = -1;
    if (p) pclose(p);
    return t;
}

void OdbcCycle(const std::string& cs)
{
    Conn c(cs);
}

int FirstOdbc(const std::string& cs)
{
    auto t0 = std::chrono::steady_clock::now();
    OdbcCycle(cs);
    printf("%.6f\n", Seconds(t0));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--first-jdbc") == 0) return FirstJdbc();
    if (argc > 1 && strcmp(argv[1], "--first-odbc") == 0) return FirstOdbc(Env("KVT_BENCH_CS"));
    const long n = argc > 1 ? atol(argv[1]) : 200;
    const std::string lib = argc > 2 ? argv[2] : "build/libsrc/libtarvexbs.so";
    const std::string cs = "DRIVER={" + lib + "};JDBC=org.postgresql.Driver;URL=" + Url() + ";UID=" +
                           Env("KVT_PG_USER") + ";PWD=" + Env("KVT_PG_PASSWORD");
    // Each side's first connect in fresh processes, alternating, the best of five.
    setenv("KVT_BENCH_CS", cs.c_str(), 1);
    double firstJdbc = 1e9, first = 1e9;
    for (int i = 0; i < 5; ++i) {
        firstJdbc = std::min(firstJdbc, RunFirst(argv[0], "--first-jdbc"));
        first = std::min(first, RunFirst(argv[0], "--first-odbc"));
    }
    OdbcCycle(cs);
    auto t0 = std::chrono::steady_clock::now();

    JavaVM* vm = nullptr;
    jsize count = 0;
    auto created = (CreatedVms)dlsym(Jvm(), "JNI_GetCreatedJavaVMs");
    if (created(&vm, 1, &count) != JNI_OK || count < 1) return 1;
    JNIEnv* env = nullptr;
    vm->AttachCurrentThread((void**)&env, nullptr);
    Jdbc jdbc(env);
    // Warm both sides, then alternate rounds and keep each side's best.
    for (long i = 0; i < n; ++i) {
        OdbcCycle(cs);
        jdbc.Cycle();
    }
    double odbc = 1e9, java = 1e9;
    for (int round = 0; round < 5; ++round) {
        t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < n; ++i) OdbcCycle(cs);
        odbc = std::min(odbc, Seconds(t0) / (double)n);
        t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < n; ++i) jdbc.Cycle();
        java = std::min(java, Seconds(t0) / (double)n);
    }
    printf("connect+disconnect: warm %.2f ms (JDBC getConnection/close %.2f ms, %.2fx), best of 5 rounds of %ld; "
           "first connect %.1f ms (VM start + one JDBC connect %.1f ms, +%.1f ms), best of 5 fresh processes each\n",
           odbc * 1e3, java * 1e3, odbc / java, n, first * 1e3, firstJdbc * 1e3, (first - firstJdbc) * 1e3);
    return 0;
}
