// Status codes shared by every subsystem: a StatusCode is a row index of the
// driver's SQLSTATE table (0 = success). Only the few codes that the common
// library itself answers are named here; the driver core owns the table.
#pragma once
#include <cstdint>

using StatusCode = int32_t;

enum : StatusCode {
    ST_OK = 0,
    ST_GENERAL_ERROR = 15,   // S1000
    ST_NO_MEMORY = 16,       // S1001 "Memory allocation failure"
    ST_HANDLE_LIMIT = 131,   // S1014 "Limit on the number of handles exceeded"
};

// Bounded copies and conversions answer this when they had to cut.
constexpr int STR_TRUNCATED = -1;
