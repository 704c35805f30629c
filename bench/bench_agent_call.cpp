// The cost of one agent call that crosses into Java: a call through a method
// resolved once (System.identityHashCode, static) and a call looked up by name
// and signature on the target's class (String.hashCode), in ns per call.
// Usage: bench_agent_call [calls]   (JAVA_HOME / CLASSPATH as for the driver)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/jni_call.h"

namespace {

template <typename F>
double NsPerCall(long calls, F&& body)
{
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) body();
    std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - t0;
    return d.count() / (double)calls;
}

// Runs in a local frame of its own, which must end before the server closes
// (the last close detaches this thread).
void Measure(JNIEnv* env, long calls, double* nsResolved, double* nsByName)
{
    static JClassRef systemClass{"java/lang/System"};
    static JMethodRef identityHash{&systemClass, "identityHashCode", "(Ljava/lang/Object;)I", 1};
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    jstring target = jStringFromC(env, "korvanta", 1);
    volatile long sink = 0;   // keeps the results alive
    auto resolved = [&] {
        jvalue r{};
        jCallRef(env, nullptr, &identityHash, &r, target);
        sink = sink + r.i;
    };
    auto byName = [&] {
        int32_t h = 0;
        jCallIntMethod(env, target, nullptr, "hashCode", "()I", &h);
        sink = sink + h;
    };
    NsPerCall(calls / 10, resolved);   // warm-up: let the VM compile its side
    NsPerCall(calls / 10, byName);
    *nsResolved = NsPerCall(calls, resolved);
    *nsByName = NsPerCall(calls, byName);
}

}  // namespace

int main(int argc, char** argv)
{
    long calls = argc > 1 ? atol(argv[1]) : 2000000;
    if (calls <= 0) calls = 2000000;
    AgentHandle server = 0;
    if (StatusCode rc = agentAllocServer(nullptr, &server); rc != 0) {
        fprintf(stderr, "bench_agent_call: the agent server did not open (status %d)\n", rc);
        return 1;
    }
    JNIEnv* env = jAttachThread();
    if (!env) return 1;
    double nsResolved = 0, nsByName = 0;
    Measure(env, calls, &nsResolved, &nsByName);
    printf("agent call into Java: %.1f ns/call resolved once (System.identityHashCode), %.1f ns/call looked up by "
           "name (String.hashCode), %ld calls each\n",
           nsResolved, nsByName, calls);
    agentFreeServer(server);
    return 0;
}
