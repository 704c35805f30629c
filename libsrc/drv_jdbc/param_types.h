// The signature of one parameter as the driver core hands it to the agent
// (slots 18 and 43): an array of these, one per parameter marker in order.
#pragma once
#include <cstddef>
#include <cstdint>

// Parameter kinds of ParamType::paramType.
constexpr int16_t PARAM_INPUT = 1;
constexpr int16_t PARAM_INPUT_OUTPUT = 2;
constexpr int16_t PARAM_OUTPUT = 4;

struct ParamType {
    int16_t sqlType;        // ODBC SQL type
    int16_t cType;          // the application's C type, SQL_C_DEFAULT resolved
    uint32_t columnSize;
    int16_t decimalDigits;
    int16_t paramType;      // PARAM_INPUT, PARAM_INPUT_OUTPUT or PARAM_OUTPUT
};
static_assert(sizeof(ParamType) == 12 && offsetof(ParamType, columnSize) == 4 &&
                  offsetof(ParamType, paramType) == 10,
              "the parameter signature is shared by the driver core and the agent");

// A parameter type with the parameter's name (slots 54 and 65).
struct ParamNamedItem {
    ParamType type;
    const char* name;
};
