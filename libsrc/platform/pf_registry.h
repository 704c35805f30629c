// Registry values, read from a small ini-style file that stands for the
// Windows registry. Keys are sections, values are "name=value" lines:
//
//   # comment            ; comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Korvanta Software\<setup>\ODBC]
//   DebugFile = /tmp/kvt.log
//
// The file is named by the environment variable KVT_REGISTRY_FILE, default
// PF_REGISTRY_DEFAULT_FILE. It is read on every call: it is small and read only
// at first use and at connect, and so edits take effect without a restart.
// Only a regular file of at most PF_REGISTRY_MAX_BYTES is read; anything else
// (a FIFO, a device, a huge file) reads as no registry at all.
#pragma once
#include <cstddef>
#include <string>

constexpr const char* PF_REGISTRY_ENV = "KVT_REGISTRY_FILE";
constexpr const char* PF_REGISTRY_DEFAULT_FILE = "/etc/korvanta/registry.ini";
constexpr size_t PF_REGISTRY_MAX_BYTES = 1024 * 1024;

// Looks up valueName under rootKey\subKey (rootKey "HKEY_LOCAL_MACHINE" or
// "HKEY_CURRENT_USER"). Key and value names compare case-insensitively, as in
// the registry; a backslash after the root or doubled backslashes do not
// matter. The value is the text after the first '=', blanks around it
// trimmed. Answers true and stores the value when found; a missing or
// unreadable file, a missing key or value answers false and leaves *out as it
// was.
bool pf_RegQueryString(const char* rootKey, const char* subKey, const char* valueName, std::string* out);
