/*
 * Answers the connection's ODBC information requests from one table of rows, each covering a range
 * of information types and naming where its answer comes from: a fixed number or text, a library
 * string entry, the loaded module's file name, or one or more `DatabaseMetaData` calls made
 * through JNI. `agentGetInfoProperty` finds the row, checks that the caller asked for the right
 * kind (text or 32-bit number), and lets a connection option or a read-only data source answer
 * first through the row's gate. It then answers the sources that need no Java, and only after that
 * attaches the thread and runs the metadata calls through `MetaCall`. `agentAnswerInt` and
 * `agentAnswerText` write every result. The connection's cached read-only state and its `env`
 * field are shared with other code.
 */
#include "drv_jdbc/agent_info.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/jni_call.h"
#include "kvt_strings.h"
#include "platform/pf_sys.h"
#include "util/sqlstate.h"
#include "util/str_util.h"

// Scalar function names, upper-case, with the ODBC bit each sets and its group (1 numeric, 2
// string, 3 system, 4 time/date); the group numbers match the last argument of the `Bits` rows
// below. `USER` and `USERNAME` both set the same bit, so either spelling in a driver's list yields
// it.
const ScalarFunction ScalarFunctionTable[65] = {
    {SQL_FN_NUM_ABS, 1, "ABS"},
    {SQL_FN_NUM_ACOS, 1, "ACOS"},
    {SQL_FN_NUM_ASIN, 1, "ASIN"},
    {SQL_FN_NUM_ATAN, 1, "ATAN"},
    {SQL_FN_NUM_ATAN2, 1, "ATAN2"},
    {SQL_FN_NUM_CEILING, 1, "CEILING"},
    {SQL_FN_NUM_COS, 1, "COS"},
    {SQL_FN_NUM_COT, 1, "COT"},
    {SQL_FN_NUM_DEGREES, 1, "DEGREES"},
    {SQL_FN_NUM_EXP, 1, "EXP"},
    {SQL_FN_NUM_FLOOR, 1, "FLOOR"},
    {SQL_FN_NUM_LOG, 1, "LOG"},
    {SQL_FN_NUM_LOG10, 1, "LOG10"},
    {SQL_FN_NUM_MOD, 1, "MOD"},
    {SQL_FN_NUM_PI, 1, "PI"},
    {SQL_FN_NUM_POWER, 1, "POWER"},
    {SQL_FN_NUM_RADIANS, 1, "RADIANS"},
    {SQL_FN_NUM_RAND, 1, "RAND"},
    {SQL_FN_NUM_ROUND, 1, "ROUND"},
    {SQL_FN_NUM_SIGN, 1, "SIGN"},
    {SQL_FN_NUM_SIN, 1, "SIN"},
    {SQL_FN_NUM_SQRT, 1, "SQRT"},
    {SQL_FN_NUM_TAN, 1, "TAN"},
    {SQL_FN_NUM_TRUNCATE, 1, "TRUNCATE"},
    {SQL_FN_STR_ASCII, 2, "ASCII"},
    {SQL_FN_STR_CHAR, 2, "CHAR"},
    {SQL_FN_STR_CONCAT, 2, "CONCAT"},
    {SQL_FN_STR_DIFFERENCE, 2, "DIFFERENCE"},
    {SQL_FN_STR_INSERT, 2, "INSERT"},
    {SQL_FN_STR_LCASE, 2, "LCASE"},
    {SQL_FN_STR_LEFT, 2, "LEFT"},
    {SQL_FN_STR_LENGTH, 2, "LENGTH"},
    {SQL_FN_STR_LOCATE, 2, "LOCATE"},
    {SQL_FN_STR_LOCATE_2, 2, "LOCATE_2"},
    {SQL_FN_STR_LTRIM, 2, "LTRIM"},
    {SQL_FN_STR_REPEAT, 2, "REPEAT"},
    {SQL_FN_STR_REPLACE, 2, "REPLACE"},
    {SQL_FN_STR_RIGHT, 2, "RIGHT"},
    {SQL_FN_STR_RTRIM, 2, "RTRIM"},
    {SQL_FN_STR_SOUNDEX, 2, "SOUNDEX"},
    {SQL_FN_STR_SPACE, 2, "SPACE"},
    {SQL_FN_STR_SUBSTRING, 2, "SUBSTRING"},
    {SQL_FN_STR_UCASE, 2, "UCASE"},
    {SQL_FN_SYS_DBNAME, 3, "DBNAME"},
    {SQL_FN_SYS_USERNAME, 3, "USERNAME"},
    {SQL_FN_SYS_USERNAME, 3, "USER"},
    {SQL_FN_SYS_USERNAME, 3, "USERNAME"},
    {SQL_FN_SYS_IFNULL, 3, "IFNULL"},
    {SQL_FN_TD_CURDATE, 4, "CURDATE"},
    {SQL_FN_TD_CURTIME, 4, "CURTIME"},
    {SQL_FN_TD_DAYNAME, 4, "DAYNAME"},
    {SQL_FN_TD_DAYOFMONTH, 4, "DAYOFMONTH"},
    {SQL_FN_TD_DAYOFWEEK, 4, "DAYOFWEEK"},
    {SQL_FN_TD_DAYOFYEAR, 4, "DAYOFYEAR"},
    {SQL_FN_TD_HOUR, 4, "HOUR"},
    {SQL_FN_TD_MINUTE, 4, "MINUTE"},
    {SQL_FN_TD_MONTH, 4, "MONTH"},
    {SQL_FN_TD_MONTHNAME, 4, "MONTHNAME"},
    {SQL_FN_TD_NOW, 4, "NOW"},
    {SQL_FN_TD_QUARTER, 4, "QUARTER"},
    {SQL_FN_TD_SECOND, 4, "SECOND"},
    {SQL_FN_TD_TIMESTAMPADD, 4, "TIMESTAMPADD"},
    {SQL_FN_TD_TIMESTAMPDIFF, 4, "TIMESTAMPDIFF"},
    {SQL_FN_TD_WEEK, 4, "WEEK"},
    {SQL_FN_TD_YEAR, 4, "YEAR"},
};

