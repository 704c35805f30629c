// The tests' transaction manager and its set-up: a driver library opened
// directly (as a transaction manager loads an XA switch), data sources for
// PostgreSQL, an H2 file database, HSQLDB and a broken XA class in a private
// odbc.ini, and the ODBC calls the application side makes on the connections
// the switch opened.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tm_xa.h"

// The driver library and the exports a transaction manager and its
// application call.
struct XaLib {
    void* dl = nullptr;
    xtm::xa_switch_t* sw = nullptr;
    SQLRETURN (*getXaEnv)(SQLHENV*) = nullptr;
    SQLRETURN (*getXaConnect)(SQLHDBC*) = nullptr;
    int32_t (*getXaSwitch)(uint32_t, xtm::xa_switch_t**) = nullptr;
    SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*driverConnect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                               SQLUSMALLINT) = nullptr;
    SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
    SQLRETURN (*execDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*fetch)(SQLHSTMT) = nullptr;
    SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*getDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                            SQLSMALLINT*) = nullptr;
    // The wide libraries take text through their W forms only.
    bool wide = false;
    SQLRETURN (*execDirectW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*driverConnectW)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) = nullptr;
    SQLRETURN (*getDiagRecW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                             SQLSMALLINT*) = nullptr;
    // SQLExecDirect and SQLDriverConnect of plain ASCII text, in whichever form the library has.
    SQLRETURN ExecText(SQLHSTMT st, const std::string& sql);
    SQLRETURN ConnectText(SQLHDBC dbc, const std::string& connString);
    std::string StmtState(SQLHSTMT st);

    // Opens the single-byte library; sw stays NULL until Switch() is called.
    explicit XaLib(const char* name = "tarvexbs");
    xtm::xa_switch_t* Switch();
};

// The process's library (opened once; the driver is never unloaded).
XaLib& Lib();

// Writes the private odbc.ini once per process (ODBCINI points at it) with the
// data sources below; the H2 file database lives in dir (a fresh temporary
// directory unless KVT_XA_H2_DIR names one, which a child process inherits).
void XaWriteConfig();
bool PgAvailable();
// The directory of the H2 file database.
std::string H2Dir();

// Open strings of the data sources: PostgreSQL, the H2 file database, HSQLDB
// in memory, and a data source whose XA class does not exist.
std::string PgOpen();
std::string H2Open();
std::string HsqlOpen();
std::string BadClassOpen();

// SQL on an ODBC connection: answers the return code; *state gets the first
// diagnostic's SQLSTATE on failure.
SQLRETURN Exec(SQLHDBC dbc, const std::string& sql, std::string* state = nullptr);
// The first column of the first row as text ("" for no row, "<null>").
std::string Scalar(SQLHDBC dbc, const std::string& sql);
// A plain connection of its own (the ODBC connection string given), for
// looking at committed data from outside the transaction.
struct PlainConn {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    explicit PlainConn(const std::string& connString);
    ~PlainConn();
};

// A transaction identifier of the tests: format 0x4B56, the given parts.
xtm::XID MakeXid(const std::string& gtrid, const std::string& bqual, long formatID = 0x4B56);
bool SameXid(const xtm::XID& a, const xtm::XID& b);
// A branch identifier with every byte kind a hash or a copy could get wrong:
// 0x00, 0xFF and a tag, of the given lengths.
xtm::XID ByteXid(int tag, long gtridLen, long bqualLen);
// Every identifier a recovery scan of rmid hands out, taken chunk identifiers
// at a time (TMSTARTRSCAN, then no flags, then TMENDRSCAN).
std::vector<xtm::XID> RecoverAll(int rmid, long chunk);
