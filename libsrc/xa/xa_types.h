// X/Open XA definitions the driver speaks (the standard layout: long fields).
#pragma once

// The data array holds the global transaction id followed by the branch qualifier; each is at most
// 64 bytes, so together they fill at most 128.
constexpr int XIDDATASIZE = 128;
constexpr int MAXGTRIDSIZE = 64;
constexpr int MAXBQUALSIZE = 64;
constexpr int RMNAMESZ = 32;
constexpr int MAXINFOSIZE = 256;   // open and close strings, terminator included

struct XID {
    long formatID;      // -1 means a null XID
    long gtrid_length;
    long bqual_length;
    char data[XIDDATASIZE];
};

// Entry order and field types follow the standard layout; name holds at most RMNAMESZ - 1
// characters plus its terminator.
struct xa_switch_t {
    char name[RMNAMESZ];
    long flags;
    long version;
    int (*xa_open_entry)(char*, int, long);
    int (*xa_close_entry)(char*, int, long);
    int (*xa_start_entry)(XID*, int, long);
    int (*xa_end_entry)(XID*, int, long);
    int (*xa_rollback_entry)(XID*, int, long);
    int (*xa_prepare_entry)(XID*, int, long);
    int (*xa_commit_entry)(XID*, int, long);
    int (*xa_recover_entry)(XID*, long, int, long);
    int (*xa_forget_entry)(XID*, int, long);
    int (*xa_complete_entry)(int*, int*, int, long);
};

// Return codes.
constexpr int XA_RBBASE = 100;
// Rollback codes span XA_RBBASE to XA_RBEND, so a test of 100 <= rc <= 107 catches each of them,
// 102 included.
constexpr int XA_RBROLLBACK = 100;
constexpr int XA_RBEND = 107;
constexpr int XA_NOMIGRATE = 9;
constexpr int XA_HEURHAZ = 8;
constexpr int XA_HEURCOM = 7;
constexpr int XA_HEURRB = 6;
constexpr int XA_HEURMIX = 5;
constexpr int XA_RETRY = 4;
constexpr int XA_RDONLY = 3;
constexpr int XA_OK = 0;
// Negative codes are errors; the positive codes below 100 report outcomes other than plain
// success.
constexpr int XAER_ASYNC = -2;
constexpr int XAER_RMERR = -3;
constexpr int XAER_NOTA = -4;
constexpr int XAER_INVAL = -5;
constexpr int XAER_PROTO = -6;
constexpr int XAER_RMFAIL = -7;
constexpr int XAER_DUPID = -8;
constexpr int XAER_OUTSIDE = -9;

// Flags.
constexpr long TMNOFLAGS = 0;
constexpr long TMREGISTER = 0x1L;
constexpr long TMNOMIGRATE = 0x2L;
constexpr long TMUSEASYNC = 0x4L;
constexpr long TMASYNC = 0x80000000L;
constexpr long TMONEPHASE = 0x40000000L;
constexpr long TMFAIL = 0x20000000L;
constexpr long TMNOWAIT = 0x10000000L;
constexpr long TMRESUME = 0x08000000L;
constexpr long TMSUCCESS = 0x04000000L;
constexpr long TMSUSPEND = 0x02000000L;
constexpr long TMSTARTRSCAN = 0x01000000L;
constexpr long TMENDRSCAN = 0x00800000L;
constexpr long TMMULTIPLE = 0x00400000L;
constexpr long TMJOIN = 0x00200000L;
constexpr long TMMIGRATE = 0x00100000L;

// Fails the build if padding sits between the fields; with an 8-byte long the XID must be 24 + 128
// = 152 bytes.
static_assert(sizeof(XID) == 3 * sizeof(long) + XIDDATASIZE);
