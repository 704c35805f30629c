// The agent's XA operations against a real VM and H2: opening a connection for
// XA and closing it again through the layered operation table, what a failed
// open leaves behind, the state carried over, the identifiers handed to Java
// and read back, and the codes Java failures become.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../agent/agent_test_util.h"
#include "drv_jdbc/agent_connect.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_xa.h"
#include "drv_jdbc/jni_call.h"
#include "xa/xa_layer.h"

namespace {

// SetProperty takes this code on a connection handle. The test sets it to 0 so that work done
// before xa_open stays uncommitted.
constexpr DRV_PROPCODE PROP_AUTOCOMMIT = 0x22030000;

// Fixture holding an open server, the agent's table and every connection made through Connect.
// TearDown disconnects each one, so a test that disconnects a handle itself must clear conns.
class AgentXa : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(server.handle, 0u);
        jdbcAgentInit(&iface);
        ops = iface.table;
    }
    void TearDown() override
    {
        for (AgentHandle c : conns) EXPECT_EQ(ST_OK, ops->Disconnect(c));
    }
    // cls may hold two class names joined by ';', and url is a property list such as "URL=..."
    // rather than a bare JDBC URL. Only a non-zero handle is recorded for TearDown.
    AgentHandle Connect(const char* cls, const char* url, intptr_t readOnly = 0)
    {
        DRV_CONNPARMS p{};
        p.jdbcClass = cls;
        p.url = url;
        p.user = "sa";
        p.password = "";
        p.readOnly = readOnly;
        AgentHandle h = 0;
        EXPECT_EQ(ST_OK, ops->Connect(server.handle, &p, &h));
        if (h) conns.push_back(h);
        return h;
    }
    // Runs SQL on the connection through the table (on its worker while XA-open).
    StatusCode Run(AgentHandle c, const char* sql)
    {
        // Each call uses a fresh statement that is freed whatever happens. It answers the code of
        // the first step that failed, or of Execute.
        AgentHandle s = 0;
        StatusCode st = ops->AllocStmt(c, &s);
        if (st != ST_OK) return st;
        st = ops->Prepare(s, sql);
        if (st == ST_OK) st = ops->Execute(s);
        ops->FreeStmt(s);
        return st;
    }
    // Calls a no-argument boolean Java method on obj through the server's JNI environment. A
    // failed call adds an EXPECT failure and reads as false.
    bool JavaBool(jobject obj, const char* method)
    {
        uint8_t v = 0;
        EXPECT_EQ(ST_OK, jCallBooleanMethod(server.env, obj, nullptr, method, "()Z", &v));
        return v != 0;
    }
    // The first column of the first row of a query on the connection's JDBC connection.
    int Count(AgentHandle h, const char* sql)
    {
        JNIEnv* env = server.env;
        jobject stmt = nullptr, rs = nullptr;
        int32_t n = -1;
        uint8_t has = 0;
        jstring q = env->NewStringUTF(sql);
        // This goes straight to the record's Java connection, around the agent's table. The result
        // is -1 when any step fails or the query has no row. A pending Java exception is cleared
        // so later JNI calls work. Closing the Statement also closes its ResultSet under JDBC.
        if (jCallObjectMethod(env, agentConnFromHandle(h)->jconn, nullptr, "createStatement",
                              "()Ljava/sql/Statement;", &stmt) == ST_OK &&
            jCallObjectMethod(env, stmt, nullptr, "executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;", &rs,
                              q) == ST_OK &&
            jCallBooleanMethod(env, rs, nullptr, "next", "()Z", &has) == ST_OK && has)
            jCallIntMethod(env, rs, nullptr, "getInt", "(I)I", &n, (jint)1);
        if (env->ExceptionCheck()) env->ExceptionClear();
        if (stmt) jCallVoidMethod(env, stmt, nullptr, "close", "()V");
        return n;
    }
    // Thread.activeCount counts live threads in the calling thread's group. Taken before and
    // after, it shows whether a worker thread attached to the VM and later left it.
    int LiveJavaThreads()
    {
        jclass cls = server.env->FindClass("java/lang/Thread");
        jmethodID m = server.env->GetStaticMethodID(cls, "activeCount", "()I");
        int n = server.env->CallStaticIntMethod(cls, m);
        server.env->DeleteLocalRef(cls);
        return n;
    }

    OpenServer server;
    AgentInterface iface{};
    const DRV_OPS* ops = nullptr;
    std::vector<AgentHandle> conns;
};

