/*
 * Allocates, frees and configures ODBC environments, and allocates and frees the connections,
 * statements and descriptors that hang off them. Every allocation builds the record, adds it to
 * its g_drv handle table and only then writes the public handle to the caller; if adding fails,
 * the record is freed again. The output is set to the null handle before any check can fail, so a
 * failed call leaves it null. Environments sit on the process-wide g_drv.envList and move from
 * state 1 to state 2 when opened. Errors are posted as a pending code on the record the call came
 * in on, except where no record exists yet.
 */
#include "driver/env.h"
#include "driver/desc.h"

#include <cstdlib>

#include "driver/trace.h"
#include "util/sqlstate.h"

namespace {

// Stores the code on the record for the diagnostic calls to report, and returns SQL_ERROR so a
// handler can post and fail in one statement.
template <typename Rec>
SQLRETURN PostError(Rec* rec, StatusCode code)
{
    rec->pendingCode = code;
    return SQL_ERROR;
}

// The environment attributes this driver keeps, each with its accepted range.
struct EnvAttrRule {
    SQLINTEGER attr;
    // The EnvRec member that holds the attribute, so DoSetEnvAttr and DoGetEnvAttr work from one
    // table.
    int32_t EnvRec::*field;
    // Inclusive bounds checked only when setting; reading returns whatever is stored.
    int32_t lo, hi;
};
constexpr EnvAttrRule kEnvAttrs[] = {
    {SQL_ATTR_ODBC_VERSION, &EnvRec::odbcVersion, SQL_OV_ODBC2, SQL_OV_ODBC3},
    {SQL_ATTR_CONNECTION_POOLING, &EnvRec::connectionPooling, 0, 2},
    {SQL_ATTR_CP_MATCH, &EnvRec::cpMatch, 0, 1},
    {SQL_ATTR_OUTPUT_NTS, &EnvRec::outputNts, 0, 1},
};

// Linear scan over the four rules; returns null for an attribute the table lacks, which callers
// turn into S1092.
const EnvAttrRule* FindEnvAttr(SQLINTEGER attr)
{
    for (const auto& r : kEnvAttrs)
        if (r.attr == attr) return &r;
    return nullptr;
}

// version 0 keeps EnvrAlloc's ODBC 2 default, which is what SQLAllocEnv passes; SQLAllocHandle
// passes ODBC 3. traceName only labels the trace line.
SQLRETURN AllocEnvCommon(const ArgSlot* a, int32_t version, const char* traceName)
{
    auto* out = (SQLHENV*)a[0];
    // No record exists yet to carry a diagnostic: a NULL output just fails.
    if (!out) return SQL_ERROR;
    *out = SQL_NULL_HENV;
    EnvRec* env = EnvrAlloc();
    if (!env) return SQL_ERROR;
    if (version) env->odbcVersion = version;
    EnvrOpen(env);
    // EnvrOpen only moves state 1 to 2, so any other state afterwards means the record is unusable
    // and is freed.
    if (env->state != 2) {
        OdbcTrace("%s: EnvrOpen failed", traceName);
        EnvrFree(env);
        return SQL_ERROR;
    }
    uint32_t h = 0;
    // env->handle is still 0 on this path, so EnvrFree skips removing it from the handle table.
    if (HandleTableAdd(&g_drv.envTable, &h, env) != ST_OK) {
        EnvrFree(env);
        return SQL_ERROR;
    }
    env->handle = h;
    *out = (SQLHENV)HandlePublic(&g_drv.envTable, h);
    return SQL_SUCCESS;
}

// Failures post on the environment, because no connection handle reaches the application until the
// end.
SQLRETURN AllocConnCommon(EnvRec* env, const ArgSlot* a)
{
    auto* out = (SQLHDBC*)a[0];
    if (!out) return PostError(env, SC_S1009_INVALID_ARG);
    *out = SQL_NULL_HDBC;
    ConnRec* conn = ConnAlloc(env);
    if (!conn) return PostError(env, ST_NO_MEMORY);
    uint32_t h = 0;
    StatusCode st = HandleTableAdd(&g_drv.connTable, &h, conn);
    if (st != ST_OK) {
        // ConnFree followed by ConnRelease undoes ConnAlloc, the same pair EnvrClose uses.
        ConnFree(conn);
        ConnRelease(conn);
        return PostError(env, st);
    }
    conn->handle = h;
    *out = (SQLHDBC)HandlePublic(&g_drv.connTable, h);
    return SQL_SUCCESS;
}

SQLRETURN FreeEnvCommon(EnvRec* env)
{
    if (EnvHasBusyConn(env)) return PostError(env, SC_S1010_SEQUENCE);
    // Every connection must be freed first, as ODBC says: freeing them here
    // would leave the application holding dead handles.
    if (env->firstConn) return PostError(env, SC_S1010_SEQUENCE);
    // No connections remain at this point, so EnvrClose only returns the state to 1; EnvrFree then
    // unlinks, deregisters and deletes the record.
    EnvrClose(env);
    EnvrFree(env);
    return SQL_SUCCESS;
}

SQLRETURN FreeConnCommon(ConnRec* conn)
{
    // A connected connection (state 2) must be disconnected first. ConnClose runs before the
    // handle lock is taken; only ConnFree runs while lk holds g_drv.handleLock.
    if (conn->state == 2) return PostError(conn, SC_S1010_SEQUENCE);
    StatusCode st = ConnClose(conn);
    if (st != ST_OK) return PostError(conn, st);
    CsLock lk(&g_drv.handleLock);
    ConnFree(conn);
    return SQL_SUCCESS;
}

}  // namespace

