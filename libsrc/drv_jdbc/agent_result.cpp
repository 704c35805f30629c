// JDBC wrappers of the agent's statements.
#include "drv_jdbc/agent_result.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_jdbc/agent_block.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_watch.h"
#include "drv_jdbc/jni_call.h"
#include "util/colbuf.h"
#include "util/log.h"
#include "util/sqlstate.h"
#include "util/value_text.h"

namespace {

// The JMethodRef objects below each point at one of these class references and pair a Java method
// name with its JNI type signature; a call resolves only if the signature matches the Java method
// exactly.
JClassRef s_connection{"java/sql/Connection"};
JClassRef s_statement{"java/sql/Statement"};
JClassRef s_pstmt{"java/sql/PreparedStatement"};
JClassRef s_rs{"java/sql/ResultSet"};
JClassRef s_rsmd{"java/sql/ResultSetMetaData"};
JClassRef s_date{"java/util/Date"};
JClassRef s_timestamp{"java/sql/Timestamp"};
JClassRef s_featureNotSupported{"java/sql/SQLFeatureNotSupportedException"};
JClassRef s_cstmt{"java/sql/CallableStatement"};
JClassRef s_localDate{"java/time/LocalDate"};
JClassRef s_localDateTime{"java/time/LocalDateTime"};

// StoreStatement tells these apart by address: only m_createStatement is called without a text
// argument.
JMethodRef m_createStatement{&s_connection, "createStatement", "()Ljava/sql/Statement;"};
JMethodRef m_prepareStatement{&s_connection, "prepareStatement", "(Ljava/lang/String;)Ljava/sql/PreparedStatement;"};
JMethodRef m_prepareCall{&s_connection, "prepareCall", "(Ljava/lang/String;)Ljava/sql/CallableStatement;"};
JMethodRef m_nativeSQL{&s_connection, "nativeSQL", "(Ljava/lang/String;)Ljava/lang/String;"};

JMethodRef m_stmtExecute{&s_statement, "execute", "(Ljava/lang/String;)Z"};
JMethodRef m_stmtClose{&s_statement, "close", "()V"};
JMethodRef m_getMoreResults{&s_statement, "getMoreResults", "()Z"};
JMethodRef m_getUpdateCount{&s_statement, "getUpdateCount", "()I"};
// jStmtGetUpdateCount tries this long form first and falls back to m_getUpdateCount when it
// throws.
JMethodRef m_getLargeUpdateCount{&s_statement, "getLargeUpdateCount", "()J"};
JMethodRef m_setCursorName{&s_statement, "setCursorName", "(Ljava/lang/String;)V"};
JMethodRef m_setMaxRows{&s_statement, "setMaxRows", "(I)V"};
JMethodRef m_setFetchSize{&s_statement, "setFetchSize", "(I)V"};
JMethodRef m_getResultSet{&s_statement, "getResultSet", "()Ljava/sql/ResultSet;"};

JMethodRef m_clearParameters{&s_pstmt, "clearParameters", "()V"};
JMethodRef m_pstmtGetMetaData{&s_pstmt, "getMetaData", "()Ljava/sql/ResultSetMetaData;"};
JMethodRef m_pstmtExecute{&s_pstmt, "execute", "()Z"};

JMethodRef m_getCursorName{&s_rs, "getCursorName", "()Ljava/lang/String;"};
JMethodRef m_next{&s_rs, "next", "()Z"};
JMethodRef m_wasNull{&s_rs, "wasNull", "()Z"};
JMethodRef m_rsGetMetaData{&s_rs, "getMetaData", "()Ljava/sql/ResultSetMetaData;"};
JMethodRef m_rsClose{&s_rs, "close", "()V"};
JMethodRef m_getBoolean{&s_rs, "getBoolean", "(I)Z"};
JMethodRef m_getByte{&s_rs, "getByte", "(I)B"};
JMethodRef m_getShort{&s_rs, "getShort", "(I)S"};
JMethodRef m_getInt{&s_rs, "getInt", "(I)I"};
JMethodRef m_getFloat{&s_rs, "getFloat", "(I)F"};
JMethodRef m_getDouble{&s_rs, "getDouble", "(I)D"};
JMethodRef m_getString{&s_rs, "getString", "(I)Ljava/lang/String;"};
JMethodRef m_getBytes{&s_rs, "getBytes", "(I)[B"};
JMethodRef m_getDate{&s_rs, "getDate", "(I)Ljava/sql/Date;"};
JMethodRef m_getTimestamp{&s_rs, "getTimestamp", "(I)Ljava/sql/Timestamp;"};
// jLocalDateTime passes the LocalDate or LocalDateTime class as the second argument to ask the
// driver for a java.time value; m_csGetObjectAs is the same request on a CallableStatement.
JMethodRef m_getObjectAs{&s_rs, "getObject", "(ILjava/lang/Class;)Ljava/lang/Object;"};
JMethodRef m_csGetObjectAs{&s_cstmt, "getObject", "(ILjava/lang/Class;)Ljava/lang/Object;"};

JMethodRef m_getColumnCount{&s_rsmd, "getColumnCount", "()I"};
JMethodRef m_getColumnDisplaySize{&s_rsmd, "getColumnDisplaySize", "(I)I"};
JMethodRef m_getColumnType{&s_rsmd, "getColumnType", "(I)I"};
JMethodRef m_getPrecision{&s_rsmd, "getPrecision", "(I)I"};
JMethodRef m_getScale{&s_rsmd, "getScale", "(I)I"};
JMethodRef m_isNullable{&s_rsmd, "isNullable", "(I)I"};
JMethodRef m_isCaseSensitive{&s_rsmd, "isCaseSensitive", "(I)Z"};
JMethodRef m_isAutoIncrement{&s_rsmd, "isAutoIncrement", "(I)Z"};
JMethodRef m_isSearchable{&s_rsmd, "isSearchable", "(I)Z"};
JMethodRef m_isReadOnly{&s_rsmd, "isReadOnly", "(I)Z"};
JMethodRef m_isWritable{&s_rsmd, "isWritable", "(I)Z"};
JMethodRef m_isSigned{&s_rsmd, "isSigned", "(I)Z"};
JMethodRef m_getColumnLabel{&s_rsmd, "getColumnLabel", "(I)Ljava/lang/String;"};
JMethodRef m_getColumnName{&s_rsmd, "getColumnName", "(I)Ljava/lang/String;"};
JMethodRef m_getColumnTypeName{&s_rsmd, "getColumnTypeName", "(I)Ljava/lang/String;"};
JMethodRef m_getColumnClassName{&s_rsmd, "getColumnClassName", "(I)Ljava/lang/String;"};
JMethodRef m_getTableName{&s_rsmd, "getTableName", "(I)Ljava/lang/String;"};
JMethodRef m_getSchemaName{&s_rsmd, "getSchemaName", "(I)Ljava/lang/String;"};
JMethodRef m_getCatalogName{&s_rsmd, "getCatalogName", "(I)Ljava/lang/String;"};

// java.util.Date's field getters: java.sql.Date answers the date fields,
// java.sql.Time the time fields, java.sql.Timestamp all of them.
JMethodRef m_dYear{&s_date, "getYear", "()I"};
// java.util.Date counts months from 0 and years from 1900, so ReadDate and ReadTimestamp add
// offsets of 1 and 1900 to these answers.
JMethodRef m_dMonth{&s_date, "getMonth", "()I"};
JMethodRef m_dDay{&s_date, "getDate", "()I"};
JMethodRef m_dHours{&s_date, "getHours", "()I"};
JMethodRef m_dMinutes{&s_date, "getMinutes", "()I"};
JMethodRef m_dSeconds{&s_date, "getSeconds", "()I"};
// Only a Timestamp has this getter; ReadTimestamp calls it after the six Date fields when the
// printed text could not be used.
JMethodRef m_tsNanos{&s_timestamp, "getNanos", "()I"};
// java.time's fields of a DATE or TIMESTAMP value.
JMethodRef m_ldYear{&s_localDate, "getYear", "()I"};
// LocalDate and LocalDateTime report the calendar month and year directly, so the DatePart entries
// built from these carry an offset of 0.
JMethodRef m_ldMonth{&s_localDate, "getMonthValue", "()I"};
JMethodRef m_ldDay{&s_localDate, "getDayOfMonth", "()I"};
JMethodRef m_ldtYear{&s_localDateTime, "getYear", "()I"};
JMethodRef m_ldtMonth{&s_localDateTime, "getMonthValue", "()I"};
JMethodRef m_ldtDay{&s_localDateTime, "getDayOfMonth", "()I"};
JMethodRef m_ldtHour{&s_localDateTime, "getHour", "()I"};
JMethodRef m_ldtMinute{&s_localDateTime, "getMinute", "()I"};
JMethodRef m_ldtSecond{&s_localDateTime, "getSecond", "()I"};
JMethodRef m_ldtNano{&s_localDateTime, "getNano", "()I"};
// Virtual: java.sql.Date, Time and Timestamp each print their own fields.
JMethodRef m_dToString{&s_date, "toString", "()Ljava/lang/String;"};

// Writes the name of the Java method about to be called, only when call logging is on.
void Trace(const char* what)
{
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "%s", what);
}

