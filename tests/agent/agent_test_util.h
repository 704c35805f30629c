// Helpers of the agent tests: an open server for the test's lifetime and a
// look at the errors an operation posted.
#pragma once
#include <jni.h>

#include <string>
#include <vector>

#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/drv_ops.h"

// Opens the agent server on construction (ASSERT in the test that it worked:
// handle != 0) and closes it on destruction.
struct OpenServer {
    OpenServer();
    ~OpenServer();
    AgentHandle handle = 0;
    StatusCode status = 0;
    JNIEnv* env = nullptr;
};

// Connect parameters of an embedded H2 database at url, as user sa.
DRV_CONNPARMS H2Parms(const char* url);

struct PostedError {
    std::string state;
    int32_t native;
    std::string message;
};
std::vector<PostedError> TakeErrors(AgentErrorList* list);