// Value-initialises every field, so pointers and counters start at 0 and handle 0 marks a record
// not yet in the table. Each new environment takes the next g_drv.envSerial value and goes to the
// front of g_drv.envList.
EnvRec* EnvrAlloc()
{
    auto* env = new (std::nothrow) EnvRec{};
    if (!env) return nullptr;
    env->magic = ENV_MAGIC;
    env->state = 1;
    env->odbcVersion = SQL_OV_ODBC2;
    env->outputNts = 1;
    env->serial = ++g_drv.envSerial;
    env->next = g_drv.envList;
    g_drv.envList = env;
    return env;
}

// Changes nothing when the environment is already open or has been freed.
void EnvrOpen(EnvRec* env)
{
    if (env->state == 1) env->state = 2;
}

void EnvrClose(EnvRec* env)
{
    if (env->state != 2) return;
    // Always takes the current head, so ConnFree or ConnRelease must take the connection off
    // env->firstConn for the loop to end.
    while (ConnRec* conn = env->firstConn) {
        ConnClose(conn);
        ConnFree(conn);
        ConnRelease(conn);
    }
    env->state = 1;
}

void EnvrFree(EnvRec* env)
{
    // The pointer-to-pointer walk unlinks env whether or not it is the head; an environment that
    // is not on the list is passed over.
    for (EnvRec** p = &g_drv.envList; *p; p = &(*p)->next) {
        if (*p == env) {
            *p = env->next;
            break;
        }
    }
    DiagListFree(&env->diagList);
    env->diagList = nullptr;
    // Overwritten before delete so the record no longer carries ENV_MAGIC.
    env->magic = FREED_MAGIC;
    env->state = 0;
    if (env->handle) HandleTableRemove(&g_drv.envTable, env->handle);
    delete env;
}

bool EnvHasBusyConn(const EnvRec* env)
{
    for (const ConnRec* c = env->firstConn; c; c = c->next)
        if (c->cn_users) return true;
    return false;
}

void EnvrAddDiag(EnvRec* env, const char* text, int32_t native) { DiagListAppend(&env->diagList, text, native); }
char* EnvrPopDiag(EnvRec* env, int32_t* native) { return DiagListPop(&env->diagList, native); }

