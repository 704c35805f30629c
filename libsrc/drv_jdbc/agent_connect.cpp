/*
 * Opens and closes the JDBC connections behind agent handles and answers the server, connection
 * and statement properties. agentConnect strips braces from the class and URL text. _getConnection
 * then loads the class and connects through Driver.connect when it is a java.sql.Driver, else
 * through getConnection of a data source built from a semicolon-separated bean property list. Data
 * sources that have a close() are kept for the process under s_keptLock until
 * agentCloseKeptDataSources. After connecting, options and the initial SQL file are applied and
 * the connection enters the handle table. Property codes are routed by their top four bits.
 */
#include "drv_jdbc/agent_connect.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_info.h"
#include "drv_jdbc/agent_probe.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_stream.h"
#include "drv_jdbc/jni_call.h"
#include "util/log.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/value_text.h"

// Set per library: 1 in the wide libraries, 0 in the single-byte ones.
extern const int kvtWideLibrary __attribute__((weak));

namespace {

// Compared with the first four bytes of parms->options in agentConnect; only an exact match turns
// on wideMode, and an options block that is absent or different leaves the connection single-byte.
constexpr char DRV_WIDE_MARKER[4] = {'W', 0x7F, 0x01, 0x01};
// parseKeyValueList stops collecting items at this count, so any items after the hundredth are
// dropped without a diagnostic.
constexpr size_t MAX_BEAN_PROPERTIES = 100;

// Property codes of the connection class.
constexpr DRV_PROPCODE PROP_SERVER_NAME = 0x11010000;
constexpr DRV_PROPCODE PROP_CATALOG_GET = 0x2101000D;
constexpr DRV_PROPCODE PROP_SCHEMA_GET = 0x2101000E;
constexpr DRV_PROPCODE PROP_CATALOG_SET = 0x2103006D;
constexpr DRV_PROPCODE PROP_CAPS = 0x22010011;
constexpr DRV_PROPCODE PROP_WIDE_MODE = 0x22010013;
constexpr DRV_PROPCODE PROP_ODBC_VERSION = 0x2201000C;
constexpr DRV_PROPCODE PROP_MASE = 0x22010016;
constexpr DRV_PROPCODE PROP_SCROLL_READY = 0x22010008;
constexpr DRV_PROPCODE PROP_DYN_SENSITIVE = 0x2201000B;
constexpr DRV_PROPCODE PROP_AUTOCOMMIT = 0x22030000;
constexpr DRV_PROPCODE PROP_READONLY = 0x22030001;
constexpr DRV_PROPCODE PROP_TXN_ISOLATION = 0x2203006C;

// Chosen by agentGetProperty for PROP_CAPS according to the connection's noAutoCommit option.
constexpr int32_t CAPS_AUTOCOMMIT_ON = 0x359F;
constexpr int32_t CAPS_AUTOCOMMIT_OFF = 0x349F;

// Fixed answers of the connection class, group 1.
struct FixedProp {
    DRV_PROPCODE code;
    int32_t value;
};
// Looked up by agentGetProperty before its switch and without touching the JDBC connection, so a
// code listed here is never answered by the cases below.
constexpr FixedProp kFixedConnProps[] = {
    {0x22010001, 0x2AFFFF}, {0x22010002, 1}, {0x22010003, 1}, {0x22010004, 1}, {0x22010006, 1},
    {0x22010007, 1},        {0x2201000E, 1}, {0x22010018, 1}, {0x22010005, 0}, {0x2201000A, 0},
    {0x22010017, 0},        {0x22010009, 255},
};

// The top four bits select the handler: 0x32030000 gives 3 (statement), 0x11010000 gives 1
// (server) and 0x2201000C gives 2 (connection).
int PropClass(DRV_PROPCODE code) { return (int)(code >> 28); }
// Bits 24 to 27 equal to 1 mark a text value: PROP_CATALOG_SET (0x2103006D) gives 1, so
// agentSetProperty does not read an int from it.
bool PropIsText(DRV_PROPCODE code) { return ((code >> 24) & 0xF) == 1; }

// The JNI side of one operation on a connection: the attached environment and
// a local frame popped on every way out.
struct ConnCall {
    AgentConnection* c;
    JNIEnv* env;
    JLocalFrame frame;
    ConnCall(AgentConnection* conn, JNIEnv* e) : c(conn), env(e), frame(e, AGENT_FRAME_CAPACITY) {}
    // A pending exception wins over st and is posted to c->errs. A failed st with no exception,
    // whose CheckException answers ST_OK, is returned as it is.
    StatusCode Check(StatusCode st)
    {
        if (st == ST_OK && !env->ExceptionCheck()) return ST_OK;
        StatusCode ex = CheckException(env, c->wideMode, &c->errs);
        return ex != ST_OK ? ex : (st != ST_OK ? st : ST_OK);
    }
};

// Whether name is a Java class's name: identifiers joined by single dots, or
// by slashes in the VM's own form (letters outside ASCII allowed); a path or
// a file name is not.
bool IsJavaClassName(const std::string& name)
{
    // atStart is true where an identifier must begin, so a digit or a separator is refused there.
    // "a..b", ".a" and "a." fail, while "com.x.Driver" and "com/x/Driver" pass. An empty name ends
    // with atStart set and fails.
    bool atStart = true;
    for (const char ch : name) {
        const auto u = (unsigned char)ch;
        if (ch == '.' || ch == '/') {
            if (atStart) return false;
            atStart = true;
        } else if (isalpha(u) || ch == '_' || ch == '$' || u >= 0x80 || (!atStart && isdigit(u))) {
            atStart = false;
        } else {
            return false;
        }
    }
    return !atStart;
}

// Dots become slashes for FindClass, so "org.h2.Driver" becomes "org/h2/Driver"; a name already in
// slash form passes unchanged.
std::string JniClassName(std::string name)
{
    for (size_t i = 1; i < name.size(); ++i)
        if (name[i] == '.') name[i] = '/';
    return name;
}

// JNI's FindClass answers null with an exception pending when the class cannot be found; callers
// turn that into ClassNotFound.
jclass LoadClass(JNIEnv* env, const std::string& jniName) { return env->FindClass(jniName.c_str()); }

// The agent's own failure on the connect path: logged, and posted so that the
// application reads it (after the exception that caused it, if any).
StatusCode FailLog(AgentConnection* c, JNIEnv* env, const std::string& text, StatusCode st)
{
    // The exception is posted first, and keep is raised only around the post of the agent's own
    // text and then reset to 0.
    if (env->ExceptionCheck()) {
        CheckException(env, c->wideMode, &c->errs);
        c->errs.keep = 1;
    }
    log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "%s", text.c_str());
    agentErrPostMsg(&c->errs, text.c_str(), st);
    c->errs.keep = 0;
    return st;
}

// A class that cannot be loaded or used: the diagnostic names it instead of
// the VM's bare NoClassDefFoundError or a later null connection.
StatusCode ClassNotFound(AgentConnection* c, JNIEnv* env, const std::string& text)
{
    // The VM's exception is dropped rather than posted, so the only diagnostic is the text naming
    // the class, with IM003.
    if (env->ExceptionCheck()) env->ExceptionClear();
    log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "%s", text.c_str());
    agentErrPostMsg(&c->errs, text.c_str(), SC_IM003_DRIVER_NOT_LOADED);
    return SC_IM003_DRIVER_NOT_LOADED;
}

