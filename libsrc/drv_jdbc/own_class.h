// Java classes of the library's own (compiled for Java 8 and carried in the
// library as data): found through the VM's system class loader when the class
// path has them, else defined into that loader (the system loader, not the
// bootstrap one, sees the JDBC and XA interfaces they implement).
#pragma once
#include <jni.h>

#include <atomic>
#include <cstddef>

#include "util/ut_status.h"

// binaryName "a.b.C", jniName "a/b/C". *out gets a local reference; 0, or 15
// (the exception stays pending when one was raised).
StatusCode jLoadOwnClass(JNIEnv* env, const char* binaryName, const char* jniName, const unsigned char* bytes,
                         size_t size, jclass* out);

// A method of an own class: *id receives it when the class is first had.
struct OwnMethod {
    jmethodID* id;
    const char* name;
    const char* sig;
    bool isStatic;
};

// The class as a global reference, loaded and its methods looked up on first
// use and then published in *slot for every thread; NULL (an exception
// pending when one was raised) when the class or a method cannot be had.
jclass jOwnClassOnce(JNIEnv* env, std::atomic<jclass>* slot, const char* binaryName, const char* jniName,
                     const unsigned char* bytes, size_t size, const OwnMethod* methods, size_t count);
