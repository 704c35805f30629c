// The Java VM and the agent server: one VM per process, created at the first
// server open (or adopted when the process already runs one) and never
// destroyed; the agent's process-wide state (handle tables, the list of threads
// the agent attached, the open count) set up by the first open and dropped by
// the last close.
//
// Every agent operation that calls Java first gets its thread's environment
// from jAttachThread (answering 15 when it is NULL) and brackets its JNI work
// in a JLocalFrame of 64 (256 in the fetch).
//
// Locking: AgentMutex() is the agent's one process-wide lock (re-entrant, never
// destroyed). It guards the open count, the server record's lifetime and the
// list of attached threads; server opens and closes, attaching and detaching,
// and disconnects take it.
#pragma once
#include <jni.h>

#include <string>
#include <vector>

#include "drv_jdbc/drv_ops.h"
#include "util/os_sync.h"

// Values in the attached-thread list.
constexpr intptr_t AGENT_THREAD_ATTACHED = 1;     // the agent attached the thread
constexpr intptr_t AGENT_THREAD_CREATED_VM = 2;   // the agent created the VM on it

constexpr int JVM_MAX_EXTRA_OPTIONS = 100;
constexpr jint AGENT_FRAME_CAPACITY = 64;

// Slot 3: opens the server (the first open sets up the VM and the agent's state).
// args is not read. 0; 15 when the VM cannot be loaded, created, attached or the
// XAXid class cannot be loaded; 16 for memory.
StatusCode agentAllocServer(const void* args, AgentHandle* outServer);
// Slot 4: closes one open; the last one drops the agent's state (not the VM).
// 21 for an unknown handle.
StatusCode agentFreeServer(AgentHandle server);

// Creates the VM with the class path (CLASSPATH, else ".") and the options of
// KVT_JVM_OPTS. 0 or a negative JNI error code.
jint jCreateJVM();
// The calling thread's environment, attaching (and listing) the thread when it
// is not attached yet; a thread attached so is detached when it ends. NULL
// without a VM, or when attaching fails.
JNIEnv* jAttachThread();
// Why the calling thread's last failed server allocation failed (the Java VM
// library not found, the VM not created), then forgotten; empty when unknown.
std::string agentServerFailure();
// Detaches the calling thread when the agent attached it (and it did not create
// or adopt the VM there). Called by the disconnect.
void jDetachThread();

CsSection* AgentMutex();

// The ready flag that statement allocation requires: set at process attach
// and whenever the server's name property is read.
void agentSetReady();
int agentIsReady();

// The process's VM once created or adopted, else NULL.
JavaVM* agentJavaVM();
// Server opens not yet closed.
int agentOpenCount();
// Nonzero when the list of attached threads holds env.
int agentThreadListed(JNIEnv* env);

// The text of a JNI error code, as the VM creation failure reports it.
const char* jniErrorText(jint code);
// Splits the text of KVT_JVM_OPTS into options: leading white space skipped, a
// new option begins at each '-' that follows white space, each option's
// trailing white space cut, at most 100 options (text after the 100th split is
// dropped). White space not followed by '-' stays inside its option; empty
// options are not kept.
std::vector<std::string> jvmSplitOptions(const char* text);
// The VM options: "-Djava.class.path=" with the whole class path, then the
// extra options in order.
std::vector<std::string> jvmBuildOptions(const char* classPath, const char* extraOptions);