StatusCode jDriverConnect(AgentConnection* c, JNIEnv* env, jobject* out, const std::string& cls,
                          const std::string& url, const char* user, const char* password)
{
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "DriverManager.getConnection");
    // A missing user or password is left out of the Properties, because Properties.setProperty
    // does not take a null value.
    JLocal props(env, jNewObjectByName(env, "java/util/Properties", "()V"));
    if (!props.get()) return FailLog(c, env, "Can't create Properties object", SC_S1000_GENERAL);
    const char* setSig = "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;";
    struct {
        const char* key;
        const char* value;
    } items[] = {{"user", user}, {"password", password}};
    for (const auto& it : items) {
        if (!it.value) continue;
        JLocal k(env, jStringFromC(env, it.key, c->wideMode));
        JLocal v(env, jStringFromC(env, it.value, c->wideMode));
        if (!k.get() || !v.get()) return FailLog(c, env, "Memory allocation failure", SC_S1001_NO_MEMORY);
        jobject old = nullptr;
        if (jCallObjectMethod(env, props.get(), nullptr, "setProperty", setSig, &old, k.get(), v.get()) != ST_OK)
            return CheckException(env, c->wideMode, &c->errs);
        // setProperty returns the key's previous value; its local reference is released at once,
        // since the loop runs inside the caller's frame.
        if (old) env->DeleteLocalRef(old);
    }
    JLocal klass(env, LoadClass(env, cls));
    if (!klass.get()) return ClassNotFound(c, env, "Can't find JDBC Driver = " + cls);
    // The driver is built through its public no-argument constructor and asked directly, so it
    // need not be registered with DriverManager.
    jmethodID ctor = env->GetMethodID((jclass)klass.get(), "<init>", "()V");
    if (!ctor) return FailLog(c, env, "Can't find <init> class in JDBC Driver", SC_S1000_GENERAL);
    JLocal driver(env, env->NewObject((jclass)klass.get(), ctor));
    if (!driver.get()) return FailLog(c, env, "Can't create Driver class", SC_S1000_GENERAL);
    JLocal jurl(env, jStringFromC(env, url.c_str(), c->wideMode));
    if (!jurl.get()) return FailLog(c, env, "Memory allocation failure", SC_S1001_NO_MEMORY);
    jobject conn = nullptr;
    // Whatever the exception, the caller sees 08001; the exception's own diagnostic is still
    // posted to c->errs.
    if (jCallObjectMethod(env, driver.get(), nullptr, "connect",
                          "(Ljava/lang/String;Ljava/util/Properties;)Ljava/sql/Connection;", &conn, jurl.get(),
                          props.get()) != ST_OK) {
        CheckException(env, c->wideMode, &c->errs);
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't connect to DBMS...");
        return SC_08001_CANNOT_CONNECT;
    }
    *out = conn;
    // A Driver answers null for a URL it does not accept.
    return conn ? (StatusCode)ST_OK : (StatusCode)SC_08001_CANNOT_CONNECT;
}

// The setter argument types a text can set, as JavaBeans converts text for
// its properties: the primitive types and their wrappers, tried after String
// and in this order. The integer and floating bounds refuse what the type
// cannot hold.
struct BeanType {
    char code;         // JNI type letter of the primitive
    const char* box;   // its wrapper class
    int64_t lo, hi;    // integer kinds: the type's range
};
// jSetBeanProperty uses the first setter form it finds in this order. A class with both setX(int)
// and setX(long) is therefore called through int. lo and hi are 0 for the kinds that are not
// range-checked.
constexpr BeanType kBeanTypes[] = {
    {'I', "java/lang/Integer", INT32_MIN, INT32_MAX},
    {'J', "java/lang/Long", INT64_MIN, INT64_MAX},
    {'Z', "java/lang/Boolean", 0, 0},
    {'S', "java/lang/Short", INT16_MIN, INT16_MAX},
    {'B', "java/lang/Byte", INT8_MIN, INT8_MAX},
    {'D', "java/lang/Double", 0, 0},
    {'F', "java/lang/Float", 0, 0},
    {'C', "java/lang/Character", 0, 0},
};

// The value of a bean property's text as a setter of the type takes it. An
// int reads as it always has (blanks and a sign, up to the first non-digit,
// no digits 0); a boolean is true when the text begins with 1, T, t or Y;
// the other numbers must be whole numbers of their type; a char is the
// text's first UTF-16 unit. False for a text the type cannot take.
bool BeanValue(JNIEnv* env, const BeanType& t, const char* text, bool wide, jvalue* v)
{
    int64_t n = 0;
    double d = 0;
    StatusCode code;
    switch (t.code) {
    // strtol stops at the first non-digit: "12abc" gives 12 and "abc" gives 0, and an int never
    // refuses a text.
    case 'I': v->i = (jint)strtol(text, nullptr, 10); return true;
    // Only the first character counts: "yes" and "true" give true, while "no" and "0" give false.
    case 'Z': v->z = (jboolean)(text[0] == '1' || text[0] == 'T' || text[0] == 't' || text[0] == 'Y'); return true;
    case 'J': case 'S': case 'B':
        // CharToNumber is given the type's bounds, so "300" for a Byte (-128..127) fails and the
        // setter is reported as not taking the value.
        if (CharToNumber(text, strlen(text), t.lo, t.hi, &n, &code) != 0) return false;
        if (t.code == 'J') v->j = (jlong)n;
        else if (t.code == 'S') v->s = (jshort)n;
        else v->b = (jbyte)n;
        return true;
    case 'D': case 'F':
        if (CharToDecimal(text, strlen(text), &d, &code) != 0) return false;
        // A finite value beyond FLT_MAX, such as 1e39, is refused for a float rather than turned
        // into infinity.
        if (t.code == 'F' && std::isfinite(d) && std::fabs(d) > FLT_MAX) return false;
        if (t.code == 'D') v->d = d;
        else v->f = (jfloat)d;
        return true;
    case 'C': {
        JLocal s(env, jStringFromC(env, text, wide));
        // Exactly one UTF-16 unit is accepted: "ab" is refused, and so is a character outside the
        // Basic Multilingual Plane, since it takes two units.
        if (!s.get() || env->GetStringLength((jstring)s.get()) != 1) return false;
        env->GetStringRegion((jstring)s.get(), 0, 1, &v->c);
        return true;
    }
    }
    return false;
}

// The wrapper object of a primitive value (a local reference), through the
// wrapper's valueOf.
jobject BeanBox(JNIEnv* env, const BeanType& t, const jvalue& v)
{
    JLocal box(env, env->FindClass(t.box));
    if (!box.get()) return nullptr;
    // For 'I' this builds "(I)Ljava/lang/Integer;", the signature of Integer.valueOf(int).
    const std::string sig = std::string("(") + t.code + ")L" + t.box + ";";
    jmethodID valueOf = env->GetStaticMethodID((jclass)box.get(), "valueOf", sig.c_str());
    return valueOf ? env->CallStaticObjectMethodA((jclass)box.get(), valueOf, &v) : nullptr;
}

// Calls set<Key> on a data source with the first setter form the class has.
// The key is the setter's spelling (ServerName) or the property's name as
// the class documents it (jdbcUrl, whose setter is setJdbcUrl).
StatusCode jSetBeanProperty(AgentConnection* c, JNIEnv* env, jclass cls, jobject ds, const KeyValuePair& kv)
{
    // The key is capped at 200 characters. A key given without '=' sets the empty text.
    std::string setter = "set" + kv.key.substr(0, 200);
    const char* value = kv.hasValue ? kv.value.c_str() : "";
    // findAs clears the NoSuchMethodError of GetMethodID, so a missing form is just a null that
    // lets the next form be tried.
    auto findAs = [&](const std::string& name, const std::string& sig) {
        jmethodID m = env->GetMethodID(cls, name.c_str(), sig.c_str());
        if (!m) env->ExceptionClear();
        return m;
    };
    std::string capital = setter;
    // Only the fourth character is upper-cased: "setjdbcUrl" also tries "setJdbcUrl", while
    // "setServerName" is tried once because both spellings are equal.
    capital[3] = (char)toupper((unsigned char)capital[3]);
    auto find = [&](const std::string& sig) {
        jmethodID m = findAs(setter, sig);
        return m || capital == setter ? m : findAs(capital, sig);
    };
    auto called = [&]() -> StatusCode {
        if (env->ExceptionCheck())
            return FailLog(c, env, "Can't call method [" + setter + "] on DataSource ...", SC_S1000_GENERAL);
        return ST_OK;
    };
    auto notTaken = [&](const BeanType& t) {
        return FailLog(c, env, "Can't call method [" + setter + "] on DataSource: [" + value + "] is no " +
                                   (strrchr(t.box, '/') + 1) + " value", SC_S1000_GENERAL);
    };
    jmethodID m;
    // A String setter is tried first, so it takes the text unchanged even when numeric setters
    // exist too.
    if ((m = find("(Ljava/lang/String;)V"))) {
        JLocal s(env, jStringFromC(env, value, c->wideMode));
        if (!s.get()) return FailLog(c, env, "Memory allocation failure", SC_S1001_NO_MEMORY);
        env->CallVoidMethod(ds, m, s.get());
        return called();
    }
    for (const BeanType& t : kBeanTypes) {
        const bool primitive = (m = find(std::string("(") + t.code + ")V")) != nullptr;
        // For each kind, the primitive form is looked up before the wrapper form.
        if (!primitive && !(m = find(std::string("(L") + t.box + ";)V"))) continue;
        jvalue v{};
        // The first kind that has a setter decides: a value it cannot take fails the property, and
        // later kinds are not tried.
        if (!BeanValue(env, t, value, c->wideMode, &v)) return notTaken(t);
        if (primitive) {
            env->CallVoidMethodA(ds, m, &v);
            return called();
        }
        JLocal box(env, BeanBox(env, t, v));
        // A null box without an exception counts as a memory failure; a null box with an exception
        // is posted through called().
        if (!box.get() && !env->ExceptionCheck()) return FailLog(c, env, "Memory allocation failure", SC_S1001_NO_MEMORY);
        if (!box.get()) return called();
        env->CallVoidMethod(ds, m, box.get());
        return called();
    }
    // A no-argument set<Key> is the last resort and is called whatever value was given.
    if ((m = find("()V"))) {
        env->CallVoidMethod(ds, m);
        return called();
    }
    return FailLog(c, env, "Can't find method[" + setter + "] in DataSource", SC_S1000_GENERAL);
}

