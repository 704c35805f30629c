// X/Open XA definitions the driver speaks (the standard layout: long fields).
#pragma once

constexpr int XIDDATASIZE = 128;
constexpr int RMNAMESZ = 32;

struct XID {
    long formatID;      // -1 means a null XID
    long gtrid_length;
    long bqual_length;
    char data[XIDDATASIZE];
};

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

constexpr int XA_OK = 0;
constexpr int XAER_RMERR = -3;
constexpr int XAER_INVAL = -5;
constexpr int XAER_PROTO = -6;

static_assert(sizeof(XID) == 3 * sizeof(long) + XIDDATASIZE);
