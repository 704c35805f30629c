// The cursor layer's capability text over a stand-in table below: its digits
// follow the capability word bit by bit, the properties asked instead when
// the word is refused, and reading it sets nothing on the connection.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "scrs/scs_captext.h"

namespace {

std::map<DRV_PROPCODE, int32_t> g_answers;   // what the table below answers; others are refused
int g_sets = 0;

StatusCode FakeGet(AgentHandle, DRV_PROPCODE code, void* out, int32_t, uint16_t* outLen)
{
    auto it = g_answers.find(code);
    if (it == g_answers.end()) return 43;
    memcpy(out, &it->second, 4);
    if (outLen) *outLen = 4;
    return 0;
}

StatusCode FakeSet(AgentHandle, DRV_PROPCODE, const void*)
{
    ++g_sets;
    return 0;
}

DRV_OPS FakeTable()
{
    DRV_OPS t{};
    t.GetProperty = FakeGet;
    t.SetProperty = FakeSet;
    return t;
}

std::string Text(int32_t bufLen = 64, StatusCode* st = nullptr, uint16_t* len = nullptr)
{
    const DRV_OPS t = FakeTable();
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    uint16_t n = 0;
    StatusCode r = SCS_CapabilityText(&t, 0xBBBB0001, buf, bufLen, &n);
    if (st) *st = r;
    if (len) *len = n;
    return buf;
}

TEST(ScsCapabilityText, DigitsFollowTheCapabilityWordBitByBit)
{
    g_answers = {{0x22010011, 0x359F}, {0x22040017, 1}, {0x22010014, 7}};
    g_sets = 0;
    // A bit 3, B bit 7, C bit 2, D bit 4, E bit 6 (clear in 0x359F), then 1,
    // the commit behaviour, the two flags, and H bit 10, I bit 13, J bit 14.
    EXPECT_EQ("001.005:111101110110", Text());
    g_answers[0x22010011] = 0x4040;   // E and J only
    g_answers.erase(0x22040017);
    g_answers.erase(0x22010014);
    EXPECT_EQ("001.005:000011000001", Text());
    EXPECT_EQ(0, g_sets) << "reading the text sets nothing on the connection";
}

TEST(ScsCapabilityText, RefusedWordAsksEachPropertyInstead)
{
    g_answers = {{0x22010006, 1}, {0x2201000E, 0}, {0x22010004, 5}, {0x22010008, 0}, {0x22010005, 1},
                 {0x22040017, 2}, {0x22010015, 1}};
    g_sets = 0;
    EXPECT_EQ("001.005:101011201000", Text());
    EXPECT_EQ(0, g_sets);
}

TEST(ScsCapabilityText, ShortBufferIsCutWithTheFullLength)
{
    g_answers = {{0x22010011, 0}};
    StatusCode st = 0;
    uint16_t len = 0;
    EXPECT_EQ("001.005", Text(8, &st, &len));
    EXPECT_EQ(19, st);
    EXPECT_EQ(20, len);
    EXPECT_EQ("001.005:000001000000", Text(21, &st, &len));
    EXPECT_EQ(0, st);
}

}  // namespace