// A new instance of a data-source class with the bean properties of the list set.
StatusCode jNewDataSource(AgentConnection* c, JNIEnv* env, const std::string& cls, const std::string& list,
                          jobject* out)
{
    *out = nullptr;
    std::vector<KeyValuePair> items = parseKeyValueList(list);
    JLocal klass(env, LoadClass(env, cls));
    if (!klass.get()) return ClassNotFound(c, env, "Can't find JDBC DataSource = " + cls);
    jmethodID ctor = env->GetMethodID((jclass)klass.get(), "<init>", "()V");
    if (!ctor) return FailLog(c, env, "Can't find <init> class in DataSource", SC_S1000_GENERAL);
    JLocal ds(env, env->NewObject((jclass)klass.get(), ctor));
    if (!ds.get()) return FailLog(c, env, "Can't create DataSource class", SC_S1000_GENERAL);
    // Properties are set in list order. The first failure ends the call, and the partly set
    // instance is dropped with its JLocal.
    for (const auto& kv : items) {
        StatusCode st = jSetBeanProperty(c, env, (jclass)klass.get(), ds.get(), kv);
        if (st != ST_OK) return st;
    }
    *out = env->NewLocalRef(ds.get());
    return ST_OK;
}

// Without a user and password of its own a data source's connection takes the
// bean's (a User and Password in the property list), which nulls or empty
// texts would override.
bool BeanLogin(const char* user, const char* password)
{
    // True only when both are null or empty, so user "a" with no password still goes through the
    // two-argument getConnection.
    return (!user || !*user) && (!password || !*password);
}

// Data sources that hold resources of their own (a pool of connections and
// its threads, closed by close()) are kept for the process: one per class and
// property list, so that every connection naming the same one shares it. The
// rest are made anew for each connection. Closed by the exit handler.
struct KeptDataSource {
    // For example "org/x/Pool\nurl=...;user=u", so the same class with another property list gets
    // a data source of its own.
    std::string key;   // class, then the property list (it may hold a password)
    jobject ds;        // global reference
};
std::mutex s_keptLock;
std::vector<KeptDataSource>& Kept()
{
    static auto* kept = new std::vector<KeptDataSource>();   // outlives the exit handlers
    return *kept;
}

// The data source for a connect (a local reference): the kept one of the
// class and list, else a new one, kept when it can be closed.
StatusCode jDataSourceFor(AgentConnection* c, JNIEnv* env, const std::string& cls, const std::string& list,
                          jobject* out)
{
    *out = nullptr;
    // The lock is held while a missing data source is built, so two threads connecting with the
    // same key cannot both make and keep one.
    std::lock_guard<std::mutex> lock(s_keptLock);
    const std::string key = cls + '\n' + list;
    for (const KeptDataSource& k : Kept())
        if (k.key == key) {
            *out = env->NewLocalRef(k.ds);
            // Where NewLocalRef gives no reference, the connect fails as a memory failure.
            return *out ? (StatusCode)ST_OK : FailLog(c, env, "Memory allocation failure", SC_S1001_NO_MEMORY);
        }
    StatusCode st = jNewDataSource(c, env, cls, list, out);
    if (st != ST_OK) return st;
    JLocal klass(env, env->GetObjectClass(*out));
    // GetMethodID also finds an inherited public close()V. The NoSuchMethodError of a class
    // without one is cleared on the next line.
    const bool closeable = klass.get() && env->GetMethodID((jclass)klass.get(), "close", "()V");
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (closeable) {
        jobject global = env->NewGlobalRef(*out);
        // If NewGlobalRef fails, the data source is still used for this connect but is not kept.
        if (global) Kept().push_back({key, global});
    }
    return ST_OK;
}

StatusCode jDataSourceConnect(AgentConnection* c, JNIEnv* env, jobject* out, const std::string& cls,
                              const std::string& list, const char* user, const char* password)
{
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "DataSource.getConnection");
    // Only given texts are converted, so a missing user stays a null Java string. The check below
    // fails only for a conversion that gave nothing.
    JLocal juser(env, user ? jStringFromC(env, user, c->wideMode) : nullptr);
    JLocal jpwd(env, password ? jStringFromC(env, password, c->wideMode) : nullptr);
    if ((user && !juser.get()) || (password && !jpwd.get()))
        return FailLog(c, env, "Memory allocation failure", SC_S1001_NO_MEMORY);
    jobject made = nullptr;
    StatusCode st = jDataSourceFor(c, env, cls, list, &made);
    JLocal ds(env, made);
    if (st != ST_OK) return st;
    jobject conn = nullptr;
    const bool beanLogin = BeanLogin(user, password);
    // BeanLogin picks the no-argument form, which leaves the login to the bean properties.
    const StatusCode got =
        beanLogin ? jCallObjectMethod(env, ds.get(), nullptr, "getConnection", "()Ljava/sql/Connection;", &conn)
                  : jCallObjectMethod(env, ds.get(), nullptr, "getConnection",
                                      "(Ljava/lang/String;Ljava/lang/String;)Ljava/sql/Connection;", &conn,
                                      juser.get(), jpwd.get());
    if (got != ST_OK) {
        // A data source that takes its login only from its own properties
        // (a pool opens its connections with one login) refuses a user and
        // password at connect as a feature it lacks.
        JLocal thrown(env, env->ExceptionOccurred());
        env->ExceptionClear();
        JLocal refusal(env, env->FindClass("java/sql/SQLFeatureNotSupportedException"));
        if (!refusal.get()) env->ExceptionClear();
        // The hint is given only when the application supplied a login and the data source refused
        // it as an unsupported feature.
        const bool noLogin = !beanLogin && thrown.get() && refusal.get() &&
                             env->IsInstanceOf(thrown.get(), (jclass)refusal.get());
        if (thrown.get()) env->Throw((jthrowable)thrown.get());
        CheckException(env, c->wideMode, &c->errs);
        if (noLogin) {
            std::string shown = cls;
            std::replace(shown.begin(), shown.end(), '/', '.');
            // This message is posted after the data source's own exception, so the application
            // reads both.
            agentErrPostMsg(&c->errs,
                            ("The data source " + shown +
                             " takes no user and password at connect: give them as its bean properties in URL "
                             "(such as username and password) and leave UID and PWD out")
                                .c_str(),
                            SC_08001_CANNOT_CONNECT);
        }
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't connect to DBMS...");
        return SC_08001_CANNOT_CONNECT;
    }
    *out = conn;
    // A data source that answers null is reported as 08001 like a thrown failure.
    return conn ? (StatusCode)ST_OK : (StatusCode)SC_08001_CANNOT_CONNECT;
}

}  // namespace

void agentCloseKeptDataSources()
{
    // An exit while another thread connects must not wait for it.
    std::unique_lock<std::mutex> lock(s_keptLock, std::try_to_lock);
    // try_to_lock: if another thread holds the lock while connecting, the data sources are left
    // open rather than blocking the exit.
    if (!lock.owns_lock() || Kept().empty()) return;
    JNIEnv* env = jAttachThread();
    if (!env) return;
    for (KeptDataSource& k : Kept()) {
        // Each close failure is cleared so that the remaining data sources are still closed and
        // released.
        jCallVoidMethod(env, k.ds, nullptr, "close", "()V");
        if (env->ExceptionCheck()) env->ExceptionClear();
        env->DeleteGlobalRef(k.ds);
        // The key is wiped before the vector is cleared because its property list may carry a
        // password.
        explicit_bzero(k.key.data(), k.key.size());
    }
    Kept().clear();
}

