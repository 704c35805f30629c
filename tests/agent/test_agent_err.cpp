// The agent's error records and their hand-over to the driver core.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent_test_util.h"
#include "drv_jdbc/agent_records.h"
#include "util/sqlstate.h"

namespace {

// One row of the table: the state handed to agentErrPostState, the status it is expected to set,
// and the reason printed when the two differ.
struct StateCase {
    const char* state;
    StatusCode code;
    const char* why;
};

TEST(AgentErrors, SqlStateDecidesTheStatusByTheFirstRowCarryingIt)
{
    const StateCase cases[] = {
        {"01004", SC_01004_TRUNCATED, "the first row with 01004 wins over row 109"},
        {"42000", SC_42000_ACCESS_VIOLATION, "row 71"},
        {"S1000", SC_S1000_GENERAL, "row 15"},
        {"IM501", SC_S1000_GENERAL, "the last row is never matched"},
        {"HY000", SC_S1000_GENERAL, "a state the table does not hold"},
        {"", SC_S1000_GENERAL, "an empty state is S1000"},
        {nullptr, SC_S1000_GENERAL, "no state is S1000"},
    };
    // Each case starts with an empty list and a zero status, so nothing posted by one case can
    // steer the next; agentErrClear releases the record before the next round.
    for (const auto& c : cases) {
        AgentErrorList list{};
        StatusCode st = 0;
        char msg[] = "boom";
        // The 7 is passed as the native error number; this test checks only the status written
        // through st and that a record was kept.
        agentErrPostState(&st, c.state, msg, 7, &list);
        EXPECT_EQ(c.code, st) << c.why;
        // Unknown, empty and null states still post a record; only the status falls back to S1000.
        ASSERT_NE(nullptr, list.first) << "the record is kept either way";
        agentErrClear(&list);
    }
}

TEST(AgentErrors, FirstFailureOfAnOperationKeepsItsStatusAndLineBreaksBecomeBlanks)
{
    AgentErrorList list{};
    list.keep = 1;
    StatusCode st = 0;
    char first[] = "line one\nline two";
    char second[] = "later";
    // 42S02 is posted first, so its status is the one st must still hold after the 23000 post.
    agentErrPostState(&st, "42S02", first, 1, &list);
    agentErrPostState(&st, "23000", second, 2, &list);
    EXPECT_EQ(SC_42S02_TABLE_NOT_FOUND, st);
    // The newline in the first text comes back as a single blank, so "line one\nline two" reads
    // "line one line two".
    EXPECT_STREQ("line one line two", list.first->message);
    // The second post does not change st, yet it still adds its own record behind the first.
    ASSERT_NE(nullptr, list.first->next);
    agentErrClear(&list);
}

TEST(AgentErrors, HandOverFormatsEachRecordOnceAndEmptiesTheList)
{
    OpenServer server;
    ASSERT_NE(0u, server.handle);
    AgentServer* srv = agentServerFromHandle(server.handle);
    ASSERT_NE(nullptr, srv);
    // Records are posted straight into the server's error list; keep is raised for the posts and
    // lowered before the read.
    srv->errs.keep = 1;
    agentErrPostMsg(&srv->errs, "first", SC_08001_CANNOT_CONNECT);
    agentErrPostMsg(&srv->errs, "", SC_S1000_GENERAL);
    char jdbcText[] = "Table T not found";
    // A null status pointer posts the record without reporting a status; 42102 goes in as the
    // native error.
    agentErrPostState(nullptr, "42S02", jdbcText, 42102, &srv->errs);
    srv->errs.keep = 0;
    AgentMsgList msgs{};
    // Records come back in the order they were posted, so index 0 is "first" and index 2 is the
    // JDBC text.
    ASSERT_EQ(ST_OK, agentGetErrors(server.handle, &msgs));
    ASSERT_EQ(3u, msgs.count);
    EXPECT_STREQ("[JDBC Server]Table T not found[SQLSTATE:42S02]", msgs.texts[2]) << "a JDBC driver's text is tagged as its";
    EXPECT_STREQ("[Driver]first[SQLSTATE:08001]", msgs.texts[0]) << "the driver's own text is tagged as its own";
    EXPECT_EQ(nullptr, msgs.texts[1]) << "an empty message hands over no text";
    AgentMsgListFree(&msgs);
    // The first read emptied the list, so a second read succeeds with no records.
    ASSERT_EQ(ST_OK, agentGetErrors(server.handle, &msgs));
    EXPECT_EQ(0u, msgs.count) << "the second read hands over nothing";
    // A handle that no server owns answers invalid argument instead of an empty list.
    EXPECT_EQ(SC_S1009_INVALID_ARG, agentGetErrors(0x12345678, &msgs));
}

}  // namespace
