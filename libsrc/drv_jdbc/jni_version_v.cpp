// The JNI version each library requests: 1.4, or 1.2 for the libraries built for it.
#include "drv_jdbc/jni_call.h"

#ifndef KVT_JNI_VERSION
#define KVT_JNI_VERSION 0x00010004
#endif

extern const jint kvtJniVersion = KVT_JNI_VERSION;
