// libFuzzer target for the UTF-8 / UTF-16 conversions. Not part of the CMake
// build; build and run it by hand with clang:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
//       -I libsrc libsrc/util/utf.cpp tests/fuzz/fuzz_utf.cpp -o /tmp/fuzz_utf
//   /tmp/fuzz_utf -max_total_time=60
//
// The input is read twice: as UTF-8 bytes (decoded, re-encoded, decoded
// again: the second decode must equal the first, since the decoder's output
// is always valid UTF-16) and as UTF-16 units (after the lone surrogates are
// mended, UTF-16 -> UTF-8 -> UTF-16 must be the identity).
#include "util/utf.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

std::u16string MendSurrogates(std::u16string w)
{
    for (size_t i = 0; i < w.size(); ++i) {
        const char16_t u = w[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            w[i] = 0xFFFD;
        }
    }
    return w;
}

void FuzzUtf8(const std::string& s)
{
    const size_t units = utf8_WideUnitCount(s.c_str(), UTF_NTS);
    char16_t* w = utf8_DupToWide(s.c_str());
    Check(w != nullptr);
    Check(sqlw_Len(w) == units);
    char* back = utf8_DupFromWide(w);
    Check(back != nullptr);
    Check(std::strlen(back) <= UTF8_BYTES_PER_UNIT * units);
    char16_t* again = utf8_DupToWide(back);
    Check(again != nullptr);
    Check(std::u16string(w) == std::u16string(again));

    // Bounded forms never write past the buffer and agree with the counts.
    char16_t small[7];
    size_t total = 0;
    const int r = utf8_CopyToWideLen(s.c_str(), small, 7, &total);
    Check(total == units);
    Check((r == 0) == (units < 7));
    size_t consumed = 0;
    const size_t n = utf8_ToWideN(s.data(), s.size(), small, 7, &consumed);
    Check(n <= 7 && consumed <= s.size());
    std::free(w);
    std::free(back);
    std::free(again);
}

void FuzzUtf16(const uint8_t* data, size_t size)
{
    std::u16string w;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (u == 0) break;
        w.push_back(u);
    }
    const std::u16string valid = MendSurrogates(w);
    char* u8 = utf8_DupFromWideN(w.c_str(), static_cast<ptrdiff_t>(w.size()));
    Check(u8 != nullptr);
    Check(std::strlen(u8) == utf8_WideLen(w.c_str(), UTF_NTS));
    Check(std::strlen(u8) <= UTF8_BYTES_PER_UNIT * w.size());
    char16_t* back = utf8_DupToWide(u8);
    Check(back != nullptr);
    Check(std::u16string(back) == valid);

    char buf[11];
    size_t len = 0;
    const int r = utf8_CopyFromWide(w.c_str(), buf, sizeof buf, &len);
    Check(len < sizeof buf && buf[len] == '\0');
    Check((r == 0) == (std::strlen(u8) < sizeof buf));
    Check(std::memcmp(buf, u8, len) == 0);
    std::free(u8);
    std::free(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    FuzzUtf8(std::string(p, strnlen(p, size)));
    FuzzUtf16(data, size);
    return 0;
}
