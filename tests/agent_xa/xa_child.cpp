// The process the recovery test leaves in doubt: it opens PostgreSQL (rmid 1)
// and the H2 file database (rmid 2) through the switch, prepares one branch
// on each with the identifiers it was given, says "prepared", and then ends
// without committing: at once with _exit ("exit"), or waiting to be killed
// ("kill"). Identifiers come as format:hex-bytes:gtrid-length.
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

}  // namespace

int main(int argc, char** argv)
{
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
