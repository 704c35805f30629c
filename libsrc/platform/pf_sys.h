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

// Opens a private output file (a trace) for writing from its start: a new
// file created with mode 0600, or an existing regular file that belongs to
// the effective user and that neither group nor others may open; never
// through a symbolic link, the path's directories included (a FIFO, device
// or directory is refused without blocking). Answers the descriptor, or -1
// with errno set (ELOOP for a link, EINVAL for a file that is not regular,
// EPERM for another user's file or one others may open) and, when why is
// given, the reason in words.
int pf_OpenPrivateOutput(const char* path, std::string* why = nullptr);

// Reads a whole regular file of at most maxBytes into *out. A missing file, a
// FIFO, device or directory (never opened in a way that blocks), or a longer
// file answers false and leaves *out as it was.
bool pf_ReadSmallFile(const char* path, size_t maxBytes, std::string* out);

// Kernel id of the calling thread, as shown in trace lines.
uint64_t pf_ThreadId();

// Path of the shared object (or executable) that holds addressInModule;
// false when it cannot be found.
bool pf_ModulePath(const void* addressInModule, std::string* out);
