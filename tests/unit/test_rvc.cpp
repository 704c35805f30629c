// Row versions without a data source: the row digest, its hexadecimal form,
// the names a cursor's rows carry in KVTRVC, and the statement texts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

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

TEST(RowVersions, CursorNamesAreDistinctPerCursorAndPerProcess)
{
    std::set<std::string> seen;
    for (AgentHandle conn : {0xBBBB0001u, 0xBBBB0002u})
        for (AgentHandle stmt : {0xCCCC0001u, 0xCCCC0002u, 0xCCCC0003u}) {
            char a[RVC_NAME_CHARS + 1], b[RVC_NAME_CHARS + 1];
            RVC_CursorNames(conn, stmt, a, b);
            EXPECT_EQ(RVC_NAME_CHARS, strlen(a));
            EXPECT_EQ(std::string::npos, std::string(a).find_first_not_of("0123456789ABCDEF"));
            EXPECT_EQ(std::string::npos, std::string(b).find_first_not_of("0123456789ABCDEF"));
            EXPECT_TRUE(seen.insert(std::string(a) + "/" + b).second);
        }
    char a[RVC_NAME_CHARS + 1], b[RVC_NAME_CHARS + 1], again[RVC_NAME_CHARS + 1];
    RVC_CursorNames(0xBBBB0001u, 0xCCCC0001u, a, b);
    RVC_CursorNames(0xBBBB0001u, 0xCCCC0001u, again, b);
    EXPECT_STREQ(a, again) << "stable within the process";

    // Another process with the very same handles names its rows otherwise.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char x[RVC_NAME_CHARS + 1], y[RVC_NAME_CHARS + 1];
        RVC_CursorNames(0xBBBB0001u, 0xCCCC0001u, x, y);
        std::string both = std::string(x) + y;
        (void)!write(fds[1], both.data(), both.size());
        _exit(0);
    }
    close(fds[1]);
    char buf[2 * RVC_NAME_CHARS] = {};
    ASSERT_EQ((ssize_t)sizeof buf, read(fds[0], buf, sizeof buf));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_NE(std::string(a) + b, std::string(buf, sizeof buf));
}

TEST(RowVersions, StatementTexts)
{
    EXPECT_EQ("SELECT ROWVER FROM KVTRVC WHERE HCONN = 'AB' AND HCURS = 'CD' AND KEYVER = ?",
              RVC_LookupText("AB", "CD"));
    EXPECT_EQ("UPDATE KVTRVC SET ROWVER = ? WHERE HCONN = 'AB' AND HCURS = 'CD' AND KEYVER = ?",
              RVC_UpdateText("AB", "CD"));
    EXPECT_EQ("INSERT INTO KVTRVC VALUES ( 'AB', 'CD', ?, ?)", RVC_InsertText("AB", "CD"));
    EXPECT_EQ("DELETE FROM KVTRVC WHERE HCONN = 'AB' AND HCURS = 'CD'", RVC_CleanupText("AB", "CD"));
}

}  // namespace
