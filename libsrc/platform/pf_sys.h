// Small services of the operating system: user name, temporary files, thread
// ids and the path of the loaded module.
#pragma once
#include <cstdint>
#include <string>

// Login name of the effective user; false when it cannot be found.
bool pf_UserName(std::string* out);

// Directory for temporary files: TMPDIR when set and not empty, else "/tmp".
std::string pf_TempDir();

// Creates a new file "<dir>/<namePrefix><random>" with O_CREAT | O_EXCL |
// O_RDWR | O_CLOEXEC and mode 0600, trying other names when one exists.
// Answers the open descriptor and stores the path, or -1 (errno set) when no
// file could be created.
int pf_CreateTempFile(const std::string& dir, const char* namePrefix, std::string* pathOut);

// Kernel id of the calling thread, as shown in trace lines.
uint64_t pf_ThreadId();

// Path of the shared object (or executable) that holds addressInModule;
// false when it cannot be found.
bool pf_ModulePath(const void* addressInModule, std::string* out);
