// The Java class korvanta/support/BatchWriter (built from
// java/korvanta/support/BatchWriter.java), carried by the library as data.
#pragma once
#include <cstddef>

constexpr const char* BATCH_WRITER_CLASS_NAME = "korvanta/support/BatchWriter";
constexpr const char* BATCH_WRITER_BINARY_NAME = "korvanta.support.BatchWriter";

extern const unsigned char kBatchWriterClassBytes[];
extern const size_t kBatchWriterClassBytesSize;
