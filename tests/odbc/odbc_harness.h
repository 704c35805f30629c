// Shared set-up of the driver tests: the four built libraries, private
// unixODBC configuration files, and direct access to a library's exports.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <vector>

struct KvtLibrary {
    const char* name;  // tarvexhw ...
    bool wide;
};
extern const KvtLibrary kKvtLibraries[4];

std::string KvtLibPath(const char* name);

// Writes odbcinst.ini (every library registered as "Korvanta <name>") and an
// odbc.ini into a fresh private directory, and points ODBCSYSINI / ODBCINI there.
// Answers the directory.
std::string KvtWriteOdbcConfig(const std::string& odbcIniBody = "");

// A library opened with dlopen, for calls that the driver manager would hide.
struct DirectLib {
    void* dl = nullptr;
    explicit DirectLib(const char* name);
    ~DirectLib();
    void* sym(const char* s) const;
    template <typename F>
    F fn(const char* s) const { return reinterpret_cast<F>(sym(s)); }
};

std::string ReadFile(const std::string& path);
std::string MakeTempDir(const char* tag);
