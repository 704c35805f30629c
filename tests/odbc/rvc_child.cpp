// A process that holds a highly sensitive dynamic cursor (its row versions
// written) and then dies without freeing anything: started by the tests of
// row versions left by dead processes.
//   rvc_child <connection string> <catalog or ""> <select>
// Prints "ready" once the cursor's first rowset is fetched (or what failed,
// and exits 1); when its input closes it kills itself with SIGKILL.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "sensitive_cursor.h"

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    const std::string failed = KvtOpenSensitiveCursor(argv[1], argv[2], argv[3], &env, &dbc, &stmt);
    printf("%s\n", failed.empty() ? "ready" : failed.c_str());
    fflush(stdout);
    if (!failed.empty()) return 1;
    char c;
    while (read(0, &c, 1) > 0) {
    }
    kill(getpid(), SIGKILL);
    return 3;
}
