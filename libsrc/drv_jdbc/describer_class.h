// The Java class korvanta/support/Describer (built from
// java/korvanta/support/Describer.java), carried by the library as data.
#pragma once
#include <cstddef>

constexpr const char* DESCRIBER_CLASS_NAME = "korvanta/support/Describer";
constexpr const char* DESCRIBER_BINARY_NAME = "korvanta.support.Describer";

extern const unsigned char kDescriberClassBytes[];
extern const size_t kDescriberClassBytesSize;
