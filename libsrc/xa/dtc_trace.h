// The coordinator trace: lines of the transaction-coordinator support in the
// XA trace file, each with the calling thread's id, and the names of result
// codes and interface ids.
#pragma once
#include <string>

#include "platform/pf_com.h"

// Turns the trace on when the XA trace can be opened, with its banner.
void OtxTraceOpen();
// Closes the XA trace when the coordinator trace had it.
void OtxTraceClose();
bool OtxTraceOn();
// One message (which carries its own line end), cut at 2047 characters.
void OtxTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result line of a coordinator method; answers hr.
HRESULT OtxTraceResult(HRESULT hr);

// The name of a result code, "Unknown!" for others.
const char* XactName(HRESULT hr);
// "IID_IUnknown", the name the registry gives the interface or class, or the
// id in its usual braced form.
std::string IidName(const IID& iid);
