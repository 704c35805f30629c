// The Java class korvanta/support/BlockReader (built from
// java/korvanta/support/BlockReader.java), carried by the library as data.
#pragma once
#include <cstddef>

constexpr const char* BLOCK_READER_CLASS_NAME = "korvanta/support/BlockReader";
constexpr const char* BLOCK_READER_BINARY_NAME = "korvanta.support.BlockReader";

extern const unsigned char kBlockReaderClassBytes[];
extern const size_t kBlockReaderClassBytesSize;