// The name after ';' is the class xa_open uses, as the failure cases below show. H2's one data
// source class fills both places here.
constexpr const char* kH2Xa = "org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource";

TEST_F(AgentXa, AFailedOpenLeavesThePlainConnectionWorking)
{
    struct Case {
        const char* what;
        const char* cls;
        const char* url;
    } cases[] = {
        {"XA class missing", "org.h2.jdbcx.JdbcDataSource;org.example.NoSuchXADataSource", "URL=jdbc:h2:mem:xaf1"},
        {"no XA class", "org.h2.jdbcx.JdbcDataSource", "URL=jdbc:h2:mem:xaf2"},
        {"property the XA class lacks", "org.h2.jdbcx.JdbcDataSource;org.hsqldb.jdbc.pool.JDBCXADataSource",
         "URL=jdbc:h2:mem:xaf3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own database name, xaf1 to xaf3, so CREATE TABLE t succeeds in every
        // pass.
        AgentHandle h = Connect(c.cls, c.url);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(ST_OK, Run(h, "CREATE TABLE t (id INT)"));
        // xa_open fails with XAER_INVAL in each case, while the plain connection made by Connect
        // goes on working.
        EXPECT_EQ(ops->XaOpen(h, 1, "", 0, 0), XAER_INVAL);
        AgentConnection* rec = agentConnFromHandle(h);
        EXPECT_FALSE(XaCtxIsOpen(rec->xaCtx));
        EXPECT_EQ(rec->jxaRes, nullptr);
        EXPECT_EQ(ST_OK, Run(h, "INSERT INTO t VALUES (1)"));
        // Verbs on a connection that is not open for XA have no resource to reach.
        XID x{1, 1, 1, {'g', 'b'}};
        EXPECT_EQ(ops->XaStart(h, &x, 0, 0), XAER_PROTO);
    }
}

TEST_F(AgentXa, OpenAndCloseCarryReadOnlyAndAutoCommitAndEndLocalWork)
{
    // h and other open the same database. other owns the table and later counts its rows, to see
    // whether h's uncommitted insert survived xa_open.
    AgentHandle h = Connect(kH2Xa, "URL=jdbc:h2:mem:xacarry");
    AgentHandle other = Connect(kH2Xa, "URL=jdbc:h2:mem:xacarry");
    // HSQLDB keeps a session's read-only mark (H2 reports only a read-only database).
    AgentHandle ro = Connect("org.hsqldb.jdbc.JDBCDataSource;org.hsqldb.jdbc.pool.JDBCXADataSource",
                             "Url=jdbc:hsqldb:mem:xaro;User=sa;Password=", 1);
    ASSERT_TRUE(h && other && ro);
    ASSERT_EQ(ST_OK, Run(other, "CREATE TABLE t (id INT)"));
    int32_t off = 0;
    // Auto-commit is off here, so the insert of 7 is uncommitted local work when xa_open runs.
    ASSERT_EQ(ST_OK, ops->SetProperty(h, PROP_AUTOCOMMIT, &off));
    ASSERT_EQ(ST_OK, Run(h, "INSERT INTO t VALUES (7)"));
    AgentConnection* rec = agentConnFromHandle(h);
    // plain is kept to show that xa_open puts a different Java connection into the record.
    jobject plain = rec->jconn;

    ASSERT_EQ(ops->XaOpen(h, 1, "", 0, 0), XA_OK);
    EXPECT_TRUE(XaCtxIsOpen(rec->xaCtx));
    EXPECT_NE(rec->jxaRes, nullptr);
    EXPECT_NE(rec->jxaConn, nullptr);
    EXPECT_NE(rec->jconn, plain);
    // Auto-commit stays off on the connection xa_open put in place.
    EXPECT_FALSE(JavaBool(rec->jconn, "getAutoCommit"));
    // The local work left open was ended, not carried into XA.
    EXPECT_EQ(Count(other, "SELECT COUNT(*) FROM t"), 0);
    // A second open answers XAER_INVAL and leaves the connection as it was.
    jobject xaConn = rec->jconn;
    // The refused second open has to leave the XA connection in place, and the statement work that
    // follows still runs.
    EXPECT_EQ(ops->XaOpen(h, 1, "", 0, 0), XAER_INVAL);
    EXPECT_EQ(rec->jconn, xaConn);
    EXPECT_EQ(ST_OK, Run(h, "INSERT INTO t VALUES (8)"));

    // xa_close drops the XA resource and XA connection references. The record goes back to a plain
    // connection with auto-commit still off.
    ASSERT_EQ(ops->XaClose(h, "", 0, 0), XA_OK);
    EXPECT_FALSE(XaCtxIsOpen(rec->xaCtx));
    EXPECT_EQ(rec->jxaRes, nullptr);
    EXPECT_EQ(rec->jxaConn, nullptr);
    EXPECT_FALSE(JavaBool(rec->jconn, "getAutoCommit"));
    // A close of a connection that is not open changes nothing.
    jobject again = rec->jconn;
    // A second close answers XA_OK and keeps the same Java connection.
    EXPECT_EQ(ops->XaClose(h, "", 0, 0), XA_OK);
    EXPECT_EQ(rec->jconn, again);
    EXPECT_EQ(ST_OK, Run(h, "INSERT INTO t VALUES (9)"));

    // The read-only mark survives both swaps.
    AgentConnection* roRec = agentConnFromHandle(ro);
    // ro was made with readOnly 1 and HSQLDB classes, with User and Password given as properties.
    EXPECT_TRUE(JavaBool(roRec->jconn, "isReadOnly"));
    ASSERT_EQ(ops->XaOpen(ro, 1, "", 0, 0), XA_OK);
    EXPECT_TRUE(JavaBool(roRec->jconn, "isReadOnly"));
    // Auto-commit was never turned off on ro, so it still reads true after the swap.
    EXPECT_TRUE(JavaBool(roRec->jconn, "getAutoCommit"));
    ASSERT_EQ(ops->XaClose(ro, "", 0, 0), XA_OK);
    EXPECT_TRUE(JavaBool(roRec->jconn, "isReadOnly"));
}

TEST_F(AgentXa, AWorkerThatRanJavaLeavesTheVmWhenItEnds)
{
    // The count is taken before connecting. Run goes through the worker that xa_open starts, so
    // the count rises. After Disconnect it must fall back to the starting count, which shows the
    // worker left the VM as it ended.
    const int before = LiveJavaThreads();
    AgentHandle h = Connect(kH2Xa, "URL=jdbc:h2:mem:xaworker");
    ASSERT_NE(h, 0u);
    ASSERT_EQ(ops->XaOpen(h, 1, "", 0, 0), XA_OK);
    ASSERT_EQ(ST_OK, Run(h, "CREATE TABLE w (id INT)"));
    EXPECT_GT(LiveJavaThreads(), before);
    ASSERT_EQ(ST_OK, ops->Disconnect(h));
    // h is already disconnected, and TearDown would otherwise disconnect it a second time.
    conns.clear();
    EXPECT_EQ(LiveJavaThreads(), before);
}

TEST(AgentXid, IdentifiersGoToJavaAndBackExactly)
{
    OpenServer server;
    ASSERT_NE(server.handle, 0u);
    JNIEnv* env = server.env;
    jclass xidClass = agentServerFromHandle(server.handle)->xidClass;
    struct Case {
        long g, b;
    } cases[] = {{1, 1}, {64, 64}, {1, 64}, {64, 1}, {7, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.g) + "/" + std::to_string(c.b));
        XID x{};
        x.formatID = 0x7FFFFFFF;
        x.gtrid_length = c.g;
        x.bqual_length = c.b;
        // Bytes alternate between 0x00 and 0xFF and the last one gets a third value, so a byte
        // that is lost, shifted or widened with a sign shows in the memcmp. Worked: 7/9 fills
        // indexes 0 to 14 alternately and sets index 15 last.
        for (long i = 0; i < c.g + c.b; ++i) x.data[i] = (char)(i % 2 ? 0xFF : 0x00);
        x.data[c.g + c.b - 1] = 0x5A;
        jobject obj = jXidNew(env, &x, xidClass);
        ASSERT_NE(obj, nullptr);
        XID back;
        // back is filled with 0x77 first, so any field jXidRead leaves unwritten, or any byte past
        // g+b it leaves uncleared, would show.
        memset(&back, 0x77, sizeof back);
        ASSERT_EQ(ST_OK, jXidRead(env, obj, &back));
        EXPECT_EQ(back.formatID, x.formatID);
        EXPECT_EQ(back.gtrid_length, c.g);
        EXPECT_EQ(back.bqual_length, c.b);
        EXPECT_EQ(0, memcmp(back.data, x.data, (size_t)(c.g + c.b)));
        // The rest of the data area is cleared, not left as it was.
        for (long i = c.g + c.b; i < XIDDATASIZE; ++i) ASSERT_EQ(back.data[i], 0) << i;
        env->DeleteLocalRef(obj);
    }
    // Lengths of 0, 65 or below zero, and formatID -1, must each give no object and leave no Java
    // exception pending.
    struct Bad {
        const char* what;
        long formatID, g, b;
    } bad[] = {{"gtrid 0", 1, 0, 1}, {"bqual 0", 1, 1, 0}, {"gtrid 65", 1, 65, 1}, {"bqual 65", 1, 1, 65},
               {"negative", 1, -1, 3}, {"null XID", -1, 1, 1}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        XID x{c.formatID, c.g, c.b, {}};
        EXPECT_EQ(jXidNew(env, &x, xidClass), nullptr);
        EXPECT_FALSE(env->ExceptionCheck());
    }
    // A null XID pointer also answers null.
    EXPECT_EQ(jXidNew(env, nullptr, xidClass), nullptr);
}

