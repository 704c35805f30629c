// The process the recovery test leaves in doubt: it opens PostgreSQL (rmid 1)
// and the H2 file database (rmid 2) through the switch, prepares one branch
// on each with the identifiers it was given, says "prepared", and then ends
// without committing: at once with _exit ("exit"), or waiting to be killed
// ("kill"). Identifiers come as format:hex-bytes:gtrid-length. With the one
// argument "cursor" or "nocursor" it instead ends by exit(0) while an XA
// connection is open, with a keyset cursor on it or without.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xa_harness.h"

using namespace xtm;

namespace {

XID Parse(const std::string& text)
{
    size_t a = text.find(':'), b = text.rfind(':');
    XID x{};
    x.formatID = std::stol(text.substr(0, a));
    std::string hex = text.substr(a + 1, b - a - 1);
    long n = (long)hex.size() / 2;
    for (long i = 0; i < n; ++i) x.data[i] = (char)std::stoi(hex.substr((size_t)i * 2, 2), nullptr, 16);
    x.gtrid_length = std::stol(text.substr(b + 1));
    x.bqual_length = n - x.gtrid_length;
    return x;
}

int Branch(xa_switch_t* sw, int rmid, std::string info, XID x)
{
    if (sw->xa_open_entry(info.data(), rmid, TMNOFLAGS) != XA_OK) return 2;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (Lib().getXaConnect(&dbc) != SQL_SUCCESS) return 3;
    if (sw->xa_start_entry(&x, rmid, TMNOFLAGS) != XA_OK) return 4;
    int tag = (unsigned char)x.data[x.gtrid_length - 1];
    std::string sql = "INSERT INTO xarec VALUES (" + std::to_string(tag) + ", " + std::to_string(x.gtrid_length) + ")";
    if (!SQL_SUCCEEDED(Exec(dbc, sql))) return 5;
    if (sw->xa_end_entry(&x, rmid, TMSUCCESS) != XA_OK) return 6;
    if (sw->xa_prepare_entry(&x, rmid, TMNOFLAGS) != XA_OK) return 7;
    return 0;
}

// Opens HSQLDB through the switch, opens a keyset cursor (or, with
// cursor false, none) on the connection the switch made and fetches a row,
// then leaves by exit(0) without xa_close: the exit handlers run while the
// connection's XA worker still waits for work.
int ExitWithCursor(bool cursor)
{
    using SetStmtAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    auto setStmtAttr = (SetStmtAttrFn)dlsym(Lib().dl, "SQLSetStmtAttr");
    std::string info = HsqlOpen();
    if (Lib().Switch()->xa_open_entry(info.data(), 3, TMNOFLAGS) != XA_OK) return 2;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (Lib().getXaConnect(&dbc) != SQL_SUCCESS) return 3;
    if (!SQL_SUCCEEDED(Exec(dbc, "CREATE TABLE exitkeys (id INT PRIMARY KEY, v INT)")) ||
        !SQL_SUCCEEDED(Exec(dbc, "INSERT INTO exitkeys VALUES (1, 10), (2, 20)")))
        return 4;
    if (cursor) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (Lib().allocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS || !setStmtAttr ||
            setStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0) != SQL_SUCCESS ||
            !SQL_SUCCEEDED(Lib().ExecText(st, "SELECT id, v FROM exitkeys")) || !SQL_SUCCEEDED(Lib().fetch(st)))
            return 5;
    }
    printf("open\n");
    fflush(stdout);
    exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "cursor" || std::string(argv[1]) == "nocursor")) {
        XaWriteConfig();
        return ExitWithCursor(std::string(argv[1]) == "cursor");
    }
    if (argc != 4) return 1;
    XaWriteConfig();
    xa_switch_t* sw = Lib().Switch();
    int rc = Branch(sw, 1, PgOpen(), Parse(argv[2]));
    if (rc == 0) rc = Branch(sw, 2, H2Open(), Parse(argv[3]));
    if (rc != 0) {
        printf("failed %d\n", rc);
        fflush(stdout);
        _exit(rc);
    }
    printf("prepared\n");
    fflush(stdout);
    if (std::string(argv[1]) == "kill")
        for (;;) pause();
    _exit(0);
}
