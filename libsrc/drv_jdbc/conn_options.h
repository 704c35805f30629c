// Connection options of the JDBC agent: the connect core (DriverConnectCore,
// declared in driver/conn.h), the process-wide option values each new agent
// connection copies, and the run-time binding of the ODBC installer library
// (unixODBC's libodbcinst.so.2) through which odbc.ini and file data sources
// are read.
//
// How a connect ends (DriverConnectCore):
//   0    connected; when the record's pendingCode is then SC_01004_TRUNCATED
//        the output connection string was cut to the caller's buffer (its out
//        length holds the full length, capped at 32767) and the handler
//        answers SQL_SUCCESS_WITH_INFO (connOptConnectReturn does the mapping);
//   100  the user cancelled the login prompt;
//   -1   failed; pendingCode (and texts on the record's list) tell why.
// A SQLConnect passes its three values with ConnectArgs.fromValues and no
// output buffer (out = NULL), so it is never warned about truncation.
#pragma once
#include <sql.h>
#include <cstdint>
#include <string>

#include "driver/conn.h"

// Process-wide option values that DriverConnectCore sets and agentConnect copies.
struct ConnOptionBlock {
    int32_t dynCursSensitivity;  // CS_LOW 0, CS_HIGH 1, CS_DISABLED 2
    int32_t jet;
    int32_t noAutoCommit;        // NOAC
    int32_t maxRows;             // MAXROWS
    int32_t noRowsetSizeLimit;   // NRSSL
    char* initSql;               // INITSQL path, malloc'ed, NULL when empty
    int32_t statisticsOff;       // J_SSTOFF
    int32_t dropCatalog;         // J_DCAT
    int32_t dropSchema;          // J_DSCH
    int32_t noQuotedIdent;       // J_NSQI
    int32_t nullCharSize;        // PNSOSC
    int32_t noSearchEscape;      // NSSSE
    char* sqlDbmsName;           // SQLDBMSNAME, malloc'ed, NULL when empty
    int32_t negPrecFix;          // NEGPRECFIX
    int32_t fetchSize;           // FBS: rows per block, also the JDBC statements' fetch size
    int32_t productFlag;         // set by the agent's connect
};

// Copies the block of the last connect into *out; the two texts move to *out
// (free them with free()) and are cleared in the process-wide block. Called
// by agentConnect, under ConnectLock.
void connOptTakeBlock(ConnOptionBlock* out);

// Process-wide switches outside the block; readable from any thread.
bool connOptLogJavaCalls();   // LOGJCALLS
bool connOptDeferLongFetch(); // DLF

// The handler's return code for a DriverConnectCore answer (see above).
SQLRETURN connOptConnectReturn(const ConnRec* conn, int coreResult);

// The driver name that odbc.ini's "ODBC Data Sources" section gives for dsn
// (unixODBC looks in the user's file first, then the system's); empty when none.
std::string dsnDriverName(const char* dsn);

// Looks name up in the installer library, loading it at the first call that
// finds none bound (message box and NULL when it cannot be loaded or lacks
// the function). The library stays loaded for the life of the process.
void* installerProc(const char* name);

// The installer functions with the installer's own names and arguments
// (unixODBC's odbcinst.h): each looks the library's function up at every call
// and answers 0 (FALSE) when it is missing. The W forms convert to UTF-8 and
// use the narrow functions, whose text on this platform is UTF-8.
extern "C" {
int SQLGetPrivateProfileString(const char* section, const char* entry, const char* dflt, char* retBuffer,
                               int retBufferSize, const char* fileName);
int SQLReadFileDSN(const char* fileName, const char* appName, const char* keyName, char* string,
                   unsigned short stringSize, unsigned short* stringLen);
int SQLGetPrivateProfileStringW(const SQLWCHAR* section, const SQLWCHAR* entry, const SQLWCHAR* dflt,
                                SQLWCHAR* retBuffer, int retBufferSize, const SQLWCHAR* fileName);
int SQLReadFileDSNW(const SQLWCHAR* fileName, const SQLWCHAR* appName, const SQLWCHAR* keyName, SQLWCHAR* string,
                    unsigned short stringSize, unsigned short* stringLen);
}