namespace {

// st is set only when the interface itself cannot be loaded. A false return with st unchanged
// means the class does not implement iface, which is why callers test st after a false.
bool IsAssignable(JNIEnv* env, jclass cls, const char* iface, AgentConnection* c, StatusCode* st)
{
    JLocal ic(env, env->FindClass(iface));
    if (!ic.get()) {
        CheckException(env, c->wideMode, &c->errs);
        *st = SC_IM003_DRIVER_NOT_LOADED;
        return false;
    }
    return env->IsAssignableFrom(cls, (jclass)ic.get());
}

// Releases C-side memory only; the Java global references must already be dropped, as
// agentDisconnect does and as the failure paths of agentConnect ensure before calling it.
void FreeConnection(AgentConnection* c)
{
    free(c->className);
    free(c->xaClassName);
    free(c->xaRecoverList);
    str_WipeFree(c->url);   // a URL may carry a password too
    free(c->user);
    str_WipeFree(c->password);
    free(c->opts.initSql);
    free(c->opts.sqlDbmsName);
    FreeTypeInfoCache(c->typeInfo);
    FreeTypeInfoRows(c->typeInfoRows);
    FreePlainTypes(c->plainTypes);
    agentErrClear(&c->errs);
    delete c;
}

AgentConnection* ConnOf(AgentHandle h, StatusCode* st)
{
    AgentConnection* c = agentConnFromHandle(h);
    *st = c ? (StatusCode)ST_OK : (StatusCode)SC_S1009_INVALID_ARG;
    return c;
}

}  // namespace

// Text without a leading '{' is returned unchanged, leading blanks included. Otherwise the brace,
// trailing blanks and one closing brace are dropped: "  {a;b} " gives "a;b" and "{ a}" gives " a".
std::string stripBraces(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isspace((unsigned char)text[i])) ++i;
    if (i >= text.size() || text[i] != '{') return text;
    std::string s = text.substr(i + 1);
    while (!s.empty() && isspace((unsigned char)s.back())) s.pop_back();
    if (!s.empty() && s.back() == '}') s.pop_back();
    return s;
}

// Splits at ';' only outside braces, and the braces stay in the value. "user=a;opts={x;y};flag"
// gives user=a, opts={x;y} and flag without a value. Only the first '=' separates, so "k=a=b" has
// value "a=b".
std::vector<KeyValuePair> parseKeyValueList(const std::string& text)
{
    std::vector<std::string> items;
    std::string cur;
    int depth = 0;
    size_t i = 0;
    for (; i < text.size() && items.size() < MAX_BEAN_PROPERTIES; ++i) {
        char ch = text[i];
        if (ch == '{') ++depth;
        if (ch == '}') --depth;
        if (ch == ';' && depth == 0) {
            items.push_back(cur);
            cur.clear();
            continue;
        }
        cur += ch;
    }
    // The last item is kept only when the loop reached the end of the text. Once the limit stops
    // it early, the remainder is dropped.
    if (i >= text.size() && !cur.empty() && items.size() < MAX_BEAN_PROPERTIES) items.push_back(cur);
    std::vector<KeyValuePair> out;
    for (const auto& it : items) {
        size_t eq = it.find('=');
        if (eq == std::string::npos)
            out.push_back({it, "", false});
        else
            out.push_back({it.substr(0, eq), it.substr(eq + 1), true});
    }
    // An empty item stands for nothing to set.
    out.erase(std::remove_if(out.begin(), out.end(), [](const KeyValuePair& kv) { return kv.key.empty(); }),
              out.end());
    return out;
}

StatusCode _getConnection(AgentConnection* c, jobject* out, const char* className, const char* url,
                          const char* user, const char* password, std::string* xaClassName)
{
    JNIEnv* env = c->env;
    *out = nullptr;
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "_getConnection");
    std::string cls = stripBraces(className ? className : "");
    std::string u = stripBraces(url ? url : "");
    // The class text may name an XA class after a ';'. "org.x.Driver;org.x.XADs" connects with
    // "org.x.Driver" and reports "org.x.XADs". A trailing ';' with nothing after it leaves
    // xaClassName untouched.
    size_t semi = cls.find(';');
    if (semi != std::string::npos) {
        if (xaClassName && semi + 1 < cls.size()) *xaClassName = cls.substr(semi + 1);
        cls.resize(semi);
    }
    // Checked before FindClass so that a path or file name given as the class gets a diagnostic
    // naming it.
    if (!IsJavaClassName(cls))
        return ClassNotFound(c, env, "The JDBC class " + cls + " is no Java class name");
    cls = JniClassName(cls);
    JLocal klass(env, LoadClass(env, cls));
    if (!klass.get()) return ClassNotFound(c, env, "Can't find DBMS Driver = [" + cls + "]");
    StatusCode st = ST_OK;
    // Driver is tested first, so a class that is both a Driver and a data source connects through
    // Driver.connect.
    if (IsAssignable(env, (jclass)klass.get(), "java/sql/Driver", c, &st))
        return jDriverConnect(c, env, out, cls, u, user, password);
    if (st != ST_OK) return st;
    // Any of the three data-source interfaces is connected through jDataSourceConnect, tested in
    // this order.
    for (const char* iface : {"javax/sql/DataSource", "javax/sql/ConnectionPoolDataSource", "javax/sql/XADataSource"}) {
        if (IsAssignable(env, (jclass)klass.get(), iface, c, &st))
            return jDataSourceConnect(c, env, out, cls, u, user, password);
        if (st != ST_OK) return st;
    }
    // Neither a Driver nor a data source: nothing to connect with.
    std::string shown = cls;
    std::replace(shown.begin(), shown.end(), '/', '.');
    return ClassNotFound(c, env, "The JDBC class " + shown + " is neither a java.sql.Driver nor a javax.sql.DataSource");
}

// A new data source is made on each call and never kept. On success the XA connection, its logical
// connection and its XAResource reach the caller as local references.
StatusCode jXADataSourceConnect(AgentConnection* c, const char* xaClass, const char* list, const char* user,
                                const char* password, jobject* outConn, jobject* outXaConn, jobject* outXaRes)
{
    JNIEnv* env = c->env;
    *outConn = *outXaConn = *outXaRes = nullptr;
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "DataSource.getXAConnection");
    JLocal juser(env, user ? jStringFromC(env, user, c->wideMode) : nullptr);
    JLocal jpwd(env, password ? jStringFromC(env, password, c->wideMode) : nullptr);
    if ((user && !juser.get()) || (password && !jpwd.get()))
        return FailLog(c, env, "Memory allocation failure", SC_S1001_NO_MEMORY);
    jobject made = nullptr;
    StatusCode st = jNewDataSource(c, env, JniClassName(stripBraces(xaClass ? xaClass : "")),
                                   stripBraces(list ? list : ""), &made);
    JLocal ds(env, made);
    if (st != ST_OK) return st;
    jobject xaConn = nullptr;
    const StatusCode got =
        BeanLogin(user, password)
            ? jCallObjectMethod(env, ds.get(), nullptr, "getXAConnection", "()Ljavax/sql/XAConnection;", &xaConn)
            : jCallObjectMethod(env, ds.get(), nullptr, "getXAConnection",
                                "(Ljava/lang/String;Ljava/lang/String;)Ljavax/sql/XAConnection;", &xaConn,
                                juser.get(), jpwd.get());
    // A null XAConnection fails like a thrown one, with 08001.
    if (got != ST_OK || !xaConn) {
        CheckException(env, c->wideMode, &c->errs);
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't connect to DBMS...");
        return SC_08001_CANNOT_CONNECT;
    }
    jobject conn = nullptr;
    jobject res = nullptr;
    if (jCallObjectMethod(env, xaConn, nullptr, "getConnection", "()Ljava/sql/Connection;", &conn) != ST_OK ||
        !conn ||
        jCallObjectMethod(env, xaConn, nullptr, "getXAResource", "()Ljavax/transaction/xa/XAResource;", &res) !=
            ST_OK ||
        !res) {
        CheckException(env, c->wideMode, &c->errs);
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't get connection ...");
        // The physical connection must not stay open behind a failed open.
        jCallVoidMethod(env, xaConn, nullptr, "close", "()V");
        if (env->ExceptionCheck()) env->ExceptionClear();
        // The three local references are released here, because the success path alone hands them
        // to the caller.
        for (jobject r : {conn, res, xaConn})
            if (r) env->DeleteLocalRef(r);
        return SC_08001_CANNOT_CONNECT;
    }
    *outConn = conn;
    *outXaConn = xaConn;
    *outXaRes = res;
    return ST_OK;
}

