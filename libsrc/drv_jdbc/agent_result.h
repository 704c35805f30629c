// The JDBC calls of the agent's statements: one small function per method of
// java.sql.Connection (those that make statements), Statement,
// PreparedStatement, ResultSet and ResultSetMetaData that the agent uses.
//
// Every wrapper takes the agent statement record first (its JNI environment,
// text mode and error list; the connection wrappers take the connection
// record), then the Java object to call, a reference the caller holds. It
// traces the call under LOGJCALLS, converts the native arguments, calls the
// method through a method ID resolved once, and on failure posts the Java
// exception on the record's error list (CheckException) and answers its
// StatusCode; 0 otherwise. Java objects handed back are local references of
// the caller's frame. Column and parameter indexes are JDBC's: 1-based.
//
// Text: narrow text crosses in UTF-8 (explicit charset, never the VM's
// default); the UTF-16 getters copy the Java string's own UTF-16 units, so a
// character outside the BMP arrives as its surrogate pair.
#pragma once
#include <jni.h>

#include <cstdint>

#include "drv_jdbc/agent_records.h"

// ---- Connection -------------------------------------------------------------------
// createStatement / prepareStatement / prepareCall on the connection's
// Connection; the new statement's global reference goes into s->jstmt
// (NULL when the call failed). The prepare forms answer 68 (37000) when the
// driver refused the text, 15 when the text could not be converted.
StatusCode jCreateStatement(AgentStatement* s, jobject jconn);
StatusCode jPrepareStatement(AgentStatement* s, jobject jconn, const char* sql);
StatusCode jPrepareCall(AgentStatement* s, jobject jconn, const char* sql);
// Connection.nativeSQL: *out gets a malloc'ed text (empty for a null answer);
// 16 when it cannot be made.
StatusCode jConnNativeSQL(AgentConnection* c, jobject jconn, const char* sql, char** out);

// ---- Statement --------------------------------------------------------------------
// Statement.execute(sql): *hasResultSet; 68 when the execution failed.
StatusCode jStmtExecute(AgentStatement* s, jobject stmt, const char* sql, uint8_t* hasResultSet);
void jStmtClose(AgentStatement* s, jobject stmt);   // failure posted, not answered
StatusCode jStmtGetMoreResults(AgentStatement* s, jobject stmt, uint8_t* out);
// The update count at full width: getLargeUpdateCount, or getUpdateCount for a
// driver that does not implement the long form. -1 when the result is a
// result set or there are no more results.
StatusCode jStmtGetUpdateCount(AgentStatement* s, jobject stmt, int64_t* out);
// A JDBC driver without named cursors (SQLFeatureNotSupportedException)
// answers 0: the ODBC name is kept by the agent alone.
StatusCode jStmtSetCursorName(AgentStatement* s, jobject stmt, const char* name);
void jStmtSetMaxRows(AgentStatement* s, jobject stmt, int32_t rows);   // failure posted, not answered
void jStmtSetFetchSize(AgentStatement* s, jobject stmt, int32_t rows); // a refused hint is dropped
StatusCode jStmtGetResultSet(AgentStatement* s, jobject stmt, jobject* out);

// ---- PreparedStatement --------------------------------------------------------------
// Never fails: a failure is cleared, not posted.
StatusCode jPStmtClearParameters(AgentStatement* s, jobject stmt);
// ResultSetMetaData or NULL; a failure is cleared, not posted, and answers 15.
StatusCode jPStmtGetMetaData(AgentStatement* s, jobject stmt, jobject* out);   // a refusal is posted
StatusCode jPStmtExecute(AgentStatement* s, jobject stmt, uint8_t* hasResultSet);