// An environment answers with its own version; a connection, statement or descriptor answers with
// its owning environment's. A descriptor tries ownerConn first, then its statement's connection.
// An unknown magic word, or an owner chain that ends early, gives SQL_OV_ODBC3.
int32_t RecOdbcVersion(const void* rec)
{
    auto* head = (const RecHead*)rec;
    const ConnRec* conn = nullptr;
    switch (head->magic) {
    case ENV_MAGIC: return ((const EnvRec*)rec)->odbcVersion;
    case CONN_MAGIC: conn = (const ConnRec*)rec; break;
    case STMT_MAGIC: conn = ((const StmtRec*)rec)->ownerConn; break;
    case DESC_MAGIC: {
        auto* d = (const DescRec*)rec;
        conn = d->ownerConn ? d->ownerConn : (d->ownerStmt ? d->ownerStmt->ownerConn : nullptr);
        break;
    }
    }
    return (conn && conn->ownerEnv) ? conn->ownerEnv->odbcVersion : SQL_OV_ODBC3;
}

SQLRETURN DoAllocHandleEnv(void*, const ArgSlot* a)
{
    return AllocEnvCommon(a, SQL_OV_ODBC3, "SQLAllocHandle (SQL_HANDLE_ENV)");
}

// 0 keeps the ODBC 2 default that EnvrAlloc sets.
SQLRETURN DoAllocEnv(void*, const ArgSlot* a) { return AllocEnvCommon(a, 0, "SQLAllocEnv"); }
// rec is the parent environment; the ODBC 3 and ODBC 2 entry points share one path.
SQLRETURN DoAllocHandleConn(void* rec, const ArgSlot* a) { return AllocConnCommon((EnvRec*)rec, a); }
SQLRETURN DoAllocConnect(void* rec, const ArgSlot* a) { return AllocConnCommon((EnvRec*)rec, a); }

SQLRETURN DoAllocStmt(void* rec, const ArgSlot* a) { return DoAllocHandleStmt(rec, a); }

// a[0] is the option. SQL_DROP returns StmtDrop's own result; the other options report SQL_ERROR
// when a call they made left a pending code on the statement.
SQLRETURN DoFreeStmt(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    switch ((SQLUSMALLINT)a[0]) {
    case SQL_CLOSE: StmtCloseCursor(stmt); break;
    case SQL_DROP: return StmtDrop(stmt);
    // Unbinding empties the current row or parameter descriptor too.
    case SQL_UNBIND:
        StmtFreeBindings(stmt);
        DescTruncate(stmt->curARD, 0);
        // count excludes the bookmark record items[0], so truncating to 0 keeps that record, and
        // its binding is cleared here by hand.
        stmt->curARD->items[0].bound = false;
        stmt->curARD->items[0].dataPtr = nullptr;
        break;
    case SQL_RESET_PARAMS:
        StmtFreeParams(stmt);
        DescTruncate(stmt->curAPD, 0);
        break;
    default: return PostError(stmt, SC_S1092_OPTION_TYPE);
    }
    return stmt->pendingCode ? SQL_ERROR : SQL_SUCCESS;
}

// Needs a connected connection (state 2); a null output pointer is checked first and posts S1009.
SQLRETURN DoAllocHandleStmt(void* rec, const ArgSlot* a)
{
    auto* conn = (ConnRec*)rec;
    auto* out = (SQLHSTMT*)a[0];
    if (!out) return PostError(conn, SC_S1009_INVALID_ARG);
    *out = SQL_NULL_HSTMT;
    if (conn->state != 2) return PostError(conn, SC_08003_NOT_CONNECTED);
    StmtRec* stmt = StmtAlloc(conn);
    if (!stmt) return SQL_ERROR;  // the constructor posted why
    uint32_t h = 0;
    StatusCode st = HandleTableAdd(&g_drv.stmtTable, &h, stmt);
    if (st != ST_OK) {
        // StmtFree alone undoes StmtAlloc, unlike the connection path, which needs ConnFree plus
        // ConnRelease.
        StmtFree(stmt);
        return PostError(conn, st);
    }
    stmt->handle = h;
    *out = (SQLHSTMT)HandlePublic(&g_drv.stmtTable, h);
    return SQL_SUCCESS;
}

