// String table: two entries differ between the four libraries.
#include "kvt_strings.h"

#ifndef KVT_LIBNAME
// Library name used when the build gives none; kLibFile and kSetupName are both derived from it,
// so the default yields "libtarvexhw.so".
#define KVT_LIBNAME "tarvexhw"
#endif

namespace {

// Walks both strings while their characters match, so they are equal only if both stop at the same
// character. For example, "ab" against "abc" stops at '\0' against 'c' and gives false. Being
// constexpr, it lets kSetupName be chosen at compile time.
constexpr bool StrEq(const char* a, const char* b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The file name as built; SQL_DRIVER_NAME answers the name the library was
// loaded under, and this only when that cannot be found.
constexpr const char* kLibFile = "lib" KVT_LIBNAME ".so";
// Any library name other than the three tested falls through to the last text.
constexpr const char* kSetupName = StrEq(KVT_LIBNAME, "tarvexhw")   ? "Korvanta Brisq for JDK 1.4 (Unicode)"
                                   : StrEq(KVT_LIBNAME, "tarvexbw") ? "Korvanta Brisq for JDK 1.2 (Unicode)"
                                   : StrEq(KVT_LIBNAME, "tarvexbs") ? "Korvanta Brisq for JDK 1.2"
                                                                    : "Korvanta Brisq for JDK 1.4";

struct StringEntry {
    int id;
    const char* text;
};

constexpr StringEntry kStrings[] = {
    {IDS_CAPTION, "Korvanta ODBC"},
    {IDS_AGENT_LOADED, "Korvanta ODBC Agent Loaded."},
    {IDS_AGENT_UNLOADED, "Korvanta ODBC Agent Unloaded."},
    {IDS_DEBUG_ENABLED, "Session debugging is enabled.\nCheck %s for details."},
    {IDS_INIT_FAILED, "Unable to initialize the ODBC layer."},
    {IDS_NO_INSTALL_DIR, "Unable to determine the Korvanta installation directory."},
    {IDS_NO_WORK_PARAMS, "Unable to initialize the working parameters."},
    {IDS_NO_NETWORK, "Unable to initialize the network layer."},
    {IDS_NEEDS_WIN32, "The Korvanta ODBC driver requires Win32."},
    {IDS_LIBRARY_FILE, kLibFile},
    {IDS_SETUP_NAME, kSetupName},
    {IDS_FILE_VERSION, "01.15.0000"},  // ODBC's ##.##.#### form
    {IDS_AGENT_KIND, "KVT_ST_JDBC"},
    {IDS_PLATFORM, "WIN32"},
};

}  // namespace

// Searches kStrings in order and returns the first entry with a matching id. An unknown id gives
// an empty string rather than null.
const char* KvtLoadString(int id)
{
    for (const auto& e : kStrings)
        if (e.id == id) return e.text;
    return "";
}

const char* const KvtCompanyName = "Korvanta Software";
const char* const KvtFileVersion = "1.15";
const char* const KvtProductVersion = "5.2";
// __DATE__ is the compile date, joined into this single literal by the preprocessor.
const char* const KvtBuildIdentifier = "Version 1.15 (Release 5.2) built " __DATE__;
