// Run-time binding of the Java VM library. The driver never links libjvm.so, so
// that it loads on a machine without a VM; the library is opened at the first
// server open and stays loaded for the life of the process.
#pragma once
#include <jni.h>

#include <string>
#include <vector>

using JvmCreateFn = jint(JNICALL*)(JavaVM** vm, void** env, void* args);
using JvmGetCreatedFn = jint(JNICALL*)(JavaVM** vms, jsize count, jsize* found);

struct JvmLibrary {
    void* handle;                     // dlopen handle, never closed
    JvmCreateFn createJavaVM;         // JNI_CreateJavaVM
    JvmGetCreatedFn getCreatedJavaVMs;  // JNI_GetCreatedJavaVMs
};

// The VM library: the one already in the process when there is one (its VM may
// be adopted), else libjvm.so under JAVA_HOME when that is set, else under the
// JDK the driver was built with; in each home lib/server/ and then the older
// jre/lib/amd64/server/. NULL when none loads or lacks the two functions; then
// *why (may be NULL) names every path tried and what went wrong. Once found,
// the answer is kept. Callers serialise the first call (the agent mutex).
const JvmLibrary* jvmLoadLibrary(std::string* why);

// The options the driver gives every VM it creates, after the class path and
// before the user's: the host keeps its signals (-Xrs), and a crash report
// goes to a new 0600 file in the temporary directory (made here, removed at
// exit while empty).
std::vector<std::string> jvmHostOptions();

// The candidate paths for a Java home, in the order tried.
void jvmLibraryPaths(const char* javaHome, std::string out[2]);

// Tries the VM options in a child "java ... -version" of the same Java home
// before the VM of this process is made: a VM refuses bad options (a heap too
// small, an agent that does not exist) by ending the whole process. False
// when the child fails, or ends without saying how it ended; *why then names
// the options and the child's first error line. True when the child ran
// them, or when no child could be run (nothing is learnt then, and the
// in-process VM decides). The outcome does not depend on what the host does
// with SIGCHLD.
bool jvmCheckOptions(const JvmLibrary* lib, const std::vector<std::string>& options, std::string* why);