// Turns the pending Java exception into a status and posts it to the statement's error list;
// callers such as jStmtExecute allow for it answering ST_OK after a failed call.
StatusCode Capture(AgentStatement* s) { return CheckException(s->env, s->wide, &s->errs); }

// Calls m on obj; on failure the exception goes to the statement's list.
template <typename... A>
StatusCode Call(AgentStatement* s, jobject obj, JMethodRef* m, const char* trace, jvalue* out, A... args)
{
    // The trace is written before the call, so a call that never returns still shows up in the
    // log.
    Trace(trace);
    if (jCallRef(s->env, obj, m, out, args...) == ST_OK) return ST_OK;
    return Capture(s);
}

// Replaces s->jstmt with a new JDBC statement made by m on jconn; sql is ignored for
// createStatement. A failed prepare or prepareCall is reported as SC_37000_SYNTAX when Capture
// found an error, while createStatement keeps Capture's own status.
StatusCode StoreStatement(AgentStatement* s, jobject jconn, JMethodRef* m, const char* trace, const char* sql)
{
    JNIEnv* env = s->env;
    // The old global reference is released first, under the same jstmtLock the new one is stored
    // under, so s->jstmt is never left pointing at a deleted reference.
    if (s->jstmt) {
        std::lock_guard<std::mutex> lk(s->jstmtLock);
        env->DeleteGlobalRef(s->jstmt);
        s->jstmt = nullptr;
    }
    Trace(trace);
    // A NULL text reaches the driver as the empty one.
    JLocal text(env, m != &m_createStatement ? jStringFromC(env, sql ? sql : "", s->wide) : nullptr);
    if (m != &m_createStatement) {
        // Either no string was made or making it threw: the statement is left without a jstmt and
        // the error is a general one.
        if (!text.get() || env->ExceptionCheck()) {
            Capture(s);
            return SC_S1000_GENERAL;
        }
    }
    jvalue r{};
    StatusCode st = m == &m_createStatement ? jCallRef(env, jconn, m, &r) : jCallRef(env, jconn, m, &r, text.get());
    if (st != ST_OK) {
        // The failed call's result slot is cleared so that nothing below mistakes it for a
        // statement.
        r.l = nullptr;
        st = Capture(s);
        // Capture answering ST_OK leaves st as ST_OK, and then r.l is null, so the call succeeds
        // without a new statement.
        if (st != ST_OK && m != &m_createStatement) st = SC_37000_SYNTAX;
    }
    if (r.l) {
        std::lock_guard<std::mutex> lk(s->jstmtLock);
        // A global reference outlives the current JNI frame; the local one from the call is
        // dropped right after.
        s->jstmt = env->NewGlobalRef(r.l);
        // Keeps jMaxRows matching the driver's state, as jStmtSetMaxRows does when a limit is set.
        s->jMaxRows = 0;   // a new JDBC statement has no row limit
        env->DeleteLocalRef(r.l);
        // NewGlobalRef answers null only when the JVM could not make the reference.
        if (!s->jstmt) return SC_S1001_NO_MEMORY;
    }
    return st;
}

// Wraps an int-returning ResultSetMetaData getter for one column; out may be null, and it gets 0
// when the call fails.
StatusCode IntCall(AgentStatement* s, jobject md, JMethodRef* m, const char* trace, int32_t col, int32_t* out)
{
    jvalue r{};
    StatusCode st = Call(s, md, m, trace, &r, (jint)col);
    if (out) *out = st == ST_OK ? r.i : 0;
    return st;
}

// As IntCall for boolean getters: *out is 1 only when the call succeeded and answered true.
StatusCode BoolCall(AgentStatement* s, jobject md, JMethodRef* m, const char* trace, int32_t col, uint8_t* out)
{
    jvalue r{};
    StatusCode st = Call(s, md, m, trace, &r, (jint)col);
    if (out) *out = st == ST_OK && r.z ? 1 : 0;
    return st;
}

// *out is the local reference the call answered (null on failure or for a Java null); the caller
// owns it and must release it, as the callers here do through JLocal.
StatusCode ObjectCall(AgentStatement* s, jobject rs, JMethodRef* m, const char* trace, int32_t col, jobject* out)
{
    jvalue r{};
    StatusCode st = Call(s, rs, m, trace, &r, (jint)col);
    *out = st == ST_OK ? r.l : nullptr;
    return st;
}

// The date-time parts of a java.util.Date value, in the order given; each
// getter is called and its result stored (with the offset added). A year
// beyond what a 16-bit cell holds is a datetime field overflow.
struct DatePart {
    // The Java getter whose int result is stored; it must answer an int and be valid for the
    // object passed to ReadParts.
    JMethodRef* getter;
    // Where the result goes, narrowed to 16 bits after the range check.
    int16_t* out;
    // Added to the getter's answer before storing, such as 1900 for java.util.Date's years since
    // 1900.
    int32_t offset;
};

// Calls each getter in turn and stops at the first failure, so parts before it already hold their
// values. The check keeps -32767..32767; for example a Date year of 125 plus 1900 stores 2025, but
// a year of 40000 is refused with 22008.
StatusCode ReadParts(AgentStatement* s, jobject value, const DatePart* parts, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        jvalue r{};
        if (jCallRef(s->env, value, parts[i].getter, &r) != ST_OK) return Capture(s);
        const int32_t v = r.i + parts[i].offset;
        if (v < -INT16_MAX || v > INT16_MAX) {
            agentErrPostMsg(&s->errs, "Datetime field overflow: the year does not fit", SC_22008_DATE_OVERFLOW);
            return SC_22008_DATE_OVERFLOW;
        }
        *parts[i].out = (int16_t)v;
    }
    return ST_OK;
}