// Works line by line. Blank lines and lines starting with '#' after leading blanks are skipped,
// and lines are trimmed and joined with one space. A statement ends only where a line ends with
// ';', so "select 1\nfrom t;\nx" gives "select 1 from t" and sets *unterminated.
std::vector<std::string> splitInitialSql(const std::string& text, bool* unterminated)
{
    std::vector<std::string> out;
    std::string stmt;
    bool open = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of CRLF files so that a line ending in ";\r" still ends its
        // statement.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t b = line.find_first_not_of(" \t\f\v");
        if (b == std::string::npos || line[b] == '#') continue;
        line = line.substr(b);
        while (!line.empty() && isspace((unsigned char)line.back())) line.pop_back();
        bool ends = line.back() == ';';
        if (ends) line.pop_back();
        if (!stmt.empty()) stmt += ' ';
        stmt += line;
        open = true;
        if (ends) {
            out.push_back(stmt);
            stmt.clear();
            open = false;
        }
    }
    *unterminated = open;
    return out;
}

// Returns -1 when the file cannot be read, no statement can be created, or the last statement is
// unterminated; otherwise 0. A failing statement is logged and the run goes on with the next.
int runInitialSql(AgentConnection* c, jobject jconn, const char* path)
{
    JNIEnv* env = c->env;
    // The path is given the "sql" extension through str_FileExt before it is opened.
    std::string file = str_FileExt(path, "sql", 2);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "unable to read from initial SQL file %s (%m)", file.c_str());
        return -1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    jobject st = nullptr;
    if (jCallObjectMethod(env, jconn, nullptr, "createStatement", "()Ljava/sql/Statement;", &st) != ST_OK || !st) {
        CheckException(env, c->wideMode, &c->errs);
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "cannot create jStmt for initial SQL request");
        return -1;
    }
    JLocal stmt(env, st);
    bool unterminated = false;
    for (const std::string& sql : splitInitialSql(ss.str(), &unterminated)) {
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "execute [%.100s]", sql.c_str());
        JLocal jsql(env, jStringFromC(env, sql.c_str(), c->wideMode));
        uint8_t isResult = 0;
        if (!jsql.get() ||
            jCallBooleanMethod(env, stmt.get(), nullptr, "execute", "(Ljava/lang/String;)Z", &isResult, jsql.get()) !=
                ST_OK) {
            AgentErrorList scratch{};
            // The failure's diagnostics go to a scratch list that is cleared at once, so they
            // never reach the connection's error list.
            CheckException(env, c->wideMode, &scratch);
            agentErrClear(&scratch);
            log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Error while processing initial SQL statement:");
        }
    }
    // The statement is closed even when some statements failed, and a close failure is cleared.
    jCallVoidMethod(env, stmt.get(), nullptr, "close", "()V");
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (unterminated) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Unterminated SQL request");
        return -1;
    }
    return 0;
}

StatusCode agentConnect(AgentHandle server, DRV_CONNPARMS* parms, AgentHandle* outConn)
{
    AgentServer* srv = agentServerFromHandle(server);
    if (!srv || !parms || !outConn) return SC_S1009_INVALID_ARG;
    *outConn = 0;
    // On allocation failure there is no connection to hold the error, so it goes on the server's
    // list, under AgentMutex and then the server lock as at 1000.
    auto* c = new (std::nothrow) AgentConnection{};
    if (!c) {
        CsLock mx(AgentMutex());
        CsLock lk(&srv->lock);
        agentErrPostMsg(&srv->errs, "Memory allocation failure", SC_S1001_NO_MEMORY);
        return SC_S1001_NO_MEMORY;
    }
    // connOptTakeBlock fills c->opts before the read-only, auto-commit and initial-SQL options are
    // consulted below.
    connOptTakeBlock(&c->opts);
    c->errs.memoryFailures = &c->memoryFailures;
    c->server = server;
    c->wideMode = parms->options && memcmp(parms->options, DRV_WIDE_MARKER, 4) == 0;
    // Stays 2 until PROP_ODBC_VERSION is set through agentSetProperty.
    c->odbcVersion = 2;
    c->readOnly = c->readOnlyAtConnect = parms->readOnly ? 1 : 0;
    c->env = jAttachThread();
    if (!c->env) {
        FreeConnection(c);
        return SC_S1000_GENERAL;
    }
    JNIEnv* env = c->env;
    StatusCode st = ST_OK;
    {
        // The scope ends the local frame before the error move at 999, and jconn and meta are
        // local references within it.
        ConnCall call(c, env);
        std::string cls = stripBraces(parms->jdbcClass ? parms->jdbcClass : "");
        // The class is stored in JNI form, while _getConnection is given the unconverted text so
        // it can split off an XA class and check the name.
        c->className = strdup(JniClassName(cls).c_str());
        c->url = strdup(stripBraces(parms->url ? parms->url : "").c_str());
        // A user or password that was not given stays NULL: none is passed on.
        c->user = parms->user ? strdup(parms->user) : nullptr;
        c->password = parms->password ? strdup(parms->password) : nullptr;
        std::string xa;
        jobject jconn = nullptr;
        st = _getConnection(c, &jconn, cls.c_str(), c->url, c->user, c->password, &xa);
        if (!xa.empty()) c->xaClassName = strdup(xa.c_str());
        jobject meta = nullptr;
        // A null connection from a successful call is turned into a null-pointer failure on
        // getMetaData.
        if (st == ST_OK && !jconn) st = jThrowNullPointer(env, "Connection", "getMetaData");
        if (st == ST_OK)
            st = call.Check(jCallObjectMethod(env, jconn, nullptr, "getMetaData", "()Ljava/sql/DatabaseMetaData;",
                                              &meta));
        // Read-only and auto-commit are set before the initial SQL runs, so it runs under them;
        // either failing ends the connect.
        if (st == ST_OK && c->readOnly)
            st = call.Check(jCallVoidMethod(env, jconn, nullptr, "setReadOnly", "(Z)V", (jboolean)JNI_TRUE));
        if (st == ST_OK && c->opts.noAutoCommit)
            st = call.Check(jCallVoidMethod(env, jconn, nullptr, "setAutoCommit", "(Z)V", (jboolean)JNI_FALSE));
        if (st == ST_OK) {
            // The initial SQL result is only logged, and a failed file does not stop the connect.
            if (c->opts.initSql) runInitialSql(c, jconn, c->opts.initSql);
            // Global references are taken because the connection outlives this call's local frame.
            c->jconn = env->NewGlobalRef(jconn);
            c->jmeta = meta ? env->NewGlobalRef(meta) : nullptr;
            jobject name = nullptr;
            if (meta && jCallObjectMethod(env, meta, nullptr, "getDatabaseProductName", "()Ljava/lang/String;",
                                          &name) == ST_OK && name) {
                char* text = jStringToC(env, (jstring)name, c->wideMode);
                if (text) {
                    // Lower-cased so the match is case-blind: "Teradata Database" sets productFlag
                    // to 1 and any other name sets 0.
                    for (char* p = text; *p; ++p) *p = (char)tolower((unsigned char)*p);
                    c->opts.productFlag = strstr(text, "teradata") ? 1 : 0;
                    free(text);
                }
            }
            // An exception from reading the product name is cleared: the name is optional and the
            // connect still succeeds.
            if (env->ExceptionCheck()) env->ExceptionClear();
            uint32_t h = 0;
            // Without a handle the connection cannot be reached again, so it is closed and its
            // references are released before the failure.
            if (HandleTableAdd(&g_agent.connTable, &h, c) != ST_OK) {
                st = SC_S1001_NO_MEMORY;
                jCallVoidMethod(env, c->jconn, nullptr, "close", "()V");
                if (env->ExceptionCheck()) env->ExceptionClear();
                env->DeleteGlobalRef(c->jconn);
                if (c->jmeta) env->DeleteGlobalRef(c->jmeta);
                c->jconn = c->jmeta = nullptr;
            } else {
                c->handle = h;
                *outConn = h;
            }
        } else if (jconn) {
            // A connection opened before a later step failed must not stay open.
            jCallVoidMethod(env, jconn, nullptr, "close", "()V");
            if (env->ExceptionCheck()) env->ExceptionClear();
        }
    }
    // The connection is freed, so its diagnostics are moved to the server's list, where the
    // application can read them.
    if (st != ST_OK) {
        CsLock mx(AgentMutex());
        CsLock lk(&srv->lock);
        agentErrClear(&srv->errs);
        srv->errs.keep = c->errs.keep;
        agentErrMove(&srv->errs, &c->errs);
        FreeConnection(c);
    }
    return st;
}