// Turns a comma-separated function list into ODBC bits. Each name is upper-cased and trimmed of
// spaces and tabs, then matched exactly against the table entries of `group` only. For example, `"
// abs, Floor ,foo"` with group 1 gives ABS|FLOOR, and `foo` adds nothing. The same list with group
// 2 gives 0. `LOCATE` never sets the `LOCATE_2` bit. A null list answers 0.
uint32_t functionBits(const char* list, int32_t group)
{
    if (!list) return 0;
    uint32_t bits = 0;
    std::string name;
    // The loop also visits the terminating NUL, so the last name is handled like one ended by a
    // comma before the break.
    for (const char* p = list;; ++p) {
        if (*p && *p != ',') {
            name += (char)toupper((unsigned char)*p);
            continue;
        }
        // Empty or blank items, as in `"A,,B"` or a trailing comma, leave `b` at npos and are
        // skipped. `e` is valid whenever `b` is.
        size_t b = name.find_first_not_of(" \t"), e = name.find_last_not_of(" \t");
        if (b != std::string::npos) {
            std::string word = name.substr(b, e - b + 1);
            for (const auto& f : ScalarFunctionTable)
                if (f.group == group && word == f.name) bits |= f.bit;
        }
        name.clear();
        if (!*p) break;
    }
    return bits;
}

