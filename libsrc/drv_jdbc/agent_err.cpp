/*
 * Keeps each handle's error records as a linked list of calloc'ed AgentError nodes, each owning
 * its SQLSTATE copy. A post replaces the list unless its keep flag is set, while an append adds at
 * the tail. agentErrPostState also marks records as the JDBC driver's and sets the operation's
 * status. agentGetErrors turns the list into tagged texts for the driver core and empties it only
 * when every text was built.
 */
#include "drv_jdbc/agent_err.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv_jdbc/agent_records.h"
#include "util/sqlstate.h"

AgentError* agentErrNewMsg(const char* message, int32_t native, const char* sqlState)
{
    auto* e = (AgentError*)calloc(1, sizeof(AgentError));
    if (!e) return nullptr;
    // A null SQLSTATE becomes S1000, and strndup keeps at most five characters; if that copy
    // fails, the record is freed and null returned.
    e->sqlState = strndup(sqlState ? sqlState : "S1000", 5);
    if (!e->sqlState) {
        free(e);
        return nullptr;
    }
    e->native = native;
    snprintf(e->message, sizeof e->message, "%s", message ? message : "");
    return e;
}

AgentError* agentErrNew(StatusCode row)
{
    char msg[SQLSTATE_MESSAGE_MAX];
    SqlStateMessage(row, msg, sizeof msg);
    return agentErrNewMsg(msg, 0, SqlStateText(row));
}

void agentErrAppend(AgentErrorList* list, AgentError* rec)
{
    // A record whose allocation failed arrives here as null and is dropped, so posting itself
    // never fails.
    if (!list || !rec) return;
    rec->next = nullptr;
    // The walk to the last next pointer keeps records in posting order, at a cost of one step per
    // record already held.
    AgentError** p = &list->first;
    while (*p) p = &(*p)->next;
    *p = rec;
}

void agentErrClear(AgentErrorList* list)
{
    if (!list) return;
    while (AgentError* e = list->first) {
        list->first = e->next;
        free(e->sqlState);
        free(e);
    }
}

size_t agentErrCount(const AgentErrorList& list)
{
    size_t n = 0;
    for (const AgentError* e = list.first; e; e = e->next) ++n;
    return n;
}

void agentErrAppendWhy(AgentErrorList* list, StatusCode row, const char* why)
{
    char msg[AGENT_MSG_MAX];
    char base[SQLSTATE_MESSAGE_MAX];
    SqlStateMessage(row, base, sizeof base);
    // The message reads as the SQLSTATE's own text, ": ", then why, cut to AGENT_MSG_MAX - 1
    // bytes.
    snprintf(msg, sizeof msg, "%s: %s", base, why);
    agentErrAppend(list, agentErrNewMsg(msg, 0, SqlStateText(row)));
}

void agentErrAppendLinkLost(AgentErrorList* list, const char* why)
{
    agentErrAppendWhy(list, SC_08S01_LINK_FAILURE, why);
}

void agentErrMove(AgentErrorList* to, AgentErrorList* from)
{
    // The whole chain is spliced onto to's tail without copying, and from is left empty so that
    // each record has one owner.
    if (!to || !from || !from->first) return;
    AgentError** p = &to->first;
    while (*p) p = &(*p)->next;
    *p = from->first;
    from->first = nullptr;
}

void agentErrPost(AgentErrorList* list, StatusCode row)
{
    if (!list) return;
    if (!list->keep) agentErrClear(list);
    agentErrAppend(list, agentErrNew(row));
}

void agentErrPostMsg(AgentErrorList* list, const char* message, StatusCode row)
{
    if (!list) return;
    if (!list->keep) agentErrClear(list);
    agentErrAppend(list, agentErrNewMsg(message, 0, SqlStateText(row)));
}

void agentErrPostState(StatusCode* status, const char* sqlState, char* message, int32_t native,
                       AgentErrorList* list)
{
    if (!sqlState || !*sqlState) sqlState = "S1000";
    // Control characters, such as newlines in a JDBC driver's message, become spaces in the
    // caller's own buffer.
    if (message)
        for (char* p = message; *p; ++p)
            if ((unsigned char)*p < 0x20) *p = ' ';
    if (!list) return;
    if (!list->keep) agentErrClear(list);
    AgentError* e = agentErrNewMsg(message, native, sqlState);
    if (e) e->fromJdbc = 1;
    agentErrAppend(list, e);
    // Only the first failure of an operation sets the status, because later posts find *status no
    // longer ST_OK.
    if (status && *status == ST_OK) *status = SqlStateLookup(sqlState);
}

void AgentMsgListFree(AgentMsgList* list)
{
    if (!list) return;
    for (uint32_t i = 0; i < list->count && list->texts; ++i) free(list->texts[i]);
    free(list->texts);
    list->texts = nullptr;
    list->count = 0;
}

namespace {
constexpr char kJdbcTag[] = "[JDBC Server]";
constexpr char kOwnTag[] = "[Driver]";
}  // namespace

StatusCode agentGetErrors(AgentHandle h, AgentMsgList* out)
{
    AgentErrorList* list = nullptr;
    AgentServer* server = nullptr;
    if (AgentStatement* s = agentStmtFromHandle(h)) list = &s->errs;
    else if (AgentConnection* c = agentConnFromHandle(h)) list = &c->errs;
    else if ((server = agentServerFromHandle(h))) list = &server->errs;
    if (!list || !out) return SC_S1009_INVALID_ARG;
    // Only a server's list is read under its lock; statement and connection lists are read without
    // one.
    if (server) CsEnter(&server->lock);
    StatusCode rc = ST_OK;
    *out = AgentMsgList{0, 0, nullptr};
    uint32_t n = 0;
    for (AgentError* e = list->first; e; e = e->next) ++n;
    if (n) {
        out->native = list->first->native;
        out->texts = (char**)calloc(n, sizeof(char*));
        if (!out->texts) {
            rc = ST_NO_MEMORY;
        } else {
            out->count = n;
            uint32_t i = 0;
            for (AgentError* e = list->first; e; e = e->next, ++i) {
                // A record with an empty message leaves its slot null while still being counted,
                // so readers of texts must skip null entries.
                if (!e->message[0]) continue;
                size_t len = strlen(e->message) + strlen(e->sqlState) + 32;
                out->texts[i] = (char*)malloc(len);
                if (!out->texts[i]) {
                    // If an allocation fails, the texts built so far are freed and the count
                    // reset, and the records stay listed for a later call.
                    AgentMsgListFree(out);
                    rc = ST_NO_MEMORY;
                    break;
                }
                // Tagged by who said it: the JDBC driver (for its database), or this driver.
                snprintf(out->texts[i], len, "%s%s[SQLSTATE:%s]", e->fromJdbc ? kJdbcTag : kOwnTag, e->message,
                         e->sqlState);
            }
            if (rc == ST_OK) agentErrClear(list);
        }
    }
    if (server) CsLeave(&server->lock);
    return rc;
}