// What a Java failure of an XA call becomes.
TEST(AgentXid, FailuresAnswerTheirOwnCodes)
{
    OpenServer server;
    ASSERT_NE(server.handle, 0u);
    JNIEnv* env = server.env;
    // sqlEx builds SQLException(reason, SQLState). xaEx builds an XAException with the given error
    // code and, when a cause is given, attaches it through initCause.
    auto sqlEx = [&](const char* state) {
        return (jthrowable)jNewObjectByName(env, "java/sql/SQLException", "(Ljava/lang/String;Ljava/lang/String;)V",
                                            env->NewStringUTF("failed"), env->NewStringUTF(state));
    };
    auto xaEx = [&](int code, jthrowable cause) {
        auto e = (jthrowable)jNewObjectByName(env, "javax/transaction/xa/XAException", "(I)V", (jint)code);
        if (cause) {
            jclass t = env->FindClass("java/lang/Throwable");
            jmethodID init = env->GetMethodID(t, "initCause", "(Ljava/lang/Throwable;)Ljava/lang/Throwable;");
            // initCause answers the throwable itself. That extra local reference is deleted at
            // once.
            env->DeleteLocalRef(env->CallObjectMethod(e, init, cause));
            EXPECT_FALSE(env->ExceptionCheck());
            env->DeleteLocalRef(t);
        }
        return e;
    };
    // XAException codes pass through unchanged. XAER_RMERR becomes XAER_RMFAIL only when its cause
    // is a SQLException with state 08006. Code 0 becomes XAER_RMERR. A bare SQLException becomes
    // XAER_RMFAIL for the 08 states used here and XAER_RMERR for others, and so does any other
    // exception.
    struct Case {
        const char* what;
        jthrowable ex;
        int code;
    } cases[] = {
        {"XAER_NOTA", xaEx(XAER_NOTA, nullptr), XAER_NOTA},
        {"XA_RBINTEGRITY", xaEx(103, nullptr), 103},
        {"XA_HEURMIX", xaEx(XA_HEURMIX, nullptr), XA_HEURMIX},
        {"XAER_RMERR over a lost connection", xaEx(XAER_RMERR, sqlEx("08006")), XAER_RMFAIL},
        {"XAER_RMERR over another failure", xaEx(XAER_RMERR, sqlEx("42000")), XAER_RMERR},
        {"XAException without a code", xaEx(0, nullptr), XAER_RMERR},
        {"SQLException of the connection class", sqlEx("08001"), XAER_RMFAIL},
        {"other SQLException", sqlEx("23505"), XAER_RMERR},
        {"RuntimeException", (jthrowable)jNewObjectByName(env, "java/lang/RuntimeException", "()V"), XAER_RMERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.ex, nullptr);
        // A fresh record per case, so its error list holds only what this failure added.
        AgentConnection rec{};
        // The exception is left pending in env. jXaFailCode takes it, clears it (next check) and
        // records exactly one error on rec.
        env->Throw(c.ex);
        EXPECT_EQ(jXaFailCode(env, &rec), c.code);
        EXPECT_FALSE(env->ExceptionCheck());
        EXPECT_EQ(TakeErrors(&rec.errs).size(), 1u);
    }
}

}  // namespace