namespace {

// Where an answer comes from.
enum class Src : uint8_t {
    Int,        // value
    Text,       // method holds the text
    StringId,   // the library's string-table entry number value
    LibraryFile, // the file name the library was loaded under; string entry value when unknown
    MetaInt,    // int DatabaseMetaData method
    MetaText,   // String DatabaseMetaData method (NULL answers empty)
    MetaYesNo,  // boolean method as "Y"/"N"; value 1 turns it round
    MetaFirst,  // the value of the first term whose boolean method is true, else value
    MetaSum,    // the sum of the values of the terms whose boolean method is true
    MetaLevels, // the sum of the term values (isolation levels) the int-taking method accepts
    FuncBits,   // functionBits of the String method's list, group value
};

// Connection options that, when set, answer instead of the source.
enum class Gate : uint8_t {
    None,
    Mase,             // multiple active statements are emulated: gateValue
    NoSearchEscape,   // NSSSE: gateText
    DbmsName,         // SQLDBMSNAME: its text
    NoQuotedIdent,    // J_NSQI: gateText
    CursorsDisabled,  // DYN_CURS_SENSITIVITY=DISABLED: gateValue
    ReadOnlySource,   // the data source is read-only: value without the bits of gateValue
};

// One test in a row's term list. A null `method` ends the list for the `MetaFirst` and `MetaSum`
// sources. With `arg` left at -1, the method is called without arguments (`()Z`); otherwise it is
// called with `arg` as its int (`(I)Z`).
struct BoolTerm {
    const char* method;
    int32_t value;
    int32_t arg = -1;  // 0 or above: the method takes this int
};

// One row covers the information types first to last.
struct InfoAnswer {
    uint16_t first;
    uint16_t last;
    // Must equal the kind the request asks for; otherwise the request gets SC_IM001_NOT_SUPPORTED.
    bool text;         // a text answer, else a 32-bit number
    Src src;
    // Meaning depends on `src`: the answer for Int, the fallback for MetaFirst, the turn-round
    // flag for MetaYesNo, the group for FuncBits, and the string entry for StringId and
    // LibraryFile.
    int32_t value;
    // For `Src::Text` this holds the answer text itself rather than a method name.
    const char* method;
    BoolTerm terms[5];
    Gate gate;
    // The whole answer for the Mase and CursorsDisabled gates; for ReadOnlySource, the bits
    // cleared from `value`.
    int32_t gateValue;
    const char* gateText;
};

// Builders for rows that cover one type with no terms and no gate; `Zero` alone spans a range,
// answering number 0 for each type in it.
constexpr InfoAnswer Int(uint16_t t, int32_t v) { return {t, t, false, Src::Int, v, nullptr, {}, Gate::None, 0, nullptr}; }
constexpr InfoAnswer Zero(uint16_t first, uint16_t last)
{
    return {first, last, false, Src::Int, 0, nullptr, {}, Gate::None, 0, nullptr};
}
constexpr InfoAnswer Text(uint16_t t, const char* s) { return {t, t, true, Src::Text, 0, s, {}, Gate::None, 0, nullptr}; }
constexpr InfoAnswer MInt(uint16_t t, const char* m) { return {t, t, false, Src::MetaInt, 0, m, {}, Gate::None, 0, nullptr}; }
constexpr InfoAnswer MText(uint16_t t, const char* m) { return {t, t, true, Src::MetaText, 0, m, {}, Gate::None, 0, nullptr}; }
constexpr InfoAnswer YesNo(uint16_t t, const char* m, int32_t inverted = 0)
{
    return {t, t, true, Src::MetaYesNo, inverted, m, {}, Gate::None, 0, nullptr};
}
constexpr InfoAnswer Bits(uint16_t t, const char* m, int32_t group)
{
    return {t, t, false, Src::FuncBits, group, m, {}, Gate::None, 0, nullptr};
}
// Returns a copy of a built row with the gate fields set, so any source can be given a gate.
constexpr InfoAnswer Gated(InfoAnswer a, Gate g, int32_t v, const char* s)
{
    a.gate = g;
    a.gateValue = v;
    a.gateText = s;
    return a;
}

// What a cursor cannot do on a read-only data source: change, add or lock rows.
constexpr int32_t kCursorChanges = SQL_CA1_LOCK_EXCLUSIVE | SQL_CA1_LOCK_UNLOCK | SQL_CA1_POS_UPDATE |
                                   SQL_CA1_POS_DELETE | SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE |
                                   SQL_CA1_SELECT_FOR_UPDATE | SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK |
                                   SQL_CA1_BULK_DELETE_BY_BOOKMARK;
constexpr int32_t kPosChanges = SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD;
// On a read-only data source the row answers `value & ~changes`. For example, SQL_POS_OPERATIONS
// with POSITION|REFRESH|UPDATE|DELETE|ADD less `kPosChanges` answers POSITION|REFRESH.
constexpr InfoAnswer ReadOnlyLess(InfoAnswer a, int32_t changes)
{
    return Gated(a, Gate::ReadOnlySource, changes, nullptr);
}

// Searched linearly by `FindAnswer`, which takes the first row whose range holds the type, so an
// earlier row wins if ranges overlap. The `Zero` rows give numeric answers of 0 to types with
// nothing else to say, and a text request for such a type is refused by the kind check.
constexpr InfoAnswer kInfoAnswers[] = {
    MInt(SQL_MAX_DRIVER_CONNECTIONS, "getMaxConnections"),
    Gated(MInt(SQL_MAX_CONCURRENT_ACTIVITIES, "getMaxStatements"), Gate::Mase, 0, nullptr),
    Text(SQL_DATA_SOURCE_NAME, " "),
    Zero(3, 5),
    {SQL_DRIVER_NAME, SQL_DRIVER_NAME, true, Src::LibraryFile, IDS_LIBRARY_FILE, nullptr, {}, Gate::None, 0, nullptr},
    {SQL_DRIVER_VER, SQL_DRIVER_VER, true, Src::StringId, IDS_FILE_VERSION, nullptr, {}, Gate::None, 0, nullptr},
    Int(SQL_FETCH_DIRECTION, 191),
    Int(SQL_ODBC_API_CONFORMANCE, 1),
    Text(SQL_ODBC_VER, "03.50.0000"),
    Text(SQL_ROW_UPDATES, "N"),
    Int(SQL_ODBC_SAG_CLI_CONFORMANCE, 1),
    Text(SQL_SERVER_NAME, "JDBC Server"),
    Gated(MText(SQL_SEARCH_PATTERN_ESCAPE, "getSearchStringEscape"), Gate::NoSearchEscape, 0, ""),
    {SQL_ODBC_SQL_CONFORMANCE, SQL_ODBC_SQL_CONFORMANCE, false, Src::MetaFirst, 0, nullptr,
     {{"supportsExtendedSQLGrammar", 2}, {"supportsCoreSQLGrammar", 1}}, Gate::None, 0, nullptr},
    Text(SQL_DATABASE_NAME, ""),
    Gated(MText(SQL_DBMS_NAME, "getDatabaseProductName"), Gate::DbmsName, 0, nullptr),
    MText(SQL_DBMS_VER, "getDatabaseProductVersion"),
    YesNo(SQL_ACCESSIBLE_TABLES, "allTablesAreSelectable"),
    YesNo(SQL_ACCESSIBLE_PROCEDURES, "allProceduresAreCallable"),
    YesNo(SQL_PROCEDURES, "supportsStoredProcedures"),
    {SQL_CONCAT_NULL_BEHAVIOR, SQL_CONCAT_NULL_BEHAVIOR, false, Src::MetaFirst, SQL_CB_NON_NULL, nullptr,
     {{"nullPlusNonNullIsNull", SQL_CB_NULL}}, Gate::None, 0, nullptr},
    // Results held over commit (ResultSet.HOLD_CURSORS_OVER_COMMIT, 1) where
    // the JDBC driver can: those it would close are kept by reading them on
    // at the commit (agentStreamKeepOverCommit).
    {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_COMMIT_BEHAVIOR, false, Src::MetaFirst, SQL_CB_DELETE, nullptr,
     {{"supportsOpenCursorsAcrossCommit", SQL_CB_PRESERVE},
      {"supportsResultSetHoldability", SQL_CB_PRESERVE, 1},
      {"supportsOpenStatementsAcrossCommit", SQL_CB_CLOSE}},
     Gate::None, 0, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR, false, Src::MetaFirst, SQL_CB_DELETE, nullptr,
     {{"supportsOpenCursorsAcrossRollback", SQL_CB_PRESERVE},
      {"supportsOpenStatementsAcrossRollback", SQL_CB_CLOSE}},
     Gate::None, 0, nullptr},
    YesNo(SQL_DATA_SOURCE_READ_ONLY, "isReadOnly"),
    MInt(SQL_DEFAULT_TXN_ISOLATION, "getDefaultTransactionIsolation"),
    YesNo(SQL_EXPRESSIONS_IN_ORDERBY, "supportsExpressionsInOrderBy"),
    {SQL_IDENTIFIER_CASE, SQL_IDENTIFIER_CASE, false, Src::MetaFirst, 0, nullptr,
     {{"storesUpperCaseIdentifiers", SQL_IC_UPPER},
      {"storesLowerCaseIdentifiers", SQL_IC_LOWER},
      {"storesMixedCaseIdentifiers", SQL_IC_MIXED},
      {"supportsMixedCaseIdentifiers", SQL_IC_SENSITIVE}},
     Gate::None, 0, nullptr},
    Gated(MText(SQL_IDENTIFIER_QUOTE_CHAR, "getIdentifierQuoteString"), Gate::NoQuotedIdent, 0, " "),
    MInt(SQL_MAX_COLUMN_NAME_LEN, "getMaxColumnNameLength"),
    MInt(SQL_MAX_CURSOR_NAME_LEN, "getMaxCursorNameLength"),
    MInt(SQL_MAX_SCHEMA_NAME_LEN, "getMaxSchemaNameLength"),
    MInt(SQL_MAX_PROCEDURE_NAME_LEN, "getMaxProcedureNameLength"),
    MInt(SQL_MAX_CATALOG_NAME_LEN, "getMaxCatalogNameLength"),
    MInt(SQL_MAX_TABLE_NAME_LEN, "getMaxTableNameLength"),
    YesNo(SQL_MULT_RESULT_SETS, "supportsMultipleResultSets"),
    YesNo(SQL_MULTIPLE_ACTIVE_TXN, "supportsMultipleTransactions"),
    YesNo(SQL_OUTER_JOINS, "supportsOuterJoins"),
    MText(SQL_SCHEMA_TERM, "getSchemaTerm"),
    MText(SQL_PROCEDURE_TERM, "getProcedureTerm"),
    MText(SQL_CATALOG_NAME_SEPARATOR, "getCatalogSeparator"),
    MText(SQL_CATALOG_TERM, "getCatalogTerm"),
    // The cursor library serves forward-only, keyset-driven, mixed, dynamic and
    // static cursors; keyset-driven ones lock or compare values, and row
    // versions are asked for as value comparison.
    Gated(Int(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK | SQL_SCCO_OPT_VALUES), Gate::CursorsDisabled,
          SQL_SCCO_READ_ONLY, nullptr),
    Gated(Int(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN | SQL_SO_DYNAMIC | SQL_SO_MIXED |
                                      SQL_SO_STATIC),
          Gate::CursorsDisabled,
          SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, nullptr),
    Text(SQL_TABLE_TERM, "Table"),
    {SQL_TXN_CAPABLE, SQL_TXN_CAPABLE, false, Src::MetaFirst, SQL_TC_NONE, nullptr,
     {{"dataDefinitionIgnoredInTransactions", SQL_TC_DDL_IGNORE},
      {"dataDefinitionCausesTransactionCommit", SQL_TC_DDL_COMMIT},
      {"supportsDataDefinitionAndDataManipulationTransactions", SQL_TC_ALL},
      {"supportsDataManipulationTransactionsOnly", SQL_TC_DML}},
     Gate::None, 0, nullptr},
    MText(SQL_USER_NAME, "getUserName"),
    {SQL_CONVERT_FUNCTIONS, SQL_CONVERT_FUNCTIONS, false, Src::MetaFirst, 0, nullptr,
     {{"supportsConvert", SQL_FN_CVT_CONVERT}}, Gate::None, 0, nullptr},
    Bits(SQL_NUMERIC_FUNCTIONS, "getNumericFunctions", 1),
    Bits(SQL_STRING_FUNCTIONS, "getStringFunctions", 2),
    Bits(SQL_SYSTEM_FUNCTIONS, "getSystemFunctions", 3),
    Bits(SQL_TIMEDATE_FUNCTIONS, "getTimeDateFunctions", 4),
    // The driver core answers the conversion types from the type capabilities.
    Zero(SQL_CONVERT_BIGINT, SQL_CONVERT_LONGVARBINARY),
    {SQL_TXN_ISOLATION_OPTION, SQL_TXN_ISOLATION_OPTION, false, Src::MetaLevels, 0,
     "supportsTransactionIsolationLevel",
     {{nullptr, SQL_TXN_SERIALIZABLE}, {nullptr, SQL_TXN_REPEATABLE_READ}, {nullptr, SQL_TXN_READ_COMMITTED},
      {nullptr, SQL_TXN_READ_UNCOMMITTED}},
     Gate::None, 0, nullptr},
    YesNo(SQL_INTEGRITY, "supportsIntegrityEnhancementFacility"),
    {SQL_CORRELATION_NAME, SQL_CORRELATION_NAME, false, Src::MetaFirst, SQL_CN_NONE, nullptr,
     {{"supportsTableCorrelationNames", SQL_CN_ANY}}, Gate::None, 0, nullptr},
    {SQL_NON_NULLABLE_COLUMNS, SQL_NON_NULLABLE_COLUMNS, false, Src::MetaFirst, SQL_NNC_NULL, nullptr,
     {{"supportsNonNullableColumns", SQL_NNC_NON_NULL}}, Gate::None, 0, nullptr},
    Zero(SQL_DRIVER_HLIB, SQL_DRIVER_HLIB),
    Text(SQL_DRIVER_ODBC_VER, "03.50"),
    Int(SQL_LOCK_TYPES, 1),
    ReadOnlyLess(Int(SQL_POS_OPERATIONS, SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE |
                                             SQL_POS_ADD),
                 kPosChanges),
    {SQL_POSITIONED_STATEMENTS, SQL_POSITIONED_STATEMENTS, false, Src::MetaSum, 0, nullptr,
     {{"supportsPositionedDelete", SQL_PS_POSITIONED_DELETE},
      {"supportsPositionedUpdate", SQL_PS_POSITIONED_UPDATE},
      {"supportsSelectForUpdate", SQL_PS_SELECT_FOR_UPDATE}},
     Gate::None, 0, nullptr},
    Int(SQL_GETDATA_EXTENSIONS, 7),
    Int(SQL_BOOKMARK_PERSISTENCE, 74),
    Zero(SQL_STATIC_SENSITIVITY, SQL_STATIC_SENSITIVITY),
    {SQL_FILE_USAGE, SQL_FILE_USAGE, false, Src::MetaFirst, SQL_FILE_NOT_SUPPORTED, nullptr,
     {{"usesLocalFiles", SQL_FILE_CATALOG}, {"usesLocalFilePerTable", SQL_FILE_TABLE}}, Gate::None, 0, nullptr},
    {SQL_NULL_COLLATION, SQL_NULL_COLLATION, false, Src::MetaFirst, SQL_NC_HIGH, nullptr,
     {{"nullsAreSortedAtEnd", SQL_NC_END}, {"nullsAreSortedAtStart", SQL_NC_START}, {"nullsAreSortedLow", SQL_NC_LOW}},
     Gate::None, 0, nullptr},
    {SQL_ALTER_TABLE, SQL_ALTER_TABLE, false, Src::MetaSum, 0, nullptr,
     {{"supportsAlterTableWithDropColumn", SQL_AT_DROP_COLUMN},
      {"supportsAlterTableWithAddColumn", SQL_AT_ADD_COLUMN | SQL_AT_ADD_COLUMN_SINGLE | SQL_AT_ADD_COLUMN_DEFAULT}},
     Gate::None, 0, nullptr},
    YesNo(SQL_COLUMN_ALIAS, "supportsColumnAliasing"),
    {SQL_GROUP_BY, SQL_GROUP_BY, false, Src::MetaFirst, SQL_GB_NOT_SUPPORTED, nullptr,
     {{"supportsGroupByUnrelated", SQL_GB_NO_RELATION},
      {"supportsGroupByBeyondSelect", SQL_GB_GROUP_BY_CONTAINS_SELECT},
      {"supportsGroupBy", SQL_GB_GROUP_BY_EQUALS_SELECT}},
     Gate::None, 0, nullptr},
    MText(SQL_KEYWORDS, "getSQLKeywords"),
    YesNo(SQL_ORDER_BY_COLUMNS_IN_SELECT, "supportsOrderByUnrelated", 1),
    {SQL_SCHEMA_USAGE, SQL_SCHEMA_USAGE, false, Src::MetaSum, 0, nullptr,
     {{"supportsSchemasInDataManipulation", SQL_SU_DML_STATEMENTS},
      {"supportsSchemasInProcedureCalls", SQL_SU_PROCEDURE_INVOCATION},
      {"supportsSchemasInTableDefinitions", SQL_SU_TABLE_DEFINITION},
      {"supportsSchemasInIndexDefinitions", SQL_SU_INDEX_DEFINITION},
      {"supportsSchemasInPrivilegeDefinitions", SQL_SU_PRIVILEGE_DEFINITION}},
     Gate::None, 0, nullptr},
    {SQL_CATALOG_USAGE, SQL_CATALOG_USAGE, false, Src::MetaSum, 0, nullptr,
     {{"supportsCatalogsInDataManipulation", SQL_CU_DML_STATEMENTS},
      {"supportsCatalogsInProcedureCalls", SQL_CU_PROCEDURE_INVOCATION},
      {"supportsCatalogsInTableDefinitions", SQL_CU_TABLE_DEFINITION},
      {"supportsCatalogsInIndexDefinitions", SQL_CU_INDEX_DEFINITION},
      {"supportsCatalogsInPrivilegeDefinitions", SQL_CU_PRIVILEGE_DEFINITION}},
     Gate::None, 0, nullptr},
    {SQL_QUOTED_IDENTIFIER_CASE, SQL_QUOTED_IDENTIFIER_CASE, false, Src::MetaFirst, SQL_IC_SENSITIVE, nullptr,
     {{"storesMixedCaseQuotedIdentifiers", SQL_IC_MIXED},
      {"storesLowerCaseQuotedIdentifiers", SQL_IC_LOWER},
      {"storesUpperCaseQuotedIdentifiers", SQL_IC_UPPER}},
     Gate::None, 0, nullptr},
    MText(SQL_SPECIAL_CHARACTERS, "getExtraNameCharacters"),
    {SQL_SUBQUERIES, SQL_SUBQUERIES, false, Src::MetaSum, 0, nullptr,
     {{"supportsCorrelatedSubqueries", SQL_SQ_CORRELATED_SUBQUERIES},
      {"supportsSubqueriesInQuantifieds", SQL_SQ_QUANTIFIED},
      {"supportsSubqueriesInIns", SQL_SQ_IN},
      {"supportsSubqueriesInExists", SQL_SQ_EXISTS},
      {"supportsSubqueriesInComparisons", SQL_SQ_COMPARISON}},
     Gate::None, 0, nullptr},
    {SQL_UNION, SQL_UNION, false, Src::MetaSum, 0, nullptr,
     {{"supportsUnionAll", SQL_U_UNION_ALL}, {"supportsUnion", SQL_U_UNION}}, Gate::None, 0, nullptr},
    MInt(SQL_MAX_COLUMNS_IN_GROUP_BY, "getMaxColumnsInGroupBy"),
    MInt(SQL_MAX_COLUMNS_IN_INDEX, "getMaxColumnsInIndex"),
    MInt(SQL_MAX_COLUMNS_IN_ORDER_BY, "getMaxColumnsInOrderBy"),
    MInt(SQL_MAX_COLUMNS_IN_SELECT, "getMaxColumnsInSelect"),
    MInt(SQL_MAX_COLUMNS_IN_TABLE, "getMaxColumnsInTable"),
    MInt(SQL_MAX_INDEX_SIZE, "getMaxIndexLength"),
    YesNo(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "doesMaxRowSizeIncludeBlobs"),
    MInt(SQL_MAX_ROW_SIZE, "getMaxRowSize"),
    MInt(SQL_MAX_STATEMENT_LEN, "getMaxStatementLength"),
    MInt(SQL_MAX_TABLES_IN_SELECT, "getMaxTablesInSelect"),
    MInt(SQL_MAX_USER_NAME_LEN, "getMaxUserNameLength"),
    MInt(SQL_MAX_CHAR_LITERAL_LEN, "getMaxCharLiteralLength"),
    Zero(SQL_TIMEDATE_ADD_INTERVALS, SQL_TIMEDATE_DIFF_INTERVALS),
    Text(SQL_NEED_LONG_DATA_LEN, "Y"),
    MInt(SQL_MAX_BINARY_LITERAL_LEN, "getMaxBinaryLiteralLength"),
    YesNo(SQL_LIKE_ESCAPE_CLAUSE, "supportsLikeEscapeClause"),
    {SQL_CATALOG_LOCATION, SQL_CATALOG_LOCATION, false, Src::MetaFirst, SQL_CL_END, nullptr,
     {{"isCatalogAtStart", SQL_CL_START}}, Gate::None, 0, nullptr},
    {SQL_OJ_CAPABILITIES, SQL_OJ_CAPABILITIES, false, Src::MetaFirst, 0, nullptr,
     {{"supportsFullOuterJoins", 63}, {"supportsLimitedOuterJoins", 51}}, Gate::None, 0, nullptr},
    {65003, 65003, false, Src::MetaFirst, 0, nullptr,
     {{"supportsFullOuterJoins", 63}, {"supportsLimitedOuterJoins", 51}}, Gate::None, 0, nullptr},
    Int(SQL_ACTIVE_ENVIRONMENTS, 1),
    Zero(SQL_ALTER_DOMAIN, SQL_ALTER_DOMAIN),
    {SQL_SQL_CONFORMANCE, SQL_SQL_CONFORMANCE, false, Src::MetaFirst, 0, nullptr,
     {{"supportsANSI92FullSQL", SQL_SC_SQL92_FULL},
      {"supportsANSI92IntermediateSQL", SQL_SC_SQL92_INTERMEDIATE},
      {"supportsANSI92EntryLevelSQL", SQL_SC_SQL92_ENTRY}},
     Gate::None, 0, nullptr},
    Zero(119, 126),
    // The data definition a data source takes, from the SQL-92 level its JDBC
    // driver claims (entry level is what JDBC requires of every driver).
    Zero(SQL_CREATE_ASSERTION, SQL_CREATE_COLLATION),
    {SQL_CREATE_DOMAIN, SQL_CREATE_DOMAIN, false, Src::MetaSum, 0, nullptr,
     {{"supportsANSI92IntermediateSQL", SQL_CDO_CREATE_DOMAIN | SQL_CDO_DEFAULT | SQL_CDO_CONSTRAINT}},
     Gate::None, 0, nullptr},
    {SQL_CREATE_SCHEMA, SQL_CREATE_SCHEMA, false, Src::MetaSum, 0, nullptr,
     {{"supportsANSI92IntermediateSQL", SQL_CS_CREATE_SCHEMA | SQL_CS_AUTHORIZATION},
      {"supportsANSI92FullSQL", SQL_CS_DEFAULT_CHARACTER_SET}},
     Gate::None, 0, nullptr},
    {SQL_CREATE_TABLE, SQL_CREATE_TABLE, false, Src::MetaSum, 0, nullptr,
     {{"supportsANSI92EntryLevelSQL",
       SQL_CT_CREATE_TABLE | SQL_CT_COLUMN_CONSTRAINT | SQL_CT_COLUMN_DEFAULT | SQL_CT_TABLE_CONSTRAINT},
      {"supportsANSI92IntermediateSQL", SQL_CT_CONSTRAINT_NAME_DEFINITION},
      {"supportsANSI92FullSQL", SQL_CT_COMMIT_PRESERVE | SQL_CT_COMMIT_DELETE | SQL_CT_GLOBAL_TEMPORARY |
                                    SQL_CT_LOCAL_TEMPORARY | SQL_CT_CONSTRAINT_INITIALLY_DEFERRED |
                                    SQL_CT_CONSTRAINT_INITIALLY_IMMEDIATE | SQL_CT_CONSTRAINT_DEFERRABLE |
                                    SQL_CT_CONSTRAINT_NON_DEFERRABLE | SQL_CT_COLUMN_COLLATION}},
     Gate::None, 0, nullptr},
    Zero(SQL_CREATE_TRANSLATION, SQL_CREATE_TRANSLATION),
    {SQL_CREATE_VIEW, SQL_CREATE_VIEW, false, Src::MetaSum, 0, nullptr,
     {{"supportsANSI92EntryLevelSQL", SQL_CV_CREATE_VIEW | SQL_CV_CHECK_OPTION},
      {"supportsANSI92IntermediateSQL", SQL_CV_CASCADED | SQL_CV_LOCAL}},
     Gate::None, 0, nullptr},
    Zero(SQL_DRIVER_HDESC, SQL_DROP_COLLATION),
    {SQL_DROP_DOMAIN, SQL_DROP_DOMAIN, false, Src::MetaSum, 0, nullptr,
     {{"supportsANSI92IntermediateSQL", SQL_DD_DROP_DOMAIN | SQL_DD_RESTRICT | SQL_DD_CASCADE}}, Gate::None, 0,
     nullptr},
    {SQL_DROP_SCHEMA, SQL_DROP_SCHEMA, false, Src::MetaSum, 0, nullptr,
     {{"supportsANSI92IntermediateSQL", SQL_DS_DROP_SCHEMA | SQL_DS_RESTRICT | SQL_DS_CASCADE}}, Gate::None, 0,
     nullptr},
    {SQL_DROP_TABLE, SQL_DROP_TABLE, false, Src::MetaSum, 0, nullptr,
     {{"supportsANSI92EntryLevelSQL", SQL_DT_DROP_TABLE | SQL_DT_RESTRICT | SQL_DT_CASCADE}}, Gate::None, 0, nullptr},
    Zero(SQL_DROP_TRANSLATION, SQL_DROP_TRANSLATION),
    {SQL_DROP_VIEW, SQL_DROP_VIEW, false, Src::MetaSum, 0, nullptr,
     {{"supportsANSI92EntryLevelSQL", SQL_DV_DROP_VIEW | SQL_DV_CASCADE | SQL_DV_RESTRICT}}, Gate::None, 0, nullptr},
    ReadOnlyLess(Int(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 7749), kCursorChanges),
    Int(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 24827),
    ReadOnlyLess(Int(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 7745), kCursorChanges),
    Int(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 20611),
    Zero(148, 149),
    // A keyset-driven cursor with a keyset size (mixed) serves no bulk
    // operations, and these bits speak for every keyset-driven cursor.
    ReadOnlyLess(Int(SQL_KEYSET_CURSOR_ATTRIBUTES1, 7759), kCursorChanges),
    Int(SQL_KEYSET_CURSOR_ATTRIBUTES2, 20715),
    Int(SQL_ODBC_INTERFACE_CONFORMANCE, 1),
    Int(SQL_PARAM_ARRAY_ROW_COUNTS, 2),
    Int(SQL_PARAM_ARRAY_SELECTS, 1),
    Zero(155, 162),
    Int(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 9),
    Zero(SQL_SQL92_STRING_FUNCTIONS, 166),
    // Static cursors over one table with key columns change rows as keyset-driven
    // ones do; their copy shows the cursor's own updates.
    ReadOnlyLess(Int(SQL_STATIC_CURSOR_ATTRIBUTES1,
                     SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK | SQL_CA1_LOCK_NO_CHANGE |
                         SQL_CA1_POS_POSITION | SQL_CA1_POS_REFRESH | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE |
                         SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK |
                         SQL_CA1_BULK_FETCH_BY_BOOKMARK),
                 kCursorChanges),
    Int(SQL_STATIC_CURSOR_ATTRIBUTES2, 20619 | SQL_CA2_SENSITIVITY_UPDATES),
    Int(SQL_AGGREGATE_FUNCTIONS, 64),
    Zero(170, 170),
    Int(SQL_INSERT_STATEMENT, 7),
    Text(SQL_XOPEN_CLI_YEAR, ""),
    Zero(SQL_CURSOR_SENSITIVITY, SQL_CURSOR_SENSITIVITY),
    Text(SQL_DESCRIBE_PARAMETER, "Y"),
    Text(SQL_CATALOG_NAME, "Y"),
    Text(SQL_COLLATION_SEQ, ""),
    Int(SQL_MAX_IDENTIFIER_LEN, 30),
    Int(SQL_ASYNC_MODE, 2),
    Zero(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, SQL_MAX_ASYNC_CONCURRENT_STATEMENTS),
};

// Returns the first row covering `type`, or null when no row does, which the caller reports as not
// supported. For example, type 4 falls in the `Zero(3, 5)` row.
const InfoAnswer* FindAnswer(uint16_t type)
{
    for (const auto& a : kInfoAnswers)
        if (type >= a.first && type <= a.last) return &a;
    return nullptr;
}

// The JNI side of one answer: a failing call becomes the posted exception's status.
struct MetaCall {
    AgentConnection* c;
    JNIEnv* env;
    // A call counts as OK only if it reported OK and left no Java exception pending. Otherwise
    // `CheckException` turns any pending exception into a status and records it in `c->errs`. The
    // exception's status wins, then the call's own status, then SC_S1000_GENERAL when neither gave
    // an error.
    StatusCode Check(StatusCode st)
    {
        if (st == ST_OK && !env->ExceptionCheck()) return ST_OK;
        StatusCode ex = CheckException(env, c->wideMode, &c->errs);
        return ex != ST_OK ? ex : (st != ST_OK ? st : (StatusCode)SC_S1000_GENERAL);
    }
    // `*out` is written even on failure; if the call left `v` untouched, it is false.
    StatusCode Bool(const char* method, int32_t arg, bool* out)
    {
        uint8_t v = 0;
        StatusCode st = arg < 0 ? Check(jCallBooleanMethod(env, c->jmeta, nullptr, method, "()Z", &v))
                                : Check(jCallBooleanMethod(env, c->jmeta, nullptr, method, "(I)Z", &v, (jint)arg));
        *out = v != 0;
        return st;
    }
    // A Java null string answers empty text with ST_OK. The local reference is released once it is
    // converted, and the C copy from `jStringToC` is freed after it is copied into `out`.
    StatusCode Text(const char* method, std::string* out)
    {
        jobject s = nullptr;
        StatusCode st = Check(jCallObjectMethod(env, c->jmeta, nullptr, method, "()Ljava/lang/String;", &s));
        if (st != ST_OK) return st;
        out->clear();
        if (!s) return ST_OK;
        char* text = jStringToC(env, (jstring)s, c->wideMode);
        env->DeleteLocalRef(s);
        // A failed conversion reports no-memory, unless a pending exception gives a more specific
        // status through `Check`.
        if (!text) return Check(SC_S1001_NO_MEMORY);
        *out = text;
        free(text);
        return ST_OK;
    }
};

// The product version in the ODBC form "##.##.####" (major, minor and
// release), the product's own version text after it: the major and minor
// number from the JDBC metadata, the release from the first number after
// them in the text.
StatusCode DbmsVersion(MetaCall& call, std::string* text)
{
    // Major and minor come from the metadata. Either call failing returns its status and leaves
    // `text` untouched.
    int32_t major = 0, minor = 0;
    StatusCode st = call.Check(jCallIntMethod(call.env, call.c->jmeta, nullptr, "getDatabaseMajorVersion", "()I", &major));
    if (st == ST_OK)
        st = call.Check(jCallIntMethod(call.env, call.c->jmeta, nullptr, "getDatabaseMinorVersion", "()I", &minor));
    if (st != ST_OK) return st;
    // The release is the third number, and only when the first three numbers in the text are
    // joined by points. For "Version 8.4.2-build", the fields read 8, 4 and 2, so the release is
    // 2. For "v10 build 3", the first number is not followed by a point, so the loop stops and the
    // release stays 0.
    long release = 0;
    const char* p = text->c_str();
    for (int field = 0; *p && field < 3; ++field) {
        while (*p && !isdigit((unsigned char)*p)) ++p;
        if (!*p) break;
        char* end = nullptr;
        const long v = strtol(p, &end, 10);
        if (field == 2) release = v;
        p = end;
        // A number not followed by '.' ends the dotted run, so a later, unrelated number is never
        // taken as the release.
        if (*p != '.') break;
    }
    char form[32];
    // Clamping keeps each part within its width, and the form within `form`'s 32 bytes. A major
    // version of 123 prints as 99, a negative minor as 00, and a release of 12345 as 9999. Major
    // 8, minor 4 and release 2 give "08.04.0002".
    snprintf(form, sizeof form, "%02d.%02d.%04ld", std::clamp(major, 0, 99), std::clamp(minor, 0, 99),
             std::clamp(release, 0L, 9999L));
    // After the form only the product's own version number (its first run of
    // digits and points): the rest of its text (builds, distributions) only
    // overruns the buffers applications size for this answer.
    const size_t from = text->find_first_of("0123456789");
    // The run starts at the first digit and stops before the first character that is neither a
    // digit nor a point. If none stops it, npos minus `from` makes `substr` take the rest.
    // "Version 8.4.2-build" yields "8.4.2", so the answer becomes "08.04.0002 8.4.2".
    const std::string number =
        from == std::string::npos ? std::string() : text->substr(from, text->find_first_not_of("0123456789.", from) - from);
    *text = number.empty() ? std::string(form) : std::string(form) + " " + number;
    return ST_OK;
}

}  // namespace

