// The signature of one parameter as the driver core hands it to the agent.
#pragma once
#include <cstdint>

struct ParamType {
    int16_t sqlType;
    int16_t cType;
    uint32_t columnSize;
    int16_t decimalDigits;
    int16_t paramType;  // 1 input, 2 input/output, 4 output
};
