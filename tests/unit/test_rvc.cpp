// Row versions without a data source: the row digest, its hexadecimal form,
// the names a cursor's rows carry in KVTRVC, the process markers, and the
// statement texts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/pf_process.h"
#include "scrs/rvc.h"
#include "util/colbuf.h"

namespace {

// A one-row set of the given kinds; a value of nullptr is NULL.
struct Row {
    ColBufSet set{};
    Row(const std::vector<uint32_t>& kinds, const std::vector<const char*>& values)
    {
        std::vector<ColDesc> d(kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            d[i].valueKind = (int32_t)kinds[i];
            d[i].octetLength = 8;
        }
        EXPECT_EQ(ST_OK, ColBufSetFromDescs(d.data(), (uint32_t)d.size(), 1, &set));
        set.rowCount = 1;
        for (size_t i = 0; i < kinds.size(); ++i) {
            if (!values[i]) continue;
            ColBuf& c = set.cols[i];
            uint8_t* cell = ColBufCell(&c, 0);
            const uint16_t n = (uint16_t)strlen(values[i]);
            if (kinds[i] == VK_VARCHAR2) {
                memcpy(cell, &n, 2);
                memcpy(cell + 2, values[i], n);
            } else if (kinds[i] == VK_LONG) {
                const int32_t v = atoi(values[i]);
                memcpy(cell, &v, 4);
            } else if (kinds[i] == VK_VARCHAR_PTR) {
                ColBufPutLong(cell, n, strdup(values[i]));
            } else {
                memcpy(cell, values[i], std::min<size_t>(n, (size_t)c.width));
            }
            c.indicators[0] = 0;
        }
    }
    ~Row() { ColBufSetFree(&set); }
    std::string Digest() const
    {
        uint8_t d[RVC_DIGEST_BYTES];
        EXPECT_EQ(ST_OK, RVC_RowDigest(&set, 0, d));
        char hex[RVC_HEX_CHARS + 1];
        RVC_Hex(d, hex);
        return hex;
    }
};

TEST(RowVersions, DigestKeepsEveryValueApart)
{
    // Values that run together into the same bytes must still differ.
    EXPECT_NE(Row({VK_VARCHAR2, VK_VARCHAR2}, {"ab", "c"}).Digest(), Row({VK_VARCHAR2, VK_VARCHAR2}, {"a", "bc"}).Digest());
    EXPECT_NE(Row({VK_VARCHAR2, VK_VARCHAR2}, {nullptr, "x"}).Digest(),
              Row({VK_VARCHAR2, VK_VARCHAR2}, {"x", nullptr}).Digest());
    EXPECT_NE(Row({VK_VARCHAR2}, {""}).Digest(), Row({VK_VARCHAR2}, {nullptr}).Digest()) << "empty is not NULL";
    EXPECT_EQ(Row({VK_VARCHAR2, VK_LONG}, {"same", "7"}).Digest(), Row({VK_VARCHAR2, VK_LONG}, {"same", "7"}).Digest());
    EXPECT_NE(Row({VK_VARCHAR2, VK_LONG}, {"same", "7"}).Digest(), Row({VK_VARCHAR2, VK_LONG}, {"same", "8"}).Digest());
    // Long values are left out of a row's version.
    EXPECT_EQ(Row({VK_LONG, VK_VARCHAR_PTR}, {"1", "one text"}).Digest(),
              Row({VK_LONG, VK_VARCHAR_PTR}, {"1", "another text"}).Digest());
    // The layout: a presence byte, then a 4-byte little-endian length and the bytes.
    EXPECT_EQ("7C0DD3BB7CD2F5F4F42182452A3C918B", Row({VK_LONG, VK_LONG}, {"1", nullptr}).Digest());

    ColBufSet empty{};
    uint8_t d[RVC_DIGEST_BYTES];
    EXPECT_NE(ST_OK, RVC_RowDigest(&empty, 0, d));
    EXPECT_NE(ST_OK, RVC_RowDigest(nullptr, 0, d));
}

TEST(RowVersions, HexIsUpperCaseHighHalfFirst)
{
    uint8_t d[RVC_DIGEST_BYTES] = {0xAB, 0x01, 0xF0};
    char hex[RVC_HEX_CHARS + 1];
    RVC_Hex(d, hex);
    EXPECT_EQ("AB01F000000000000000000000000000", std::string(hex));
}

// What a child process answers: its output through a pipe.
std::string InChild(const std::function<std::string()>& work)
{
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        const std::string out = work();
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

std::string Names(AgentHandle stmt)
{
    char a[RVC_NAME_CHARS + 1], b[RVC_NAME_CHARS + 1];
    RVC_CursorNames(stmt, a, b);
    return std::string(a) + "/" + b;
}

TEST(RowVersions, CursorNamesAreDistinctPerCursorAndPerProcess)
{
    char process[RVC_NAME_CHARS + 1];
    RVC_ProcessName(process);
    std::set<std::string> seen;
    for (AgentHandle stmt : {0xCCCC0000u, 0xCCCC0001u, 0xCCCC0002u, 0xCCCCFFFFu, 0xDDDD0001u}) {
        const std::string both = Names(stmt);
        EXPECT_EQ(2 * RVC_NAME_CHARS + 1, both.size());
        EXPECT_EQ(std::string::npos, both.find_first_not_of("0123456789ABCDEF/")) << both;
        EXPECT_EQ(std::string(process), both.substr(0, RVC_NAME_CHARS)) << "one name for the whole process";
        EXPECT_TRUE(seen.insert(both).second) << both;
        EXPECT_NE(std::string(RVC_MARKER_CURS), both.substr(RVC_NAME_CHARS + 1));
    }
    EXPECT_EQ(Names(0xCCCC0001u), Names(0xCCCC0001u)) << "stable within the process";

    // Another process with the very same handle names its rows otherwise.
    const std::string theirs = InChild([] { return Names(0xCCCC0001u); });
    ASSERT_EQ(2 * RVC_NAME_CHARS + 1, theirs.size());
    EXPECT_NE(std::string(process), theirs.substr(0, RVC_NAME_CHARS));
    EXPECT_NE(Names(0xCCCC0001u), theirs);
}

std::string Hex(const uint8_t id[PF_PROCESS_ID_BYTES])
{
    char hex[RVC_HEX_CHARS + 1];
    RVC_Hex(id, hex);
    return hex;
}

// A process's identity tells whether it still runs, for processes of this
// host and pid namespace only; a marker row is judged by it.
TEST(RowVersions, AMarkerTellsWhetherItsProcessEnded)
{
    uint8_t me[PF_PROCESS_ID_BYTES];
    ASSERT_TRUE(pf_ProcessIdentity(me));
    EXPECT_EQ(PF_PROCESS_ALIVE, pf_ProcessState(me));
    uint8_t again[PF_PROCESS_ID_BYTES];
    ASSERT_TRUE(pf_ProcessIdentity(again));
    EXPECT_EQ(0, memcmp(me, again, sizeof me)) << "stable within the process";

    // A child that has exited (and been waited for) is gone; its identity
    // differs from ours in the pid only (same host, same boot).
    const std::string child = InChild([] {
        uint8_t id[PF_PROCESS_ID_BYTES];
        return pf_ProcessIdentity(id) ? Hex(id) : std::string();
    });
    ASSERT_EQ(RVC_HEX_CHARS, child.size());
    EXPECT_EQ(Hex(me).substr(0, 2 * PF_PROCESS_HOST_BYTES), child.substr(0, 2 * PF_PROCESS_HOST_BYTES));
    EXPECT_NE(Hex(me), child);
    char name[RVC_NAME_CHARS + 1];
    RVC_ProcessName(name);
    EXPECT_TRUE(RVC_MarkerOfEndedProcess("0123ABCD", child));

    // Our pid with another start time: a process that had our pid before.
    uint8_t earlier[PF_PROCESS_ID_BYTES];
    memcpy(earlier, me, sizeof me);
    earlier[PF_PROCESS_ID_BYTES - 1] ^= 1;
    EXPECT_EQ(PF_PROCESS_GONE, pf_ProcessState(earlier));

    // Another host (or pid namespace) is not judged, whether its pid runs here or not.
    uint8_t elsewhere[PF_PROCESS_ID_BYTES];
    memcpy(elsewhere, me, sizeof me);
    elsewhere[0] ^= 1;
    EXPECT_EQ(PF_PROCESS_NOT_JUDGED, pf_ProcessState(elsewhere));
    std::string away = child;
    away[0] = away[0] == '0' ? '1' : '0';
    EXPECT_FALSE(RVC_MarkerOfEndedProcess("0123ABCD", away));

    // Markers not in the form written are left alone, even of an ended process.
    struct Case {
        const char* why;
        std::string hconn, keyver;
    } const cases[] = {
        {"a live process", name, Hex(me)},
        {"a quote in the name", "0123'BCD", child},
        {"a name too short", "0123ABC", child},
        {"lower-case digits", "0123abcd", child},
        {"an empty name", "", child},
        {"an identity too short", "0123ABCD", child.substr(1)},
        {"an identity too long", "0123ABCD", child + "0"},
        {"an identity not hexadecimal", "0123ABCD", "G" + child.substr(1)},
        {"a NUL in the identity", "0123ABCD", std::string(1, '\0') + child.substr(1)},
        {"no identity", "0123ABCD", ""},
        {"pid 0", "0123ABCD", child.substr(0, 12) + "00000000" + child.substr(20)},
    };
    for (const Case& c : cases) EXPECT_FALSE(RVC_MarkerOfEndedProcess(c.hconn, c.keyver)) << c.why;
}

TEST(RowVersions, StatementTexts)
{
    EXPECT_EQ("SELECT ROWVER FROM KVTRVC WHERE HCONN = 'AB' AND HCURS = 'CD' AND KEYVER = ?",
              RVC_LookupText("AB", "CD"));
    EXPECT_EQ("UPDATE KVTRVC SET ROWVER = ? WHERE HCONN = 'AB' AND HCURS = 'CD' AND KEYVER = ?",
              RVC_UpdateText("AB", "CD"));
    EXPECT_EQ("INSERT INTO KVTRVC VALUES ( 'AB', 'CD', ?, ?)", RVC_InsertText("AB", "CD"));
    EXPECT_EQ("DELETE FROM KVTRVC WHERE HCONN = 'AB' AND HCURS = 'CD'", RVC_CleanupText("AB", "CD"));
    EXPECT_EQ("SELECT HCONN, KEYVER FROM KVTRVC WHERE HCURS = 'PROCESS_'", RVC_MarkersText());
    EXPECT_EQ("DELETE FROM KVTRVC WHERE HCONN = ?", RVC_SweepText());
}

}  // namespace