// Columns of the current result whose driver refused a java.time value once
// are not asked again: the rest of the result reads them through the java.sql
// getters or as text at once, as the block reads do.
bool JavaTimeRefused(const AgentStatement* s, int32_t col)
{
    // A column below 1 always counts as refused; a column past the end of the vector has never
    // been refused. For example, with size 3, column 5 answers false and column 2 answers
    // refused[1].
    const std::vector<bool>& refused = s->legacyDateCols;
    return col < 1 || ((size_t)col <= refused.size() && refused[(size_t)col - 1]);
}

void JavaTimeRefusedBy(AgentStatement* s, int32_t col)
{
    std::vector<bool>& refused = s->legacyDateCols;
    // The vector grows to col entries so index col-1 exists; callers reach this only with col at
    // least 1, since JavaTimeRefused answers true for smaller columns.
    if (refused.size() < (size_t)col) refused.resize((size_t)col);
    refused[(size_t)col - 1] = true;
}

// jLocalDateTime for a column of the current result.
bool ResultLocal(AgentStatement* s, jobject rs, int32_t col, bool time, int16_t* fields, int32_t* nanos,
                 StatusCode* st)
{
    // True means the java.time route answered and *st holds its status; false means the caller
    // must fall back to the java.sql getter.
    if (JavaTimeRefused(s, col)) return false;
    if (jLocalDateTime(s, rs, false, col, time, fields, nanos, st)) return true;
    // The refusal is remembered, so later rows of the same column skip the java.time request.
    JavaTimeRefusedBy(s, col);
    return false;
}

// The fields of a time or timestamp as its toString() prints them
// ("hh:mm:ss", "yyyy-mm-dd hh:mm:ss.f..."): one call into Java instead of one
// per field. False when the text has any other form (a timestamp prints a
// year beyond 9999 in full), and the caller asks field by field.
bool PrintedParts(AgentStatement* s, jobject value, const char* layout, int16_t** fields, int32_t* nanos)
{
    // Java exceptions from toString are cleared rather than posted, since a false answer only
    // sends the caller to the field-by-field path.
    jvalue r{};
    if (jCallRef(s->env, value, &m_dToString, &r) != ST_OK) {
        if (s->env->ExceptionCheck()) s->env->ExceptionClear();
        return false;
    }
    JLocal text(s->env, r.l);
    if (!text.get()) return false;
    // The buffer starts zeroed, so a text shorter than the layout meets a '\0' that fails the next
    // digit or character test. Texts of 40 characters or more are left to the field-by-field path.
    char buf[40] = {};
    const jsize n = s->env->GetStringLength((jstring)text.get());
    if (n <= 0 || n >= (jsize)sizeof buf) return false;
    s->env->GetStringUTFRegion((jstring)text.get(), 0, n, buf);
    if (s->env->ExceptionCheck()) {
        s->env->ExceptionClear();
        return false;
    }
    // layout: 'd' a digit of the next field, any other character itself.
    size_t i = 0, field = 0;
    int32_t v = 0;
    for (const char* l = layout;; ++l, ++i) {
        if (*l == 'd') {
            if (buf[i] < '0' || buf[i] > '9') return false;
            v = v * 10 + (buf[i] - '0');
            // A field ends where the layout's run of 'd' ends, so "dddd" yields one four-digit
            // value.
            if (l[1] != 'd') {
                *fields[field++] = (int16_t)v;
                v = 0;
            }
            continue;
        }
        if (*l == '\0') break;
        if (buf[i] != *l) return false;
    }
    // Without nanos, as for a time, the text must end exactly where the layout ends.
    if (!nanos) return buf[i] == '\0';
    *nanos = 0;
    // A timestamp printed without a fraction has 0 nanoseconds.
    if (buf[i] == '\0') return true;
    if (buf[i] != '.') return false;
    int digits = 0;
    for (++i; buf[i]; ++i, ++digits) {
        // More than nine fraction digits cannot be nanoseconds, so the text is refused.
        if (buf[i] < '0' || buf[i] > '9' || digits == 9) return false;
        *nanos = *nanos * 10 + (buf[i] - '0');
    }
    if (digits == 0) return false;
    // Scales the fraction to nine digits: ".25" reads 25 and then becomes 250000000 nanoseconds.
    for (; digits < 9; ++digits) *nanos *= 10;
    return true;
}

// Same as the getString call in jRsGetString, typed as jstring; the caller owns the local
// reference.
StatusCode StringW(AgentStatement* s, jobject rs, int32_t col, jstring* out)
{
    jobject v = nullptr;
    StatusCode st = ObjectCall(s, rs, &m_getString, "ResultSet.getString", col, &v);
    *out = (jstring)v;
    return st;
}

}  // namespace