// Statements are freed first under AgentMutex. The metadata and XAResource references are then
// only released, while the connection and the XA connection are closed before release, with close
// failures cleared.
StatusCode agentDisconnect(AgentHandle h)
{
    AgentConnection* c = agentConnFromHandle(h);
    if (!c) return SC_S1009_INVALID_ARG;
    JNIEnv* env = jAttachThread();
    if (!env) return SC_S1000_GENERAL;
    c->env = env;
    {
        JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
        CsLock mx(AgentMutex());
        agentFreeConnStatements(c, env);
        for (jobject* ref : {&c->jxaRes, &c->jmeta}) {
            if (*ref) env->DeleteGlobalRef(*ref);
            *ref = nullptr;
        }
        for (jobject* ref : {&c->jconn, &c->jxaConn}) {
            if (!*ref) continue;
            jCallVoidMethod(env, *ref, nullptr, "close", "()V");
            if (env->ExceptionCheck()) env->ExceptionClear();
            env->DeleteGlobalRef(*ref);
            *ref = nullptr;
        }
    }
    // The thread is detached before the handle is removed and the memory freed.
    jDetachThread();
    HandleTableRemove(&g_agent.connTable, h);
    FreeConnection(c);
    return ST_OK;
}

namespace {

// Resolved once and reused through jCallRef for every commit and rollback.
JClassRef c_txnConn{"java/sql/Connection"};
JMethodRef m_commit{&c_txnConn, "commit", "()V"};
JMethodRef m_rollback{&c_txnConn, "rollback", "()V"};

}  // namespace

// An application that commits after every statement ends a transaction as
// often as it runs one: the method is resolved once, not looked up each time.
static StatusCode EndTransaction(AgentHandle h, JMethodRef* method)
{
    StatusCode st;
    AgentConnection* c = ConnOf(h, &st);
    if (!c) return st;
    c->env = jAttachThread();
    if (!c->env) return SC_S1000_GENERAL;
    ConnCall call(c, c->env);
    agentStreamSettle(c, c->env, nullptr);
    // In auto-commit mode every statement is already its own transaction; JDBC
    // drivers may throw on commit or rollback there, ODBC answers success.
    bool autoCommit = false;
    st = call.Check(agentGetAutoCommit(c, c->env, &autoCommit));
    if (st != ST_OK || autoCommit) return st;
    // agentStreamKeepOverCommit is called only on commit, just before it.
    if (method == &m_commit) agentStreamKeepOverCommit(c, c->env);
    return call.Check(jCallRef(c->env, c->jconn, method, nullptr));
}

StatusCode agentCommit(AgentHandle h) { return EndTransaction(h, &m_commit); }
StatusCode agentRollback(AgentHandle h) { return EndTransaction(h, &m_rollback); }

namespace {

constexpr DRV_PROPCODE PROP_STMT_ROW_COUNT = 0x32010000;
constexpr DRV_PROPCODE PROP_STMT_QUERY_TIMEOUT = 0x32030000;
constexpr DRV_PROPCODE PROP_STMT_MAX_ROWS = 0x32030001;
constexpr DRV_PROPCODE PROP_STMT_NOSCAN = 0x32030002;
constexpr DRV_PROPCODE PROP_STMT_MAX_LENGTH = 0x32030003;
constexpr DRV_PROPCODE PROP_STMT_CURSOR_TYPE = 0x32030006;
constexpr DRV_PROPCODE PROP_STMT_CONCURRENCY = 0x32030007;
constexpr DRV_PROPCODE PROP_STMT_KEYSET_SIZE = 0x32030008;
constexpr DRV_PROPCODE PROP_STMT_ROWSET_SIZE = 0x32030009;
constexpr DRV_PROPCODE PROP_STMT_SIMULATE = 0x3203000A;
constexpr DRV_PROPCODE PROP_STMT_RETRIEVE_DATA = 0x3203000B;
constexpr DRV_PROPCODE PROP_STMT_USE_BOOKMARKS = 0x3203000C;
constexpr DRV_PROPCODE PROP_STMT_GET_BOOKMARK = 0x3203000D;
constexpr DRV_PROPCODE PROP_STMT_ROW_NUMBER = 0x3203000E;
constexpr DRV_PROPCODE PROP_STMT_DESCRIBE_PARAMS = 0x3203000F;
constexpr DRV_PROPCODE PROP_STMT_SERIAL = 0x32030419;
constexpr DRV_PROPCODE PROP_STMT_COMPARED_COLUMNS = 0x3203041A;
constexpr int32_t CONCUR_READ_ONLY = 1;
constexpr int32_t MAX_KEYSET_SIZE = 5000;
constexpr int32_t MAX_ROWSET_SIZE = 100;   // unless NRSSL lifts the limit

// How a cursor option falls back when the cursor library does not offer the
// value asked for: the information type whose mask tells what it offers, the
// chain of values tried in turn, and the bit of each value in that mask.
struct CursorOptionRule {
    // Which statement property the rule applies to; NegotiateCursorOption ignores all other codes.
    DRV_PROPCODE code;
    uint16_t infoType;
    // A value is looked up from the index after the previous match and replaced by the entry that
    // follows it; the last entry has no follower.
    int32_t chain[4];
    // Indexed by value 0 to 4; a 0 bit means that value is never offered.
    uint32_t bit[5];   // by value
};
constexpr CursorOptionRule kCursorOptions[] = {
    {PROP_STMT_CONCURRENCY, SQL_SCROLL_CONCURRENCY, {2, 3, 4, 3}, {0, 1, 2, 4, 8}},
    {PROP_STMT_CURSOR_TYPE, SQL_SCROLL_OPTIONS, {2, 1, 3, 1}, {1, 2, 4, 16, 0}},
};

// 0 when the value is offered, 75 with the value changed, 43 when the chain ends.
StatusCode NegotiateCursorOption(AgentStatement* s, DRV_PROPCODE code, int32_t* value)
{
    // Returns 0 when the value is offered, 75 when it was changed and 43 when the chain ends with
    // no offered value. For example, concurrency 4 with a mask holding only bit 1 goes 4, then 3,
    // then falls back to read-only 1 and returns 01S02.
    const CursorOptionRule* r = nullptr;
    for (const CursorOptionRule& row : kCursorOptions)
        if (row.code == code) r = &row;
    if (!r) return ST_OK;
    int32_t mask = 0;
    int16_t len = 0;
    // If the lower library cannot answer the information type, the value is accepted as asked.
    if (SCS_GetInfo(s->cursor.lower, s->cursor.connBelow, r->infoType, &mask, sizeof mask, &len) != ST_OK) return ST_OK;
    // Only values 0 to 4 with a nonzero bit can be offered, so concurrency 0 and cursor type 4
    // never are.
    auto offered = [&](int32_t v) { return v >= 0 && v <= 4 && r->bit[v] && ((uint32_t)mask & r->bit[v]); };
    const int32_t asked = *value;
    int32_t v = asked;
    size_t from = 0;
    while (!offered(v)) {
        size_t i = from;
        while (i < std::size(r->chain) && r->chain[i] != v) ++i;
        // Also reached for a value absent from the chain, such as concurrency 1 when it is not
        // offered; there the read-only test fails too and S1C00 is returned.
        if (i + 1 >= std::size(r->chain)) {
            // A library that only reads keeps the cursor read-only rather than
            // refusing a request for locking or value comparison.
            if (code != PROP_STMT_CONCURRENCY || !offered(CONCUR_READ_ONLY)) return SC_S1C00_NOT_CAPABLE;
            v = CONCUR_READ_ONLY;
            break;
        }
        v = r->chain[i + 1];
        from = i + 1;
    }
    *value = v;
    return v == asked ? (StatusCode)ST_OK : (StatusCode)SC_01S02_OPTION_CHANGED;
}

StatusCode StmtGetProperty(AgentHandle h, DRV_PROPCODE code, void* out, int32_t bufLen, uint16_t* outLen)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s) return SC_S1009_INVALID_ARG;
    switch (code) {
    case PROP_STMT_ROW_COUNT: {
        // Only a DML statement has a row count; any other kind reports -1.
        int64_t n = s->sql.kind == SQLK_DML ? s->rowCount : -1;
        // Row counts beyond 32 bits reach a caller that leaves room for them.
        if (bufLen >= 8) {
            if (out) memcpy(out, &n, sizeof n);
            if (outLen) *outLen = sizeof n;
            return ST_OK;
        }
        // A buffer under 8 bytes gets a 32-bit value clamped at its limits: 5000000000 becomes
        // INT32_MAX.
        return agentAnswerInt(out, outLen, (int32_t)std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    }
    case PROP_STMT_MAX_ROWS: return agentAnswerInt(out, outLen, s->maxRows);
    case PROP_STMT_NOSCAN: return agentAnswerInt(out, outLen, s->noScan);
    case PROP_STMT_MAX_LENGTH: return agentAnswerInt(out, outLen, s->maxLength);
    case PROP_STMT_CURSOR_TYPE: return agentAnswerInt(out, outLen, s->cursor.cursorType);
    case PROP_STMT_CONCURRENCY: return agentAnswerInt(out, outLen, s->cursor.concurrency);
    case PROP_STMT_KEYSET_SIZE: return agentAnswerInt(out, outLen, s->cursor.keysetSize);
    case PROP_STMT_ROWSET_SIZE: return agentAnswerInt(out, outLen, s->cursor.rowsetSize);
    case PROP_STMT_SIMULATE: return agentAnswerInt(out, outLen, s->cursor.simulateCursor);
    case PROP_STMT_RETRIEVE_DATA: return agentAnswerInt(out, outLen, s->cursor.retrieveData);
    case PROP_STMT_USE_BOOKMARKS: return agentAnswerInt(out, outLen, s->cursor.useBookmarks);
    case PROP_STMT_COMPARED_COLUMNS: return agentAnswerInt(out, outLen, s->cursor.comparedColumns);
    // The bookmark and row number are the driver core's to answer.
    case PROP_STMT_GET_BOOKMARK:
    case PROP_STMT_ROW_NUMBER: return agentAnswerInt(out, outLen, 0);
    case PROP_STMT_SERIAL: {
        // Only some JDBC statements number themselves: 0 for the others.
        int32_t v = 0;
        // Without a JDBC statement, or when getSerial fails, the answer is 0 and the exception is
        // cleared.
        if (!s->jstmt) return agentAnswerInt(out, outLen, v);
        StatusCode st;
        if (!agentStmtEnter(h, &st)) return st;
        JLocalFrame frame(s->env, AGENT_FRAME_CAPACITY);
        if (jCallIntMethod(s->env, s->jstmt, nullptr, "getSerial", "()I", &v) != ST_OK) {
            s->env->ExceptionClear();
            v = 0;
        }
        return agentAnswerInt(out, outLen, v);
    }
    case PROP_STMT_QUERY_TIMEOUT: {
        // Before a JDBC statement exists, the value last accepted by the setter is answered.
        if (!s->jstmt) return agentAnswerInt(out, outLen, s->queryTimeout);
        StatusCode st;
        if (!agentStmtEnter(h, &st)) return st;
        JLocalFrame frame(s->env, AGENT_FRAME_CAPACITY);
        int32_t v = 0;
        st = jCallIntMethod(s->env, s->jstmt, nullptr, "getQueryTimeout", "()I", &v);
        if (st != ST_OK) return CheckException(s->env, s->wide, &s->errs);
        return agentAnswerInt(out, outLen, v);
    }
    default: return SC_IM001_NOT_SUPPORTED;
    }
}