SQLRETURN DoAllocHandleDesc(void* rec, const ArgSlot* a)
{
    auto* conn = (ConnRec*)rec;
    auto* out = (SQLHDESC*)a[0];
    if (!out) return PostError(conn, SC_S1009_INVALID_ARG);
    *out = SQL_NULL_HDESC;
    if (conn->state != 2) return PostError(conn, SC_08003_NOT_CONNECTED);
    // No statement is passed, so the descriptor is the application's own, which DoFreeHandleDesc
    // later accepts.
    DescRec* desc = DescAlloc(conn, nullptr);
    if (!desc) return PostError(conn, ST_NO_MEMORY);
    uint32_t h = 0;
    StatusCode st = HandleTableAdd(&g_drv.descTable, &h, desc);
    if (st != ST_OK) {
        DescFree(desc);
        return PostError(conn, st);
    }
    desc->handle = h;
    *out = (SQLHDESC)HandlePublic(&g_drv.descTable, h);
    return SQL_SUCCESS;
}

// The SQLFreeHandle entry point and the ODBC 2 SQLFree* entry point share one path for each kind.
SQLRETURN DoFreeHandleEnv(void* rec, const ArgSlot*) { return FreeEnvCommon((EnvRec*)rec); }
SQLRETURN DoFreeEnv(void* rec, const ArgSlot*) { return FreeEnvCommon((EnvRec*)rec); }
SQLRETURN DoFreeHandleConn(void* rec, const ArgSlot*) { return FreeConnCommon((ConnRec*)rec); }
SQLRETURN DoFreeConnect(void* rec, const ArgSlot*) { return FreeConnCommon((ConnRec*)rec); }

SQLRETURN DoFreeHandleStmt(void* rec, const ArgSlot*) { return StmtDrop((StmtRec*)rec); }

SQLRETURN DoFreeHandleDesc(void* rec, const ArgSlot*)
{
    auto* desc = (DescRec*)rec;
    // A statement's implicit descriptors live and die with the statement.
    if (desc->ownerStmt) return PostError(desc, SC_S1017_AUTO_DESCRIPTOR);
    DescFree(desc);
    return SQL_SUCCESS;
}

// a[0] is the attribute and a[1] the value itself, not a pointer. Example: pooling 5 lies outside
// 0..2, so S1024 is posted and nothing is stored; ODBC version 380 is mapped to 3 first and then
// passes the 2..3 check it would otherwise fail.
SQLRETURN DoSetEnvAttr(void* rec, const ArgSlot* a)
{
    auto* env = (EnvRec*)rec;
    auto attr = (SQLINTEGER)a[0];
    intptr_t value = a[1];
    const EnvAttrRule* rule = FindEnvAttr(attr);
    if (!rule) return PostError(env, SC_S1092_OPTION_TYPE);
    // An ODBC 3.8 application is an ODBC 3 application to this driver.
    if (attr == SQL_ATTR_ODBC_VERSION && value == SQL_OV_ODBC3_80) value = SQL_OV_ODBC3;
    if (value < rule->lo || value > rule->hi) return PostError(env, SC_S1024_ATTRIBUTE_VALUE);
    env->*rule->field = (int32_t)value;
    return SQL_SUCCESS;
}

// a[1] points to a 32-bit integer; a null pointer still gives SQL_SUCCESS with nothing written.
// Attribute 1056 always answers 2, without consulting the table or the environment.
SQLRETURN DoGetEnvAttr(void* rec, const ArgSlot* a)
{
    auto* env = (EnvRec*)rec;
    auto attr = (SQLINTEGER)a[0];
    auto* value = (SQLINTEGER*)a[1];
    int32_t v;
    if (attr == 1056) {
        v = 2;
    } else if (const EnvAttrRule* rule = FindEnvAttr(attr)) {
        v = env->*rule->field;
    } else {
        return PostError(env, SC_S1092_OPTION_TYPE);
    }
    if (value) *value = v;
    return SQL_SUCCESS;
}
