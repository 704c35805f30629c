// The Java class korvanta/support/XAXid, the agent's implementation of
// javax.transaction.xa.Xid, and its loading into the VM. The library carries
// the compiled class file (built from java/korvanta/support/XAXid.java) as data.
#pragma once
#include <jni.h>

#include <cstddef>

#include "util/ut_status.h"

constexpr const char* XAXID_CLASS_NAME = "korvanta/support/XAXid";

extern const unsigned char kXaXidClassBytes[];
extern const size_t kXaXidClassBytesSize;

// The class as the VM's system class loader sees it: found there when the class
// path has it, else defined into that loader from the bytes the library holds
// (the system loader, not the bootstrap one, can see javax.transaction.xa).
// *out gets a local reference. 0, or 15 (the exception stays pending when one
// was raised).
StatusCode jLoadXidClass(JNIEnv* env, jclass* out);