StatusCode StmtSetProperty(AgentHandle h, DRV_PROPCODE code, const void* value)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s) return SC_S1009_INVALID_ARG;
    int32_t v = 0;
    if (value) memcpy(&v, value, sizeof v);
    switch (code) {
    case PROP_STMT_MAX_ROWS: {
        // The connection's maxRows option caps the value. With a limit of 1000, asking for 0 (no
        // limit) or 5000 stores 1000 and returns 01S02.
        int32_t limit = s->owner ? s->owner->opts.maxRows : 0;
        if (limit > 0 && (v == 0 || v > limit)) {
            s->maxRows = limit;
            return SC_01S02_OPTION_CHANGED;
        }
        s->maxRows = v;
        return ST_OK;
    }
    case PROP_STMT_NOSCAN: s->noScan = v; return ST_OK;
    case PROP_STMT_MAX_LENGTH: s->maxLength = v; return ST_OK;
    case PROP_STMT_CURSOR_TYPE: {
        StatusCode st = NegotiateCursorOption(s, code, &v);
        if (st != ST_OK && st != SC_01S02_OPTION_CHANGED) return st;
        // A dynamic cursor needs scrollReady, which is set only by reading PROP_SCROLL_READY or
        // PROP_CAPS; until then it becomes a keyset cursor with 01S02.
        if (v == SCS_DYNAMIC && !s->owner->scrollReady) {
            v = SCS_KEYSET;
            st = SC_01S02_OPTION_CHANGED;
        }
        // The requested type is kept alongside the current one, and SCSF_TYPE_SET records that the
        // application set it.
        s->cursor.cursorType = s->cursor.reqCursorType = v;
        s->cursor.flags |= SCSF_TYPE_SET;
        return st;
    }
    case PROP_STMT_CONCURRENCY: {
        StatusCode st = NegotiateCursorOption(s, code, &v);
        // The value is stored only when negotiation gave one, and a 43 leaves the old concurrency
        // in place.
        if (st == ST_OK || st == SC_01S02_OPTION_CHANGED) s->cursor.concurrency = s->cursor.reqConcurrency = v;
        return st;
    }
    case PROP_STMT_KEYSET_SIZE:
        // Without scrollReady, a nonzero size is not stored, yet 01S02 is returned.
        if (!s->owner->scrollReady && v != 0) return SC_01S02_OPTION_CHANGED;
        // Sizes beyond 5000 are stored as 5000 with 01S02: 8000 becomes 5000.
        s->cursor.keysetSize = std::min(v, MAX_KEYSET_SIZE);
        s->cursor.flags |= SCSF_KEYSET_SIZE_SET;
        return v > MAX_KEYSET_SIZE ? (StatusCode)SC_01S02_OPTION_CHANGED : (StatusCode)ST_OK;
    case PROP_STMT_ROWSET_SIZE: {
        StatusCode st = ST_OK;
        if (v > MAX_ROWSET_SIZE && !s->owner->opts.noRowsetSizeLimit) {
            v = MAX_ROWSET_SIZE;
            st = SC_01S02_OPTION_CHANGED;
        }
        // Values under 1 are stored as 1 without a warning, and 250 becomes 100 with 01S02 unless
        // the noRowsetSizeLimit option is set.
        s->cursor.rowsetSize = v < 1 ? 1 : v;
        s->cursor.flags |= SCSF_ROWSET_CHANGED;
        return st;
    }
    case PROP_STMT_SIMULATE: s->cursor.simulateCursor = v; return ST_OK;
    case PROP_STMT_RETRIEVE_DATA: s->cursor.retrieveData = v; return ST_OK;
    case PROP_STMT_USE_BOOKMARKS: s->cursor.useBookmarks = v; return ST_OK;
    case PROP_STMT_COMPARED_COLUMNS:
        // Only the two comparison modes are accepted; any other value is an invalid argument and
        // nothing is stored.
        if (v != SCS_COMPARE_TABLE && v != SCS_COMPARE_SELECT_LIST) return SC_S1009_INVALID_ARG;
        s->cursor.comparedColumns = v;
        return ST_OK;
    // Turning description of parameters off does nothing, while turning it on describes them
    // through probes.
    case PROP_STMT_DESCRIBE_PARAMS: return v ? agentDescribeParamsByProbes(s) : (StatusCode)ST_OK;
    case PROP_STMT_QUERY_TIMEOUT: {
        // Kept for the JDBC statements a later prepare makes, but only once the
        // JDBC driver took it: a refused value is reported now and never kept,
        // or every later prepare would fail on it. Without a statement yet, a
        // throw-away one asks the JDBC driver.
        if (v < 0) v = 0;
        StatusCode st;
        if (!agentStmtEnter(h, &st)) return st;
        JLocalFrame frame(s->env, AGENT_FRAME_CAPACITY);
        jobject target = s->jstmt;
        if (!target && v > 0 &&
            jCallObjectMethod(s->env, *s->jconn, nullptr, "createStatement", "()Ljava/sql/Statement;", &target) !=
                ST_OK)
            return CheckException(s->env, s->wide, &s->errs);
        if (target) st = jCallVoidMethod(s->env, target, nullptr, "setQueryTimeout", "(I)V", (jint)v);
        // The throw-away statement is closed after the setQueryTimeout call.
        if (target && target != s->jstmt) {
            StatusCode closed = jCallVoidMethod(s->env, target, nullptr, "close", "()V");
            if (st == ST_OK && closed != ST_OK) s->env->ExceptionClear();
        }
        if (st != ST_OK) return CheckException(s->env, s->wide, &s->errs);
        // The value is stored only after the JDBC driver accepted it.
        s->queryTimeout = v;
        return ST_OK;
    }
    default: return SC_S1C00_NOT_CAPABLE;
    }
}

}  // namespace

