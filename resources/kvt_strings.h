// The library's string table and version block, compiled in.
#pragma once

enum KvtStringId {
    IDS_CAPTION = 1,
    IDS_AGENT_LOADED = 2,
    IDS_AGENT_UNLOADED = 3,
    IDS_DEBUG_ENABLED = 4,
    IDS_INIT_FAILED = 5,
    IDS_NO_INSTALL_DIR = 6,
    IDS_NO_WORK_PARAMS = 200,
    IDS_NO_NETWORK = 201,
    IDS_NEEDS_WIN32 = 202,
    IDS_LIBRARY_FILE = 203,
    IDS_SETUP_NAME = 204,
    IDS_FILE_VERSION = 205,
    IDS_AGENT_KIND = 207,
    IDS_PLATFORM = 208,
};

// The text of a string id, or "" for an id the table does not hold.
const char* KvtLoadString(int id);

// Version block.
extern const char* const KvtCompanyName;
extern const char* const KvtFileVersion;
extern const char* const KvtProductVersion;
extern const char* const KvtBuildIdentifier;
