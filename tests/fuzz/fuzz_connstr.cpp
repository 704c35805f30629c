// libFuzzer target for the connection-string parser, the output builder and
// the masking of secrets. Not part of the CMake build; build and run it by
// hand with clang:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
//       -I libsrc libsrc/util/connstr.cpp libsrc/util/str_util.cpp tests/fuzz/fuzz_connstr.cpp -o /tmp/fuzz_connstr
//   /tmp/fuzz_connstr -max_total_time=60
//
// Properties checked on every input: parsing never crashes; a parsed string's
// completed connection string parses back to the same user, password and URL;
// a password put into a completed string never survives the masking.
#include "util/connstr.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // Connection strings end at a NUL, as the connect copies them.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    ConnOptValues v;
    std::string error;
    bool parsed = parseConnectString(text, &v, &error);
    Check(parsed || !error.empty());
    (void)connMaskSecrets(text);
    if (!parsed) return 0;

    std::string user(connOptText(v, CO_UID)), pwd(connOptText(v, CO_PWD)), url(connOptText(v, CO_URL));
    ConnOutSettings s{connOptText(v, CO_DSN), user, pwd, connOptText(v, CO_JDBC), url, connOptFetchSize(v.value[CO_FBS])};
    std::string out = connBuildOutString(v, s);

    ConnOptValues back;
    Check(parseConnectString(out, &back, nullptr));
    Check(connOptText(back, CO_UID) == user);
    Check(connOptText(back, CO_PWD) == pwd);
    // Only the DRIVER form carries the URL.
    if (connOptHasText(v, CO_DRIVER)) Check(connOptText(back, CO_URL) == url);

    // Only a password that does not occur anyway in the masked line (the
    // rest of the line, or the mask itself).
    ConnOutSettings other = s;
    other.password = "x";
    if (!pwd.empty() && connMaskSecrets(connBuildOutString(v, other)).find(pwd) == std::string::npos)
        Check(connMaskSecrets(out).find(pwd) == std::string::npos);
    return 0;
}
