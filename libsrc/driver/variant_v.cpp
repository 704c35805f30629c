// Facts that differ between the four libraries.
#ifndef KVT_WIDE
#define KVT_WIDE 1
#endif

extern const int kvtWideLibrary;
const int kvtWideLibrary = KVT_WIDE;

#ifndef KVT_LIBNAME
#define KVT_LIBNAME "tarvexhw"
#endif

// Upper 16 bits of every handle this library gives out: one value per library,
// so a handle of one library never resolves in another loaded beside it.
#include <cstdint>
extern const uint16_t kvtLibraryTag;
const uint16_t kvtLibraryTag = 0x4B00 | (KVT_LIBNAME[6] == 'h' ? 0x10 : 0x20) | (KVT_LIBNAME[7] == 'w' ? 1 : 2);