// Caches whether the data source is read-only in `c->readOnlySource`: 0 unknown, 1 read-only, 2
// not. If the thread cannot attach or there is no metadata object, it answers false without
// caching, so a later call asks again. A failed call or a thrown exception is cached as 2. The
// exception is cleared here rather than recorded as an error of the request.
bool agentReadOnlySource(AgentConnection* c)
{
    if (c->readOnlySource == 0) {
        JNIEnv* env = jAttachThread();
        if (!env || !c->jmeta) return false;
        c->env = env;
        // The frame frees any local references the call makes once this block ends.
        JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
        uint8_t v = 0;
        const bool asked = jCallBooleanMethod(env, c->jmeta, nullptr, "isReadOnly", "()Z", &v) == ST_OK;
        if (env->ExceptionCheck()) env->ExceptionClear();
        c->readOnlySource = asked && v ? 1 : 2;
    }
    return c->readOnlySource == 1;
}

// The low 16 bits of `code` select the information type, and bits 24–27 equal to 1 ask for text.
// Gates answer first, then sources that need no Java; only the rest attach the thread. For
// example, an SQL_DBMS_NAME text request with a non-empty `sqlDbmsName` option returns that text
// without calling Java.
StatusCode agentGetInfoProperty(AgentConnection* c, DRV_PROPCODE code, void* out, int32_t bufLen,
                                uint16_t* outLen)
{
    const InfoAnswer* a = FindAnswer((uint16_t)(code & 0xFFFF));
    bool wantText = ((code >> 24) & 0xF) == 1;
    if (!a || a->text != wantText) return SC_IM001_NOT_SUPPORTED;

    // Each gate answers only when its condition holds; otherwise the request falls through to the
    // row's source.
    switch (a->gate) {
    case Gate::Mase:
        if (c->mase) return agentAnswerInt(out, outLen, a->gateValue);
        break;
    case Gate::CursorsDisabled:
        // The gate answers only when the option's value is 2.
        if (c->opts.dynCursSensitivity == 2) return agentAnswerInt(out, outLen, a->gateValue);
        break;
    case Gate::NoSearchEscape:
        if (c->opts.noSearchEscape) return agentAnswerText(out, bufLen, outLen, a->gateText);
        break;
    case Gate::NoQuotedIdent:
        if (c->opts.noQuotedIdent) return agentAnswerText(out, bufLen, outLen, a->gateText);
        break;
    case Gate::DbmsName:
        if (c->opts.sqlDbmsName && *c->opts.sqlDbmsName) return agentAnswerText(out, bufLen, outLen, c->opts.sqlDbmsName);
        break;
    case Gate::ReadOnlySource:
        // This may call Java through `agentReadOnlySource` before any other metadata call. If that
        // check fails, the source is treated as not read-only and the full `value` is answered
        // below.
        if (agentReadOnlySource(c)) return agentAnswerInt(out, outLen, a->value & ~a->gateValue);
        break;
    case Gate::None: break;
    }
    // Sources answered without Java return here; the `default` case passes the metadata sources on
    // to the JNI section.
    switch (a->src) {
    case Src::Int: return agentAnswerInt(out, outLen, a->value);
    case Src::Text: return agentAnswerText(out, bufLen, outLen, a->method);
    case Src::StringId: return agentAnswerText(out, bufLen, outLen, KvtLoadString(a->value));
    case Src::LibraryFile: {
        std::string path;
        // Looks up the module holding this code by the address of `functionBits`, and falls back
        // to the library string entry. Only the part after the last '/' is answered, so
        // "/usr/lib/libdrv.so" gives "libdrv.so". With no '/', npos + 1 is 0 and the whole text is
        // kept.
        if (!pf_ModulePath((const void*)&functionBits, &path)) path = KvtLoadString(a->value);
        return agentAnswerText(out, bufLen, outLen, path.substr(path.rfind('/') + 1).c_str());
    }
    default: break;
    }

    // The thread is attached on every metadata request, and `c->env` is updated for other code
    // using this connection.
    c->env = jAttachThread();
    if (!c->env) return SC_S1000_GENERAL;
    JNIEnv* env = c->env;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    MetaCall call{c, env};
    // A frame that could not reserve its capacity reports no-memory, or a pending exception's
    // status.
    if (!frame.ok()) return call.Check(SC_S1001_NO_MEMORY);
    StatusCode st = ST_OK;
    switch (a->src) {
    case Src::MetaInt: {
        int32_t v = 0;
        st = call.Check(jCallIntMethod(env, c->jmeta, nullptr, a->method, "()I", &v));
        return st != ST_OK ? st : agentAnswerInt(out, outLen, v);
    }
    case Src::MetaText: {
        std::string text;
        st = call.Text(a->method, &text);
        // The version text is rewritten only after a successful read, and a failure there replaces
        // the whole answer.
        if (st == ST_OK && (code & 0xFFFF) == SQL_DBMS_VER) st = DbmsVersion(call, &text);
        return st != ST_OK ? st : agentAnswerText(out, bufLen, outLen, text.c_str());
    }
    case Src::MetaYesNo: {
        bool v = false;
        if ((st = call.Bool(a->method, -1, &v)) != ST_OK) return st;
        // `value` 1 turns the answer round. SQL_ORDER_BY_COLUMNS_IN_SELECT answers "N" when
        // `supportsOrderByUnrelated` is true.
        return agentAnswerText(out, bufLen, outLen, (v != (a->value != 0)) ? "Y" : "N");
    }
    case Src::MetaFirst: {
        // Terms are in priority order, and later methods are not called once one is true. For
        // SQL_CURSOR_COMMIT_BEHAVIOR, if `supportsOpenCursorsAcrossCommit` is false and
        // `supportsResultSetHoldability(1)` is true, the answer is SQL_CB_PRESERVE and
        // `supportsOpenStatementsAcrossCommit` is never asked. If none is true, the row's `value`
        // is the answer.
        for (const auto& t : a->terms) {
            if (!t.method) break;
            bool v = false;
            if ((st = call.Bool(t.method, t.arg, &v)) != ST_OK) return st;
            if (v) return agentAnswerInt(out, outLen, t.value);
        }
        return agentAnswerInt(out, outLen, a->value);
    }
    // Every term is asked, and the values of the true ones are added. For SQL_UNION with both
    // methods true, the answer is SQL_U_UNION_ALL + SQL_U_UNION. Any failing call aborts the whole
    // answer.
    case Src::MetaSum: {
        int32_t sum = 0;
        for (const auto& t : a->terms) {
            if (!t.method) break;
            bool v = false;
            if ((st = call.Bool(t.method, t.arg, &v)) != ST_OK) return st;
            if (v) sum += t.value;
        }
        return agentAnswerInt(out, outLen, sum);
    }
    // The row's one method is called once per term, with the term's value as its int argument. The
    // list ends at a term whose value is 0, since these terms carry no method names. The accepted
    // levels are OR-ed together.
    case Src::MetaLevels: {
        int32_t sum = 0;
        for (const auto& t : a->terms) {
            if (!t.value) break;
            uint8_t v = 0;
            st = call.Check(jCallBooleanMethod(env, c->jmeta, nullptr, a->method, "(I)Z", &v, (jint)t.value));
            if (st != ST_OK) return st;
            if (v) sum |= t.value;
        }
        return agentAnswerInt(out, outLen, sum);
    }
    // The String method's list is reduced to bits of the row's group, held in `value`; a null list
    // answers 0.
    case Src::FuncBits: {
        std::string list;
        if ((st = call.Text(a->method, &list)) != ST_OK) return st;
        return agentAnswerInt(out, outLen, (int32_t)functionBits(list.c_str(), a->value));
    }
    // Reached only by a source not handled above, since the no-Java sources have already returned.
    default: return SC_IM001_NOT_SUPPORTED;
    }
}

// Writes four bytes whenever `out` is non-null, whatever buffer length the caller has, and always
// reports a length of 4.
StatusCode agentAnswerInt(void* out, uint16_t* outLen, int32_t v)
{
    if (out) memcpy(out, &v, sizeof v);
    if (outLen) *outLen = sizeof v;
    return ST_OK;
}

// Null text answers empty. The buffer length is clamped to 0..32767 to fit the 16-bit count that
// `CopyStrOut` takes, so a negative length becomes 0. The length reported is whatever `CopyStrOut`
// gives back, and the status is always ST_OK.
StatusCode agentAnswerText(void* out, int32_t bufLen, uint16_t* outLen, const char* text)
{
    int16_t n = 0;
    CopyStrOut(text ? text : "", (char*)out, (int16_t)std::clamp<int32_t>(bufLen, 0, 32767), &n);
    if (outLen) *outLen = (uint16_t)n;
    return ST_OK;
}
