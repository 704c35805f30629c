// Facts that differ between the four libraries.
#ifndef KVT_WIDE
#define KVT_WIDE 1
#endif

extern const int kvtWideLibrary;
const int kvtWideLibrary = KVT_WIDE;