StatusCode agentGetProperty(AgentHandle h, DRV_PROPCODE code, void* out, int32_t bufLen, uint16_t* outLen)
{
    if (PropClass(code) == 3) return StmtGetProperty(h, code, out, bufLen, outLen);
    if (PropClass(code) == 1) {
        if (!agentServerFromHandle(h)) return SC_S1009_INVALID_ARG;
        if (code != PROP_SERVER_NAME) return SC_IM001_NOT_SUPPORTED;
        agentSetReady();
        return agentAnswerText(out, bufLen, outLen, "jdbc");
    }
    if (PropClass(code) != 2) return SC_IM001_NOT_SUPPORTED;
    StatusCode st;
    AgentConnection* c = ConnOf(h, &st);
    if (!c) return st;
    // Codes whose bits 16 to 23 equal 4 are information requests, answered by
    // agentGetInfoProperty.
    if (((code >> 16) & 0xFF) == 0x04) return agentGetInfoProperty(c, code, out, bufLen, outLen);
    for (const auto& f : kFixedConnProps)
        if (f.code == code) return agentAnswerInt(out, outLen, f.value);
    switch (code) {
    case PROP_SCROLL_READY:
        // Reading this property, or PROP_CAPS, sets scrollReady, which StmtSetProperty requires
        // for dynamic cursors and nonzero keyset sizes.
        c->scrollReady = 1;
        return agentAnswerInt(out, outLen, 1);
    case PROP_DYN_SENSITIVE: return agentAnswerInt(out, outLen, c->opts.dynCursSensitivity == 1 ? 1 : 0);
    case PROP_CAPS:
        c->scrollReady = 1;
        return agentAnswerInt(out, outLen, c->opts.noAutoCommit ? CAPS_AUTOCOMMIT_OFF : CAPS_AUTOCOMMIT_ON);
    case PROP_WIDE_MODE:
        // kvtWideLibrary is a weak symbol. When it is absent, the mode is answered; only a library
        // that defines it as 0 refuses.
        if (&kvtWideLibrary && !kvtWideLibrary) return SC_IM001_NOT_SUPPORTED;
        return agentAnswerInt(out, outLen, c->wideMode ? 1 : 0);
    case PROP_READONLY: return agentAnswerInt(out, outLen, c->readOnly);
    default: break;
    }
    // The rest asks the JDBC connection.
    c->env = jAttachThread();
    if (!c->env) return SC_S1000_GENERAL;
    ConnCall call(c, c->env);
    JNIEnv* env = c->env;
    switch (code) {
    case PROP_AUTOCOMMIT: {
        // A read in its own transaction runs under auto-commit as the application sees it.
        if (c->streamOwner) return agentAnswerInt(out, outLen, 1);
        bool v = false;
        st = call.Check(agentGetAutoCommit(c, env, &v));
        return st != ST_OK ? st : agentAnswerInt(out, outLen, v ? 1 : 0);
    }
    case PROP_TXN_ISOLATION: {
        int32_t v = 0;
        st = call.Check(jCallIntMethod(env, c->jconn, nullptr, "getTransactionIsolation", "()I", &v));
        return st != ST_OK ? st : agentAnswerInt(out, outLen, v);
    }
    case PROP_CATALOG_GET:
    case PROP_SCHEMA_GET: {
        // getSchema came with JDBC 4.1: an older driver fails the call.
        jobject s = nullptr;
        st = call.Check(jCallObjectMethod(env, c->jconn, nullptr, code == PROP_CATALOG_GET ? "getCatalog" : "getSchema",
                                          "()Ljava/lang/String;", &s));
        if (st != ST_OK) return st;
        // A null catalog or schema is answered as an empty text.
        char* text = s ? jStringToC(env, (jstring)s, c->wideMode) : nullptr;
        agentAnswerText(out, bufLen, outLen, text ? text : "");
        free(text);
        return ST_OK;
    }
    default: return SC_IM001_NOT_SUPPORTED;
    }
}

StatusCode agentSetProperty(AgentHandle h, DRV_PROPCODE code, const void* value)
{
    if (PropClass(code) == 3) return StmtSetProperty(h, code, value);
    // Server properties cannot be set; only a server handle gets S1C00, and any other handle gets
    // S1009.
    if (PropClass(code) == 1) return agentServerFromHandle(h) ? SC_S1C00_NOT_CAPABLE : SC_S1009_INVALID_ARG;
    if (PropClass(code) != 2) return SC_S1C00_NOT_CAPABLE;
    StatusCode st;
    AgentConnection* c = ConnOf(h, &st);
    if (!c) return st;
    int32_t v = 0;
    // A text-valued code is read as a string at 1386 instead of an int.
    if (!PropIsText(code) && value) memcpy(&v, value, sizeof v);
    switch (code) {
    // These three properties are only recorded and never reach the JDBC connection.
    case PROP_ODBC_VERSION: c->odbcVersion = v; return ST_OK;
    case PROP_MASE: c->mase = v; return ST_OK;
    case PROP_READONLY: c->readOnly = v ? 1 : 0; return ST_OK;
    case PROP_AUTOCOMMIT:
    case PROP_TXN_ISOLATION:
    case PROP_CATALOG_SET: break;
    default: return SC_S1C00_NOT_CAPABLE;
    }
    c->env = jAttachThread();
    if (!c->env) return SC_S1000_GENERAL;
    ConnCall call(c, c->env);
    JNIEnv* env = c->env;
    agentStreamSettle(c, env, nullptr);
    if (code == PROP_AUTOCOMMIT) {
        // A data source without transactions keeps committing each statement:
        // the application is told so instead of being promised a rollback.
        uint8_t transactions = 1;
        // Turning auto-commit off is refused with 01S02 when the metadata reports no transactions.
        // If supportsTransactions fails, transactions stays 1, its exception is cleared below and
        // setAutoCommit goes ahead.
        if (v == 0 && c->jmeta &&
            jCallBooleanMethod(env, c->jmeta, nullptr, "supportsTransactions", "()Z", &transactions) == ST_OK &&
            !transactions) {
            agentErrPostMsg(&c->errs, "The data source has no transactions: auto-commit stays on",
                            SC_01S02_OPTION_CHANGED);
            return SC_01S02_OPTION_CHANGED;
        }
        if (env->ExceptionCheck()) env->ExceptionClear();
        st = jCallVoidMethod(env, c->jconn, nullptr, "setAutoCommit", "(Z)V", (jboolean)(v != 0));
        // agentNoteAutoCommit is given whether the call succeeded and the value asked for.
        agentNoteAutoCommit(c, st == ST_OK, v != 0);
        return call.Check(st);
    }
    if (code == PROP_TXN_ISOLATION)
        return call.Check(jCallVoidMethod(env, c->jconn, nullptr, "setTransactionIsolation", "(I)V", (jint)v));
    // PROP_CATALOG_SET is the only code that reaches this point, and value is read as the
    // catalog's text.
    JLocal s(env, jStringFromC(env, (const char*)value, c->wideMode));
    if (!s.get()) return call.Check(SC_S1001_NO_MEMORY);
    return call.Check(jCallVoidMethod(env, c->jconn, nullptr, "setCatalog", "(Ljava/lang/String;)V", s.get()));
}