// ---- ResultSet ----------------------------------------------------------------------
// getCursorName into buf (size bytes, NUL included); *length the copied bytes;
// 19 (01004) when the name was cut (never inside a UTF-8 sequence).
StatusCode jRsGetCursorName(AgentStatement* s, jobject rs, char* buf, int32_t size, int32_t* length);
StatusCode jRsNext(AgentStatement* s, jobject rs, uint8_t* out);
StatusCode jRsWasNull(AgentStatement* s, jobject rs, uint8_t* out);
StatusCode jRsGetMetaData(AgentStatement* s, jobject rs, jobject* out);
void jRsClose(AgentStatement* s, jobject rs);   // failure posted, not answered
StatusCode jRsGetShort(AgentStatement* s, jobject rs, int32_t col, int16_t* out);
// A number of kind VK_BIT, VK_TINYINT, VK_SHORT, VK_LONG, VK_FLOAT or
// VK_DOUBLE into cell through the kind's typed getter. A value the getter
// refuses (agentRefusesValue) is read with getString and converted by
// agentNumberFromText; any other failure is posted and answered.
StatusCode jRsGetNumber(AgentStatement* s, jobject rs, int32_t col, uint32_t kind, uint8_t* cell);
// The text of a number its typed getter refused, into a cell of kind, as a
// character column's text converts into that C type: a failure is posted
// and answered (22005/22018 for text that is no number, 22003 out of the
// kind's range). NULL text leaves a zero cell.
StatusCode agentNumberFromText(AgentStatement* s, uint32_t kind, jstring text, uint8_t* cell);
// Text into buf of size bytes: at most size - 1 bytes, cut between
// characters, and a NUL; *length the bytes copied. A null value: empty, 0.
StatusCode jRsGetString(AgentStatement* s, jobject rs, int32_t col, char* buf, uint32_t* length, int32_t size);
// A time with a zone offset as jRsGetString stores text: printed from the
// java.time.OffsetTime the driver answers, which keeps the offset stored
// where getString may print the value in the VM's zone; a column whose driver
// refuses that reads through getString for the rest of the result.
StatusCode jRsGetZonedTime(AgentStatement* s, jobject rs, int32_t col, char* buf, uint32_t* length, int32_t size);
// Text into a long cell (ColBufLongCell at cell): a new malloc'ed NUL-terminated
// copy and its byte length; a null value leaves the pointer and sets length 0.
StatusCode jRsGetStringLong(AgentStatement* s, jobject rs, int32_t col, uint8_t* cell);
// UTF-16 into buf of size units: at most size - 1 units (never half a
// surrogate pair) and a 0 unit; *length the units copied.
StatusCode jRsGetStringW(AgentStatement* s, jobject rs, int32_t col, char16_t* buf, uint32_t* length, int32_t size);
// UTF-16 into a long cell: a new copy (0-terminated) and its count of units.
StatusCode jRsGetStringLongW(AgentStatement* s, jobject rs, int32_t col, uint8_t* cell);
// Bytes into buf: min(value length, size) copied, the rest zeroed; *length the bytes copied.
StatusCode jRsGetBytes(AgentStatement* s, jobject rs, int32_t col, uint8_t* buf, uint32_t* length, uint32_t size);
StatusCode jRsGetBytesLong(AgentStatement* s, jobject rs, int32_t col, uint8_t* cell);
// A value already read (a String for VK_VARCHAR_PTR and VK_WVARCHAR_PTR, a
// byte[] for VK_VARBINARY_PTR, or NULL) into a long cell as the three above store it.
StatusCode jPutLongValue(AgentStatement* s, uint32_t kind, jobject v, uint8_t* cell);
// A DATE (time false) or TIMESTAMP value of a ResultSet, or of a
// CallableStatement when callable, read as a java.time LocalDate or
// LocalDateTime: the date and time as stored, where getDate and getTimestamp
// pass it through the VM's time zone (which moves a wall time it skips at a
// summer-time change) and the Julian calendar before 1582. True when the
// driver answered: fields (year, month, day, hour, minute, second) and nanos
// set, zeroes for NULL, *st the status of reading them. False, nothing
// posted, when the driver refused (a JDBC 4.0 driver, a zoned timestamp): the
// caller reads the value through getDate or getTimestamp.
bool jLocalDateTime(AgentStatement* s, jobject source, bool callable, int32_t index, bool time, int16_t* fields,
                    int32_t* nanos, StatusCode* st);
// Date and time parts; a null value sets every part to 0. Dates and
// timestamps as jLocalDateTime reads them; a column whose driver refuses that
// reads through getDate or getTimestamp for the rest of the result.
StatusCode jRsGetDate(AgentStatement* s, jobject rs, int32_t col, int16_t* year, int16_t* month, int16_t* day);
// A TIME with its fraction (BlockReader.timeOfDay); 24:00:00 and other
// times beyond a day keep their hours, a time before zero its magnitude with
// *beforeZero set (NULL: such a time is read as its magnitude).
StatusCode jRsGetTime(AgentStatement* s, jobject rs, int32_t col, int16_t* hour, int16_t* minute, int16_t* second,
                      int32_t* fraction, bool* beforeZero = nullptr);
StatusCode jRsGetTimestamp(AgentStatement* s, jobject rs, int32_t col, int16_t* year, int16_t* month, int16_t* day,
                           int16_t* hour, int16_t* minute, int16_t* second, int32_t* fraction);

// ---- ResultSetMetaData ----------------------------------------------------------------
StatusCode jRsmdGetColumnCount(AgentStatement* s, jobject md, int32_t* out);
StatusCode jRsmdGetColumnDisplaySize(AgentStatement* s, jobject md, int32_t col, int32_t* out);
StatusCode jRsmdGetColumnType(AgentStatement* s, jobject md, int32_t col, int32_t* out);
StatusCode jRsmdGetPrecision(AgentStatement* s, jobject md, int32_t col, int32_t* out);
StatusCode jRsmdGetScale(AgentStatement* s, jobject md, int32_t col, int32_t* out);
StatusCode jRsmdIsNullable(AgentStatement* s, jobject md, int32_t col, int32_t* out);
StatusCode jRsmdIsCaseSensitive(AgentStatement* s, jobject md, int32_t col, uint8_t* out);
StatusCode jRsmdIsAutoIncrement(AgentStatement* s, jobject md, int32_t col, uint8_t* out);
StatusCode jRsmdIsSearchable(AgentStatement* s, jobject md, int32_t col, uint8_t* out);
StatusCode jRsmdIsReadOnly(AgentStatement* s, jobject md, int32_t col, uint8_t* out);
StatusCode jRsmdIsWritable(AgentStatement* s, jobject md, int32_t col, uint8_t* out);
StatusCode jRsmdIsSigned(AgentStatement* s, jobject md, int32_t col, uint8_t* out);
// New malloc'ed text (empty for a null answer; NULL when the conversion failed).
StatusCode jRsmdGetColumnLabel(AgentStatement* s, jobject md, int32_t col, char** out);
StatusCode jRsmdGetColumnName(AgentStatement* s, jobject md, int32_t col, char** out);
StatusCode jRsmdGetColumnTypeName(AgentStatement* s, jobject md, int32_t col, char** out);
StatusCode jRsmdGetColumnClassName(AgentStatement* s, jobject md, int32_t col, char** out);
StatusCode jRsmdGetTableName(AgentStatement* s, jobject md, int32_t col, char** out);
StatusCode jRsmdGetSchemaName(AgentStatement* s, jobject md, int32_t col, char** out);
StatusCode jRsmdGetCatalogName(AgentStatement* s, jobject md, int32_t col, char** out);

// Copies at most size - 1 bytes of text and a NUL, never ending inside a
// UTF-8 sequence; answers the bytes copied. size 0 writes nothing.
size_t agentCopyText(char* out, size_t size, const char* text, size_t length);
