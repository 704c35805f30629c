// The cursor layer's capability text (connection property 0x21010010): the
// layer's version and a row of digits, one per capability of the driver
// below, read from its capability word.
#pragma once
#include <cstdint>

#include "drv_jdbc/drv_ops.h"

constexpr DRV_PROPCODE SCS_PROP_CAPABILITY_TEXT = 0x21010010;

// Asks the driver below (its connection conn) and writes the text into out
// like every text property: NUL-terminated, *outLen its full length, 19 when
// it had to be cut. Reading it changes nothing on the connection.
StatusCode SCS_CapabilityText(const DRV_OPS* below, AgentHandle conn, void* out, int32_t bufLen, uint16_t* outLen);