// Copies at most size-1 bytes plus a '\0' and returns the count copied. On a cut it backs up over
// UTF-8 continuation bytes so no character is split: "abé" (4 bytes) into size 4 gives n=3,
// text[3] is a continuation byte, n becomes 2, and "ab" is copied.
size_t agentCopyText(char* out, size_t size, const char* text, size_t length)
{
    if (!out || size == 0) return 0;
    size_t n = length;
    if (n >= size) {
        n = size - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
    }
    if (n) memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

// ---- Connection ---------------------------------------------------------------------

StatusCode jCreateStatement(AgentStatement* s, jobject jconn)
{
    // These three differ only in the Connection method used; each replaces any JDBC statement the
    // agent statement held.
    return StoreStatement(s, jconn, &m_createStatement, "Connection.createStatement", nullptr);
}

StatusCode jPrepareStatement(AgentStatement* s, jobject jconn, const char* sql)
{
    return StoreStatement(s, jconn, &m_prepareStatement, "Connection.prepareStatement", sql);
}

StatusCode jPrepareCall(AgentStatement* s, jobject jconn, const char* sql)
{
    return StoreStatement(s, jconn, &m_prepareCall, "Connection.prepareCall", sql);
}

// On success *out is heap text that the caller releases with free; a null answer from the driver
// becomes an empty string.
StatusCode jConnNativeSQL(AgentConnection* c, jobject jconn, const char* sql, char** out)
{
    JNIEnv* env = c->env;
    *out = nullptr;
    Trace("Connection.nativeSQL");
    JLocal text(env, jStringFromC(env, sql ? sql : "", c->wideMode));
    if (!text.get()) {
        StatusCode st = CheckException(env, c->wideMode, &c->errs);
        // A string that could not be made without a Java exception still fails, as a general
        // error.
        return st != ST_OK ? st : SC_S1000_GENERAL;
    }
    jvalue r{};
    // Errors here go to the connection's list, since no statement exists.
    if (jCallRef(env, jconn, &m_nativeSQL, &r, text.get()) != ST_OK) return CheckException(env, c->wideMode, &c->errs);
    JLocal answer(env, r.l);
    *out = answer.get() ? jStringToC(env, (jstring)answer.get(), c->wideMode) : strdup("");
    if (!*out) {
        // A pending exception is cleared so it is not mistaken for a later call's failure.
        if (env->ExceptionCheck()) env->ExceptionClear();
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Memory allocation failure");
        return SC_S1001_NO_MEMORY;
    }
    return ST_OK;
}

// ---- Statement ------------------------------------------------------------------------

StatusCode jStmtExecute(AgentStatement* s, jobject stmt, const char* sql, uint8_t* hasResultSet)
{
    JNIEnv* env = s->env;
    Trace("Statement.execute");
    // A null sql is sent as the empty text.
    JLocal text(env, jStringFromC(env, sql ? sql : "", s->wide));
    if (!text.get()) {
        StatusCode st = Capture(s);
        return st != ST_OK ? st : SC_S1000_GENERAL;
    }
    jvalue r{};
    if (jCallRef(env, stmt, &m_stmtExecute, &r, text.get()) != ST_OK)
        return Capture(s) != ST_OK ? (StatusCode)SC_37000_SYNTAX : (StatusCode)ST_OK;
    *hasResultSet = r.z ? 1 : 0;
    return ST_OK;
}

// The status is dropped, but a failure still leaves its exception on the statement's error list
// through Call.
void jStmtClose(AgentStatement* s, jobject stmt) { Call(s, stmt, &m_stmtClose, "Statement.close", nullptr); }

StatusCode jStmtGetMoreResults(AgentStatement* s, jobject stmt, uint8_t* out)
{
    jvalue r{};
    // *out is 1 only when the call succeeded and the driver reported another result set.
    StatusCode st = Call(s, stmt, &m_getMoreResults, "Statement.getMoreResults", &r);
    *out = st == ST_OK && r.z ? 1 : 0;
    return st;
}

StatusCode jStmtGetUpdateCount(AgentStatement* s, jobject stmt, int64_t* out)
{
    JNIEnv* env = s->env;
    Trace("Statement.getUpdateCount");
    jvalue r{};
    *out = -1;
    if (jCallRef(env, stmt, &m_getLargeUpdateCount, &r) == ST_OK) {
        *out = r.j;
        return ST_OK;
    }
    // Drivers written before JDBC 4.2 inherit the default method, which throws;
    // their counts fit the int form.
    if (env->ExceptionCheck()) env->ExceptionClear();
    // r is cleared before reuse so nothing from the failed long call is read.
    r = jvalue{};
    StatusCode st = Call(s, stmt, &m_getUpdateCount, "Statement.getUpdateCount", &r);
    // The int answer is widened, so the int form's -1 for no count stays -1.
    if (st == ST_OK) *out = r.i;
    return st;
}

StatusCode jStmtSetCursorName(AgentStatement* s, jobject stmt, const char* name)
{
    JNIEnv* env = s->env;
    Trace("Statement.setCursorName");
    JLocal text(env, jStringFromC(env, name ? name : "", s->wide));
    if (!text.get()) {
        StatusCode st = Capture(s);
        return st != ST_OK ? st : SC_S1000_GENERAL;
    }
    // setCursorName returns void, so no result slot is passed.
    if (jCallRef(env, stmt, &m_setCursorName, nullptr, text.get()) == ST_OK) return ST_OK;
    // A JDBC driver without named cursors: the name stays the driver's own.
    if (jPendingIs(env, &s_featureNotSupported)) {
        env->ExceptionClear();
        return ST_OK;
    }
    return Capture(s);
}

void jStmtSetMaxRows(AgentStatement* s, jobject stmt, int32_t rows)
{
    // jMaxRows changes only when the driver accepted the limit, so it keeps mirroring the JDBC
    // statement.
    if (Call(s, stmt, &m_setMaxRows, "Statement.setMaxRows", nullptr, (jint)rows) == ST_OK) s->jMaxRows = rows;
}

void jStmtSetFetchSize(AgentStatement* s, jobject stmt, int32_t rows)
{
    // A driver that refuses the hint keeps its own default.
    Trace("Statement.setFetchSize");
    // A refused hint is neither posted nor returned: the exception is cleared and the caller never
    // learns of it.
    if (jCallRef(s->env, stmt, &m_setFetchSize, nullptr, (jint)rows) != ST_OK && s->env->ExceptionCheck())
        s->env->ExceptionClear();
}

StatusCode jStmtGetResultSet(AgentStatement* s, jobject stmt, jobject* out)
{
    jvalue r{};
    StatusCode st = Call(s, stmt, &m_getResultSet, "PreparedStatement.getResultSet", &r);
    *out = st == ST_OK ? r.l : nullptr;
    return st;
}

// ---- PreparedStatement ------------------------------------------------------------------

StatusCode jPStmtClearParameters(AgentStatement* s, jobject stmt)
{
    Trace("PreparedStatement.clearParameters");
    // A plain Statement (createStatement) has no parameters to clear.
    jclass cls = jClass(s->env, &s_pstmt);
    // A null statement, a class that cannot be loaded, or a plain Statement all count as having
    // nothing to clear.
    if (!cls || !stmt || !s->env->IsInstanceOf(stmt, cls)) {
        if (s->env->ExceptionCheck()) s->env->ExceptionClear();
        return ST_OK;
    }
    // Every path returns ST_OK; a failing clearParameters only has its exception cleared.
    if (jCallRef(s->env, stmt, &m_clearParameters, nullptr) != ST_OK && s->env && s->env->ExceptionCheck())
        s->env->ExceptionClear();
    return ST_OK;
}

StatusCode jPStmtGetMetaData(AgentStatement* s, jobject stmt, jobject* out)
{
    jvalue r{};
    *out = nullptr;
    // A wait the timeout or a cancel cuts keeps the JDBC driver's answer.
    AgentMetaWait waiting;
    // The call happens while waiting is in scope, so the wait covers the whole getMetaData call.
    const StatusCode st = Call(s, stmt, &m_pstmtGetMetaData, "PreparedStatement.getMetaData", &r);
    if (st != ST_OK) return st;
    *out = r.l;
    return ST_OK;
}

StatusCode jPStmtExecute(AgentStatement* s, jobject stmt, uint8_t* hasResultSet)
{
    jvalue r{};
    StatusCode st = Call(s, stmt, &m_pstmtExecute, "PreparedStatement.execute", &r);
    *hasResultSet = st == ST_OK && r.z ? 1 : 0;
    return st;
}

// ---- ResultSet ------------------------------------------------------------------------

StatusCode jRsGetCursorName(AgentStatement* s, jobject rs, char* buf, int32_t size, int32_t* length)
{
    // *length and buf receive what was copied, not the name's full length; truncation shows only
    // in the SC_01004_TRUNCATED status.
    jvalue r{};
    if (length) *length = 0;
    StatusCode st = Call(s, rs, &m_getCursorName, "ResultSet.getCursorName", &r);
    if (st != ST_OK) return st;
    JLocal name(s->env, r.l);
    char* text = name.get() ? jStringToC(s->env, (jstring)name.get(), s->wide) : strdup("");
    // jStringToC or strdup answered null; the text is released with free further down.
    if (!text) return agentStmtMemoryFailure(s, SC_S1000_GENERAL);
    const size_t full = strlen(text);
    // With size 0 or less nothing is copied, so any non-empty name reports truncation. For
    // example, a five-byte name with size 4 copies three bytes plus '\0', sets *length to 3, and
    // answers 01004.
    const size_t n = size > 0 ? agentCopyText(buf, (size_t)size, text, full) : 0;
    free(text);
    if (length) *length = (int32_t)n;
    return n < full ? (StatusCode)SC_01004_TRUNCATED : (StatusCode)ST_OK;
}

StatusCode jRsNext(AgentStatement* s, jobject rs, uint8_t* out)
{
    jvalue r{};
    StatusCode st = Call(s, rs, &m_next, "ResultSet.next", &r);
    *out = st == ST_OK && r.z ? 1 : 0;
    return st;
}

StatusCode jRsWasNull(AgentStatement* s, jobject rs, uint8_t* out)
{
    jvalue r{};
    StatusCode st = Call(s, rs, &m_wasNull, "ResultSet.wasNull", &r);
    *out = st == ST_OK && r.z ? 1 : 0;
    return st;
}

StatusCode jRsGetMetaData(AgentStatement* s, jobject rs, jobject* out)
{
    jvalue r{};
    StatusCode st = Call(s, rs, &m_rsGetMetaData, "ResultSet.getMetaData", &r);
    *out = st == ST_OK ? r.l : nullptr;
    return st;
}

void jRsClose(AgentStatement* s, jobject rs) { Call(s, rs, &m_rsClose, "ResultSet.close", nullptr); }

StatusCode jRsGetShort(AgentStatement* s, jobject rs, int32_t col, int16_t* out)
{
    jvalue r{};
    StatusCode st = Call(s, rs, &m_getShort, "ResultSet.getShort", &r, (jint)col);
    *out = st == ST_OK ? r.s : 0;
    return st;
}

namespace {

// The typed getter of each number kind, its cell's size and the range of
// its text when the getter refuses the value (float and double: 0, 0).
struct NumberKind {
    // The agent's value kind this row serves; NumberKindOf searches on it.
    uint32_t kind;
    JMethodRef* getter;
    const char* trace;
    // Bytes copied out of the jvalue into the cell: boolean 1, byte 1, short 2, int 4, float 4,
    // double 8, matching the Java primitive each getter returns.
    uint8_t size;
    // Bounds for integer text; lo equal to hi marks the floating kinds, which agentNumberFromText
    // parses as decimals instead.
    int64_t lo, hi;
};
// VK_LONG is read with getInt and a 4-byte cell; kinds missing from this table are rejected with
// SC_S1000_GENERAL by both number readers.
const NumberKind kNumberKinds[] = {
    {VK_BIT, &m_getBoolean, "ResultSet.getBoolean", 1, 0, 1},
    {VK_TINYINT, &m_getByte, "ResultSet.getByte", 1, INT8_MIN, INT8_MAX},
    {VK_SHORT, &m_getShort, "ResultSet.getShort", 2, INT16_MIN, INT16_MAX},
    {VK_LONG, &m_getInt, "ResultSet.getInt", 4, INT32_MIN, INT32_MAX},
    {VK_FLOAT, &m_getFloat, "ResultSet.getFloat", 4, 0, 0},
    {VK_DOUBLE, &m_getDouble, "ResultSet.getDouble", 8, 0, 0},
};

// Linear search over six rows; nullptr for any kind not listed.
const NumberKind* NumberKindOf(uint32_t kind)
{
    for (const NumberKind& k : kNumberKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

}  // namespace

StatusCode jRsGetNumber(AgentStatement* s, jobject rs, int32_t col, uint32_t kind, uint8_t* cell)
{
    const NumberKind* k = NumberKindOf(kind);
    if (!k) return SC_S1000_GENERAL;
    jvalue r{};
    Trace(k->trace);
    // The typed getter is called directly rather than through Call, so a refusal can be told apart
    // from other failures before anything is posted.
    if (jCallRef(s->env, rs, k->getter, &r, (jint)col) != ST_OK) {
        // A value the getter refuses is read as its text instead.
        if (!agentRefusesValue(s->env)) return Capture(s);
        jobject text = nullptr;
        StatusCode st = ObjectCall(s, rs, &m_getString, "ResultSet.getString", col, &text);
        if (st != ST_OK) return st;
        JLocal value(s->env, text);
        // value releases the string's local reference after agentNumberFromText has parsed it.
        return agentNumberFromText(s, kind, (jstring)text, cell);
    }
    // Normalizes a boolean into the single byte copied next.
    if (kind == VK_BIT) r.b = r.z ? 1 : 0;
    // jvalue's members share its first bytes (little-endian): the cell's are there.
    memcpy(cell, &r, k->size);
    return ST_OK;
}

StatusCode agentNumberFromText(AgentStatement* s, uint32_t kind, jstring text, uint8_t* cell)
{
    const NumberKind* k = NumberKindOf(kind);
    if (!k) return SC_S1000_GENERAL;
    // The cell is zeroed first, so a NULL or a failed parse leaves it all zero.
    memset(cell, 0, k->size);
    // A NULL read as text is the NULL the caller finds through wasNull.
    if (!text) return ST_OK;
    PinnedText pin{};
    if (jPinText(s->env, text, &pin, 0) != ST_OK) {
        if (s->env->ExceptionCheck()) s->env->ExceptionClear();
        // The text could not be pinned: any exception is cleared and the failure is reported
        // through agentStmtMemoryFailure.
        return agentStmtMemoryFailure(s, SC_S1000_GENERAL);
    }
    StatusCode code = ST_OK;
    auto parse = [&](const char* t, size_t n) {
        // Float and double text is parsed as a double; a float cell also rejects a value that
        // overflows float, so "1e39" parses as a double but becomes infinity as a float and is
        // reported as 22003.
        if (k->lo == k->hi) {
            double d = 0;
            int rc = CharToDecimal(t, n, &d, &code);
            const float f = (float)d;
            if (rc >= 0 && k->size == 4 && std::isinf(f)) rc = -1, code = SC_22003_OUT_OF_RANGE;
            if (rc >= 0) memcpy(cell, k->size == 4 ? (const void*)&f : (const void*)&d, k->size);
            return rc;
        }
        int64_t v = 0;
        // Integer text must lie within the kind's bounds, for example -128..127 for VK_TINYINT;
        // the cell takes the low size bytes of the 64-bit result.
        const int rc = CharToNumber(t, n, k->lo, k->hi, &v, &code);
        if (rc >= 0) memcpy(cell, &v, k->size);   // little-endian: the low bytes first
        return rc;
    };
    // The text as a number, else as a money amount in the data source's format.
    const char* t = pin.bytes ? pin.bytes : "";
    int rc = parse(t, (size_t)pin.length);
    std::string plain;
    // The money form is tried only when the first parse failed for a reason other than range; code
    // is reset so that the second parse's status decides the result.
    if (rc < 0 && code != SC_22003_OUT_OF_RANGE && MoneyTextToPlain(t, (size_t)pin.length, &plain)) {
        code = ST_OK;
        rc = parse(plain.data(), plain.size());
    }
    // Unpinned before any return below; plain holds its own copy of the text.
    jUnpinText(s->env, &pin);
    if (rc >= 0) return ST_OK;
    // A failed parse posts its status to the statement's list and also returns it.
    agentErrPost(&s->errs, code);
    return code;
}

namespace {

// Text v (a local reference, taken; NULL for SQL NULL) into buf as jRsGetString stores it.
StatusCode PutText(AgentStatement* s, jobject v, char* buf, uint32_t* length, int32_t size)
{
    *length = 0;
    // buf is emptied first, so NULL and failure both leave an empty text when there is room.
    if (size > 0) buf[0] = '\0';
    // A NULL value leaves length 0 and the empty buffer; the caller tells NULL apart through
    // wasNull.
    if (!v) return ST_OK;
    JLocal value(s->env, v);
    PinnedText pin{};
    if (jPinText(s->env, (jstring)v, &pin, 0) != ST_OK) {
        // The exception, if any, is posted, but the status is a general error.
        Capture(s);
        return SC_S1000_GENERAL;
    }
    *length = (uint32_t)agentCopyText(buf, size > 0 ? (size_t)size : 0, pin.bytes ? pin.bytes : "", (size_t)pin.length);
    jUnpinText(s->env, &pin);
    return ST_OK;
}

}  // namespace

StatusCode jRsGetString(AgentStatement* s, jobject rs, int32_t col, char* buf, uint32_t* length, int32_t size)
{
    jobject v = nullptr;
    StatusCode st = ObjectCall(s, rs, &m_getString, "ResultSet.getString", col, &v);
    if (st != ST_OK) {
        *length = 0;
        if (size > 0) buf[0] = '\0';
        return st;
    }
    // PutText takes over v's local reference and releases it.
    return PutText(s, v, buf, length, size);
}

StatusCode jRsGetZonedTime(AgentStatement* s, jobject rs, int32_t col, char* buf, uint32_t* length, int32_t size)
{
    // The zoned-time text route is tried until the column refuses it once; after that getString is
    // used directly.
    if (!JavaTimeRefused(s, col)) {
        jobject v = nullptr;
        // On success v is handed to PutText, which owns and releases it.
        if (agentZonedTimeText(s->env, rs, col, &v)) return PutText(s, v, buf, length, size);
        JavaTimeRefusedBy(s, col);
    }
    return jRsGetString(s, rs, col, buf, length, size);
}

StatusCode jRsGetStringLong(AgentStatement* s, jobject rs, int32_t col, uint8_t* cell)
{
    jobject v = nullptr;
    StatusCode st = ObjectCall(s, rs, &m_getString, "ResultSet.getString", col, &v);
    if (st != ST_OK) return st;
    JLocal value(s->env, v);
    // value is released only after jPutLongValue has copied the text into the heap buffer.
    return jPutLongValue(s, VK_VARCHAR_PTR, v, cell);
}

// Stores a heap copy of a Java string or byte array in a long cell; kinds other than the two text
// kinds are read as a byte array. The old buffer is freed only after the new copy succeeded, so a
// failure leaves the cell as it was.
StatusCode jPutLongValue(AgentStatement* s, uint32_t kind, jobject v, uint8_t* cell)
{
    if (!v) {
        // A NULL sets the length to 0 but keeps the cell's existing buffer.
        ColBufPutLong(cell, 0, ColBufGetLong(cell).ptr);
        return ST_OK;
    }
    JNIEnv* env = s->env;
    void* copy = nullptr;
    uint32_t n = 0;
    if (kind == VK_VARCHAR_PTR) {
        PinnedText pin{};
        if (jPinText(env, (jstring)v, &pin, 0) != ST_OK) {
            if (env->ExceptionCheck()) env->ExceptionClear();
            return agentStmtMemoryFailure(s, SC_S1000_GENERAL);
        }
        // One extra zeroed byte leaves the copy '\0'-terminated; n counts only the text bytes.
        copy = calloc((size_t)pin.length + 1, 1);
        if (copy && pin.length) memcpy(copy, pin.bytes, (size_t)pin.length);
        n = (uint32_t)pin.length;
        jUnpinText(env, &pin);
    } else if (kind == VK_WVARCHAR_PTR) {
        n = (uint32_t)env->GetStringLength((jstring)v);
        // n counts UTF-16 units, plus one zeroed unit as terminator.
        copy = calloc((size_t)n + 1, sizeof(char16_t));
        if (copy) env->GetStringRegion((jstring)v, 0, (jsize)n, static_cast<jchar*>(copy));
    } else {
        n = (uint32_t)env->GetArrayLength((jbyteArray)v);
        // An empty array still gets a 1-byte block, so a null copy means only that allocation
        // failed.
        copy = malloc(n > 0 ? (size_t)n : 1);
        if (copy) env->GetByteArrayRegion((jbyteArray)v, 0, (jsize)n, static_cast<jbyte*>(copy));
    }
    if (!copy) return agentStmtMemoryFailure(s, SC_S1000_GENERAL);
    // GetStringRegion or GetByteArrayRegion can leave an exception; the new copy is dropped and
    // the cell keeps its old contents.
    if (env->ExceptionCheck()) {
        free(copy);
        return Capture(s);
    }
    free(ColBufGetLong(cell).ptr);
    ColBufPutLong(cell, n, copy);
    return ST_OK;
}

StatusCode jRsGetStringW(AgentStatement* s, jobject rs, int32_t col, char16_t* buf, uint32_t* length, int32_t size)
{
    jstring v = nullptr;
    *length = 0;
    if (size > 0) buf[0] = 0;
    StatusCode st = StringW(s, rs, col, &v);
    // A failed call, NULL, or no room returns with length 0, releasing any string that was read.
    if (st != ST_OK || !v || size <= 0) {
        if (v) s->env->DeleteLocalRef(v);
        return st;
    }
    JLocal value(s->env, v);
    jsize n = s->env->GetStringLength(v);
    // At most size-1 units fit beside the terminator. For example, size 4 gives n=3; if unit 2 is
    // a high surrogate, n drops to 2 so the pair is not split.
    if (n > size - 1) {
        n = size - 1;
        // Never keep the high half of a pair whose low half is cut off.
        if (n > 0) {
            jchar last = 0;
            s->env->GetStringRegion(v, n - 1, 1, &last);
            if (last >= 0xD800 && last <= 0xDBFF) --n;
        }
    }
    // Copies n UTF-16 units; *length counts units, not bytes.
    s->env->GetStringRegion(v, 0, n, reinterpret_cast<jchar*>(buf));
    buf[n] = 0;
    *length = (uint32_t)n;
    return ST_OK;
}

StatusCode jRsGetStringLongW(AgentStatement* s, jobject rs, int32_t col, uint8_t* cell)
{
    jstring v = nullptr;
    StatusCode st = StringW(s, rs, col, &v);
    if (st != ST_OK) return st;
    JLocal value(s->env, v);
    return jPutLongValue(s, VK_WVARCHAR_PTR, v, cell);
}

// Copies at most size bytes and zero-fills the rest of buf; *length is the count copied, and a
// NULL leaves buf all zero with length 0. For example, a 10-byte value with size 4 stores 4 bytes
// and sets *length to 4.
StatusCode jRsGetBytes(AgentStatement* s, jobject rs, int32_t col, uint8_t* buf, uint32_t* length, uint32_t size)
{
    jobject v = nullptr;
    *length = 0;
    StatusCode st = ObjectCall(s, rs, &m_getBytes, "ResultSet.getBytes", col, &v);
    if (st != ST_OK) return st;
    JLocal value(s->env, v);
    uint32_t n = 0;
    if (v) {
        const jsize len = s->env->GetArrayLength((jbyteArray)v);
        n = (uint32_t)len < size ? (uint32_t)len : size;
        s->env->GetByteArrayRegion((jbyteArray)v, 0, (jsize)n, reinterpret_cast<jbyte*>(buf));
        // An exception from the region copy is posted, and *length stays 0.
        if (s->env->ExceptionCheck()) return Capture(s);
    }
    if (size > n) memset(buf + n, 0, size - n);
    *length = n;
    return ST_OK;
}

StatusCode jRsGetBytesLong(AgentStatement* s, jobject rs, int32_t col, uint8_t* cell)
{
    jobject v = nullptr;
    StatusCode st = ObjectCall(s, rs, &m_getBytes, "ResultSet.getBytes", col, &v);
    if (st != ST_OK) return st;
    JLocal value(s->env, v);
    return jPutLongValue(s, VK_VARBINARY_PTR, v, cell);
}

// Asks source for column or parameter index as a java.time LocalDate or LocalDateTime. False means
// the driver refused, so the caller falls back. True means it answered: *st holds the status of
// reading the fields, which must have room for six values.
bool jLocalDateTime(AgentStatement* s, jobject source, bool callable, int32_t index, bool time, int16_t* fields,
                    int32_t* nanos, StatusCode* st)
{
    for (int i = 0; i < 6; ++i) fields[i] = 0;
    *nanos = 0;
    *st = ST_OK;
    JNIEnv* env = s->env;
    Trace(callable ? "CallableStatement.getObject" : "ResultSet.getObject");
    jvalue r{};
    const jclass cls = jClass(env, time ? &s_localDateTime : &s_localDate);
    // A missing class or a refused call: the exception is cleared and nothing is posted, since the
    // caller falls back.
    if (!cls || !jCallQuiet(env, source, callable ? &m_csGetObjectAs : &m_getObjectAs, &r, (jint)index, (jobject)cls)) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        return false;
    }
    // SQL NULL counts as answered, with every field and nanos left at 0 and *st ST_OK.
    if (!r.l) return true;
    JLocal value(env, r.l);
    // A driver that ignores the class asked for answers another object: refused.
    if (!env->IsInstanceOf(r.l, cls)) return false;
    const DatePart date[] = {{&m_ldYear, &fields[0], 0}, {&m_ldMonth, &fields[1], 0}, {&m_ldDay, &fields[2], 0}};
    const DatePart stamp[] = {{&m_ldtYear, &fields[0], 0},  {&m_ldtMonth, &fields[1], 0},  {&m_ldtDay, &fields[2], 0},
                              {&m_ldtHour, &fields[3], 0},  {&m_ldtMinute, &fields[4], 0}, {&m_ldtSecond, &fields[5], 0}};
    // A field that fails or overflows still counts as answered, with *st holding the error; a date
    // stops after its three fields.
    if ((*st = time ? ReadParts(s, r.l, stamp, 6) : ReadParts(s, r.l, date, 3)) != ST_OK || !time) return true;
    jvalue n{};
    // The nanosecond getter exists only on LocalDateTime, so it is read only for a time value.
    if (jCallRef(env, r.l, &m_ldtNano, &n) != ST_OK) *st = Capture(s);
    else *nanos = n.i;
    return true;
}

namespace {

// A date or timestamp whose year no cell holds (22008 pending) that the data
// source prints as infinity or -infinity: the cell's mark of a value beyond
// its years (DATE_BEYOND_YEAR, month 0, day 1 for the later one), the
// failure dropped. Any other such value stays refused.
StatusCode BeyondTheYears(AgentStatement* s, jobject rs, int32_t col, StatusCode st, int16_t* year, int16_t* month,
                          int16_t* day)
{
    // Only a 22008 from the readers is retried; every other status passes through unchanged.
    if (st != SC_22008_DATE_OVERFLOW) return st;
    jobject text = nullptr;
    // When the text cannot be read, the original 22008 is kept; the failed getString may add its
    // own error to the list.
    if (ObjectCall(s, rs, &m_getString, "ResultSet.getString", col, &text) != ST_OK) return st;
    JLocal value(s->env, text);
    char buf[16] = {};
    const jsize n = text ? s->env->GetStringLength((jstring)text) : 0;
    // Texts of 16 characters or more are not matched and keep the failure.
    if (n <= 0 || n >= (jsize)sizeof buf) return st;
    s->env->GetStringUTFRegion((jstring)text, 0, n, buf);
    const int later = DateBeyondText(buf, strlen(buf));
    // DateBeyondText answers below 0 for any other text; otherwise it answers the day stored as
    // the mark.
    if (later < 0) return st;
    // Clears the 22008 that ReadParts posted, so the marked value reads as a success.
    agentErrClear(&s->errs);
    *year = DATE_BEYOND_YEAR;
    *month = 0;
    *day = (int16_t)later;
    return ST_OK;
}

// Declared here so jRsGetDate and jRsGetTimestamp can wrap them; they are defined further down.
StatusCode ReadDate(AgentStatement* s, jobject rs, int32_t col, int16_t* year, int16_t* month, int16_t* day);
StatusCode ReadTimestamp(AgentStatement* s, jobject rs, int32_t col, int16_t* year, int16_t* month, int16_t* day,
                         int16_t* hour, int16_t* minute, int16_t* second, int32_t* fraction);

}  // namespace

StatusCode jRsGetDate(AgentStatement* s, jobject rs, int32_t col, int16_t* year, int16_t* month, int16_t* day)
{
    // ReadDate runs first, and its status decides whether BeyondTheYears looks at the text.
    return BeyondTheYears(s, rs, col, ReadDate(s, rs, col, year, month, day), year, month, day);
}

StatusCode jRsGetTimestamp(AgentStatement* s, jobject rs, int32_t col, int16_t* year, int16_t* month, int16_t* day,
                           int16_t* hour, int16_t* minute, int16_t* second, int32_t* fraction)
{
    const StatusCode st = BeyondTheYears(
        s, rs, col, ReadTimestamp(s, rs, col, year, month, day, hour, minute, second, fraction), year, month, day);
    // Real months run from 1, so month 0 with DATE_BEYOND_YEAR marks a value beyond the years, and
    // its time parts are cleared.
    if (st == ST_OK && *year == DATE_BEYOND_YEAR && *month == 0) *hour = *minute = *second = 0, *fraction = 0;
    return st;
}

namespace {

StatusCode ReadDate(AgentStatement* s, jobject rs, int32_t col, int16_t* year, int16_t* month, int16_t* day)
{
    *year = *month = *day = 0;
    jobject v = nullptr;
    // Six slots because jLocalDateTime clears six fields even for a date.
    int16_t f[6];
    int32_t nanos;
    // ResultLocal answering true ends the read even on error, since the driver answered in
    // java.time form.
    if (StatusCode st; ResultLocal(s, rs, col, false, f, &nanos, &st)) {
        *year = f[0], *month = f[1], *day = f[2];
        return st;
    }
    // The java.sql route; a NULL leaves all three fields at 0.
    StatusCode st = ObjectCall(s, rs, &m_getDate, "ResultSet.getDate", col, &v);
    if (st != ST_OK || !v) return st;
    JLocal value(s->env, v);
    // Field by field: java.sql.Date prints only the last four digits of a
    // later year, so its text cannot be trusted.
    const DatePart parts[] = {{&m_dYear, year, 1900}, {&m_dMonth, month, 1}, {&m_dDay, day, 0}};
    return ReadParts(s, v, parts, 3);
}

}  // namespace

StatusCode jRsGetTime(AgentStatement* s, jobject rs, int32_t col, int16_t* hour, int16_t* minute, int16_t* second,
                      int32_t* fraction, bool* beforeZero)
{
    *hour = *minute = *second = 0;
    *fraction = 0;
    // refused goes in and out: agentReadTimeOfDay is told whether this column already refused
    // java.time and reports whether it refused now.
    bool refused = JavaTimeRefused(s, col), negative = false;
    int64_t nanos = -1;
    // A false answer means the read failed; the pending exception is posted and returned.
    if (!agentReadTimeOfDay(s->env, rs, col, &refused, &nanos, &negative)) return Capture(s);
    if (beforeZero) *beforeZero = negative;
    // col >= 1 is checked because JavaTimeRefusedBy indexes col-1.
    if (refused && col >= 1) JavaTimeRefusedBy(s, col);
    // A negative nanos means no value was read, and every output stays at 0.
    if (nanos < 0) return ST_OK;
    // For example, 3723500000000 ns gives 3723 seconds, so hour 1, minute 2, second 3 and fraction
    // 500000000.
    const int64_t seconds = nanos / 1000000000;
    *hour = (int16_t)(seconds / 3600);
    *minute = (int16_t)(seconds / 60 % 60);
    *second = (int16_t)(seconds % 60);
    *fraction = (int32_t)(nanos % 1000000000);
    return ST_OK;
}

namespace {

StatusCode ReadTimestamp(AgentStatement* s, jobject rs, int32_t col, int16_t* year, int16_t* month, int16_t* day,
                         int16_t* hour, int16_t* minute, int16_t* second, int32_t* fraction)
{
    *year = *month = *day = *hour = *minute = *second = 0;
    *fraction = 0;
    jobject v = nullptr;
    int16_t f[6];
    // The nanoseconds go straight into *fraction.
    if (StatusCode st; ResultLocal(s, rs, col, true, f, fraction, &st)) {
        *year = f[0], *month = f[1], *day = f[2], *hour = f[3], *minute = f[4], *second = f[5];
        return st;
    }
    StatusCode st = ObjectCall(s, rs, &m_getTimestamp, "ResultSet.getTimestamp", col, &v);
    if (st != ST_OK || !v) return st;
    JLocal value(s->env, v);
    int16_t* fields[] = {year, month, day, hour, minute, second};
    // One toString call instead of seven getters; the field-by-field path below runs only when the
    // text does not match the layout.
    if (PrintedParts(s, v, "dddd-dd-dd dd:dd:dd", fields, fraction)) return ST_OK;
    // Offsets as in ReadDate: years since 1900 and months from 0 become calendar values.
    const DatePart parts[] = {{&m_dYear, year, 1900}, {&m_dMonth, month, 1},      {&m_dDay, day, 0},
                              {&m_dHours, hour, 0},   {&m_dMinutes, minute, 0}, {&m_dSeconds, second, 0}};
    if ((st = ReadParts(s, v, parts, 6)) != ST_OK) return st;
    jvalue r{};
    // getNanos is read separately, since the Date getters stop at seconds.
    if (jCallRef(s->env, v, &m_tsNanos, &r) != ST_OK) return Capture(s);
    *fraction = r.i;
    return ST_OK;
}

}  // namespace

// ---- ResultSetMetaData ----------------------------------------------------------------

StatusCode jRsmdGetColumnCount(AgentStatement* s, jobject md, int32_t* out)
{
    jvalue r{};
    // *out is 0 when the call failed.
    StatusCode st = Call(s, md, &m_getColumnCount, "ResultSetMetaData.getColumnCount", &r);
    *out = st == ST_OK ? r.i : 0;
    return st;
}

// Column numbers here are 1-based, as JDBC counts them; each failure is posted to the statement's
// list through Call.
StatusCode jRsmdGetColumnDisplaySize(AgentStatement* s, jobject md, int32_t col, int32_t* out)
{
    return IntCall(s, md, &m_getColumnDisplaySize, "ResultSetMetaData.getColumnDisplaySize", col, out);
}
StatusCode jRsmdGetColumnType(AgentStatement* s, jobject md, int32_t col, int32_t* out)
{
    return IntCall(s, md, &m_getColumnType, "ResultSetMetaData.getColumnType", col, out);
}
StatusCode jRsmdGetPrecision(AgentStatement* s, jobject md, int32_t col, int32_t* out)
{
    return IntCall(s, md, &m_getPrecision, "ResultSetMetaData.getPrecision", col, out);
}
StatusCode jRsmdGetScale(AgentStatement* s, jobject md, int32_t col, int32_t* out)
{
    return IntCall(s, md, &m_getScale, "ResultSetMetaData.getScale", col, out);
}
StatusCode jRsmdIsNullable(AgentStatement* s, jobject md, int32_t col, int32_t* out)
{
    return IntCall(s, md, &m_isNullable, "ResultSetMetaData.isNullable", col, out);
}
StatusCode jRsmdIsCaseSensitive(AgentStatement* s, jobject md, int32_t col, uint8_t* out)
{
    return BoolCall(s, md, &m_isCaseSensitive, "ResultSetMetaData.isCaseSensitive", col, out);
}
StatusCode jRsmdIsAutoIncrement(AgentStatement* s, jobject md, int32_t col, uint8_t* out)
{
    return BoolCall(s, md, &m_isAutoIncrement, "ResultSetMetaData.isAutoIncrement", col, out);
}
StatusCode jRsmdIsSearchable(AgentStatement* s, jobject md, int32_t col, uint8_t* out)
{
    return BoolCall(s, md, &m_isSearchable, "ResultSetMetaData.isSearchable", col, out);
}
StatusCode jRsmdIsReadOnly(AgentStatement* s, jobject md, int32_t col, uint8_t* out)
{
    return BoolCall(s, md, &m_isReadOnly, "ResultSetMetaData.isReadOnly", col, out);
}
StatusCode jRsmdIsWritable(AgentStatement* s, jobject md, int32_t col, uint8_t* out)
{
    return BoolCall(s, md, &m_isWritable, "ResultSetMetaData.isWritable", col, out);
}
StatusCode jRsmdIsSigned(AgentStatement* s, jobject md, int32_t col, uint8_t* out)
{
    return BoolCall(s, md, &m_isSigned, "ResultSetMetaData.isSigned", col, out);
}

// *out is heap text from jStringToC, or strdup("") for a null Java string; an exception left
// pending by the conversion is cleared, and the status stays ST_OK.
static StatusCode TextCall(AgentStatement* s, jobject md, JMethodRef* m, const char* trace, int32_t col, char** out)
{
    *out = nullptr;
    jobject v = nullptr;
    StatusCode st = ObjectCall(s, md, m, trace, col, &v);
    if (st != ST_OK) return st;
    JLocal value(s->env, v);
    *out = v ? jStringToC(s->env, (jstring)v, s->wide) : strdup("");
    if (s->env->ExceptionCheck()) s->env->ExceptionClear();
    return ST_OK;
}

// Each of these hands back heap text in *out that the caller releases with free, and *out is null
// when the Java call failed.
StatusCode jRsmdGetColumnLabel(AgentStatement* s, jobject md, int32_t col, char** out)
{
    return TextCall(s, md, &m_getColumnLabel, "ResultSetMetaData.getColumnLabel", col, out);
}

StatusCode jRsmdGetColumnName(AgentStatement* s, jobject md, int32_t col, char** out)
{
    return TextCall(s, md, &m_getColumnName, "ResultSetMetaData.getColumnName", col, out);
}

StatusCode jRsmdGetColumnTypeName(AgentStatement* s, jobject md, int32_t col, char** out)
{
    return TextCall(s, md, &m_getColumnTypeName, "ResultSetMetaData.getColumnTypeName", col, out);
}

StatusCode jRsmdGetColumnClassName(AgentStatement* s, jobject md, int32_t col, char** out)
{
    return TextCall(s, md, &m_getColumnClassName, "ResultSetMetaData.getColumnClassName", col, out);
}

StatusCode jRsmdGetTableName(AgentStatement* s, jobject md, int32_t col, char** out)
{
    return TextCall(s, md, &m_getTableName, "ResultSetMetaData.getTableName", col, out);
}

StatusCode jRsmdGetSchemaName(AgentStatement* s, jobject md, int32_t col, char** out)
{
    return TextCall(s, md, &m_getSchemaName, "ResultSetMetaData.getSchemaName", col, out);
}

StatusCode jRsmdGetCatalogName(AgentStatement* s, jobject md, int32_t col, char** out)
{
    return TextCall(s, md, &m_getCatalogName, "ResultSetMetaData.getCatalogName", col, out);
}
