// The driver's status codes and its diagnostic messages.
//
// A StatusCode is a row number of SqlStateTable: every layer (agent, cursor
// library, XA hooks, handlers) reports a failure as such a row, and the
// diagnostic functions turn the pending row, or the texts the handle collected,
// into an SQLSTATE and a message for SQLError / SQLGetDiagRec.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include "util/ut_status.h"

// Row numbers of SqlStateTable. Each name carries its row's SQLSTATE in the
// ODBC 2 form the table holds. Numbers without a name are unused rows. Some rows only steer control flow between the layers:
// SC_IM901_NO_MORE_RESULTS, SC_IM906_OUTPUT_PARAMS, SC_IM907_NO_DATA_FOUND,
// SC_IM922_AGENT_NEEDS_DATA and the two failover rows.
enum : StatusCode {
    SC_IM001_NOT_SUPPORTED = 1,
    SC_IM002_DSN_NOT_FOUND = 2,
    SC_IM003_DRIVER_NOT_LOADED = 3,
    SC_IM004_ALLOC_ENV_FAILED = 4,
    SC_IM005_ALLOC_CONNECT_FAILED = 5,
    SC_IM006_SET_CONNECT_OPTION_FAILED = 6,
    SC_IM007_NO_DSN = 7,
    SC_IM009_TRANSLATION_DLL = 8,
    SC_42S01_TABLE_EXISTS = 9,
    SC_42S02_TABLE_NOT_FOUND = 10,
    SC_42S11_INDEX_EXISTS = 11,
    SC_42S12_INDEX_NOT_FOUND = 12,
    SC_42S21_COLUMN_EXISTS = 13,
    SC_42S22_COLUMN_NOT_FOUND = 14,
    SC_S1000_GENERAL = 15,
    SC_S1001_NO_MEMORY = 16,
    SC_S1002_INVALID_COLUMN = 17,
    SC_S1003_PROGRAM_TYPE = 18,
    SC_01004_TRUNCATED = 19,
    SC_S1008_CANCELLED = 20,
    SC_S1009_INVALID_ARG = 21,
    SC_S1010_SEQUENCE = 22,
    SC_S1012_TRANSACTION_OP = 23,
    SC_S1015_NO_CURSOR_NAME = 24,
    SC_S1090_INVALID_LENGTH = 25,
    SC_S1091_DESCRIPTOR_TYPE = 26,
    SC_S1092_OPTION_TYPE = 27,
    SC_S1093_INVALID_PARAM_NUMBER = 28,
    SC_S1094_INVALID_SCALE = 29,
    SC_S1095_FUNCTION_TYPE = 30,
    SC_S1096_INFO_TYPE = 31,
    SC_S1098_SCOPE_TYPE = 32,
    SC_S1099_NULLABLE_TYPE = 33,
    SC_S1100_UNIQUENESS_TYPE = 34,
    SC_S1101_ACCURACY_TYPE = 35,
    SC_S1102_TABLE_TYPE = 36,
    SC_S1103_DIRECTION = 37,
    SC_S1106_FETCH_TYPE = 38,
    SC_S1107_ROW_VALUE = 39,
    SC_S1108_CONCURRENCY = 40,
    SC_S1109_CURSOR_POSITION = 41,
    SC_S1110_DRIVER_COMPLETION = 42,
    SC_S1C00_NOT_CAPABLE = 43,
    SC_S1DE0_DATA_AT_EXEC_PENDING = 44,
    SC_S1T00_TIMEOUT = 45,
    SC_01006_PRIVILEGE_NOT_REVOKED = 46,
    SC_01S00_CONNECT_STRING_ATTR = 47,
    SC_07001_WRONG_PARAM_COUNT = 48,
    SC_07006_RESTRICTED_TYPE = 49,
    SC_08001_CANNOT_CONNECT = 50,
    SC_08002_CONNECTION_IN_USE = 51,
    SC_08003_NOT_CONNECTED = 52,
    SC_08004_CONNECTION_REJECTED = 53,
    SC_08S01_LINK_FAILURE = 54,
    SC_21S01_INSERT_LIST_MISMATCH = 55,
    SC_21S02_DERIVED_TABLE_DEGREE = 56,
    SC_22001_RIGHT_TRUNCATION = 57,
    SC_22003_OUT_OF_RANGE = 58,
    SC_22005_ASSIGNMENT = 59,
    SC_22008_DATE_OVERFLOW = 60,
    SC_22012_DIVISION_BY_ZERO = 61,
    SC_22026_LENGTH_MISMATCH = 62,
    SC_23000_INTEGRITY = 63,
    SC_24000_CURSOR_STATE = 64,
    SC_25000_TRANSACTION_STATE = 65,
    SC_28000_AUTHORIZATION = 66,
    SC_34000_CURSOR_NAME = 67,
    SC_37000_SYNTAX = 68,
    SC_3C000_DUPLICATE_CURSOR_NAME = 69,
    SC_40001_SERIALIZATION = 70,
    SC_42000_ACCESS_VIOLATION = 71,
    SC_70100_ABORTED = 72,
    SC_IM901_NO_MORE_RESULTS = 73,
    SC_IM902_DS_WARNING = 74,
    SC_01S02_OPTION_CHANGED = 75,
    SC_IM903_CLIENT_INSTALLATION = 76,
    SC_IM904_INTERFACE_LIBRARY = 77,
    SC_01S05_CANCEL_CLOSED = 79,
    SC_IM906_OUTPUT_PARAMS = 80,
    SC_01S01_ROW_ERROR = 81,
    SC_IM907_NO_DATA_FOUND = 82,
    SC_IM908_KEYSET_SIZE = 83,
    SC_IM909_NO_KEY_COLUMNS = 84,
    SC_IM910_BEFORE_START = 85,
    SC_IM911_BEYOND_END = 86,
    SC_IM912_JOIN_RESULT = 87,
    SC_IM913_GROUP_BY = 88,
    SC_IM914_UNION = 89,
    SC_IM915_NOT_SELECT = 90,
    SC_01S03_NO_ROWS_CHANGED = 91,
    SC_01S04_MANY_ROWS_CHANGED = 92,
    SC_S1011_INVALID_NOW = 93,
    SC_S1111_INVALID_BOOKMARK = 94,
    SC_IM916_READ_ONLY_CONNECTION = 95,
    SC_IM917_PARAM_ARRAY_POSITIONED = 96,
    SC_IM918_DUPLICATE_TABLE = 97,
    SC_IM921_CONNECTION_BUSY = 98,
    SC_IM919_ORDER_BY_EXPRESSION = 99,
    SC_07009_DESCRIPTOR_INDEX = 100,
    SC_IM920_KEYSET_CHANGED = 101,
    SC_IM922_AGENT_NEEDS_DATA = 102,
    SC_IM923_SCALAR_AGGREGATE = 103,
    SC_01S07_FRACTIONAL_TRUNCATION = 104,
    SC_01000_GENERAL_WARNING = 105,
    SC_01001_CURSOR_CONFLICT = 106,
    SC_01002_DISCONNECT_ERROR = 107,
    SC_01003_NULL_ELIMINATED = 108,
    SC_01004_STRING_TRUNCATED = 109,
    SC_01007_PRIVILEGE_NOT_GRANTED = 110,
    SC_01S06_FETCH_BEFORE_FIRST = 111,
    SC_01S08_FILE_DSN_SAVE = 112,
    SC_01S09_INVALID_KEYWORD = 113,
    SC_07002_COUNT_FIELD = 114,
    SC_07005_NOT_CURSOR_SPEC = 115,
    SC_07S01_DEFAULT_PARAM = 116,
    SC_08007_CONNECTION_FAILURE_TX = 117,
    SC_22002_INDICATOR_REQUIRED = 118,
    SC_22007_DATETIME_FORMAT = 119,
    SC_22015_INTERVAL_OVERFLOW = 120,
    SC_22018_CAST_VALUE = 121,
    SC_22019_ESCAPE_CHARACTER = 122,
    SC_22025_ESCAPE_SEQUENCE = 123,
    SC_25S01_TX_STATE = 124,
    SC_25S02_TX_ACTIVE = 125,
    SC_25S03_TX_ROLLED_BACK = 126,
    SC_3D000_CATALOG_NAME = 127,
    SC_3F000_SCHEMA_NAME = 128,
    SC_40003_COMPLETION_UNKNOWN = 129,
    SC_S1013_MEMORY_MANAGEMENT = 130,
    SC_S1014_HANDLE_LIMIT = 131,
    SC_S1016_IRD_MODIFY = 132,
    SC_S1017_AUTO_DESCRIPTOR = 133,
    SC_S1018_CANCEL_DECLINED = 134,
    SC_S1019_PIECES_TYPE = 135,
    SC_S1020_NULL_CONCATENATION = 136,
    SC_S1021_DESCRIPTOR_INCONSISTENT = 137,
    SC_S1024_ATTRIBUTE_VALUE = 138,
    SC_S1097_COLUMN_TYPE = 139,
    SC_S1104_PRECISION_SCALE = 140,
    SC_S1T01_CONNECTION_TIMEOUT = 141,
    SC_IM008_DIALOG_FAILED = 142,
    SC_IM010_DSN_TOO_LONG = 143,
    SC_IM011_DRIVER_NAME_TOO_LONG = 144,
    SC_IM012_DRIVER_KEYWORD = 145,
    SC_IM013_TRACE_FILE = 146,
    SC_IM014_FILE_DSN_NAME = 147,
    SC_IM015_FILE_DSN_CORRUPT = 148,
    SC_IM924_BULK_NOT_SUPPORTED = 149,
    SC_IM925_BOOKMARK_OUTSIDE_ROWSET = 150,
    SC_IM926_KVTRVC_MISSING = 151,
    SC_IM927_BROKER_TOO_OLD = 152,
    SC_IM928_OUTER_JOIN_STATIC = 153,
    SC_S1105_PARAM_TYPE = 155,
    SC_IM929_MORE_RESULTS_CURSOR_TYPE = 160,
    SC_IM930_MORE_RESULTS_CONCURRENCY = 161,
    SC_S1000_DDL_DML_ONLY = 162,
    SC_S1004_SQL_TYPE = 163,
    SC_IM931_HEX_LITERAL = 164,
    SC_42000_NOT_PREPARED = 165,
    SC_IM600_SSL_INIT = 166,
    SC_IM601_SSL_UNSUPPORTED = 167,
    SC_IM932_DTC_ENLIST = 170,
    SC_IM933_THREAD_POOL = 171,
    SC_IM934_PREPARE_CURSOR_TYPE = 172,
    SC_IM500_FAILOVER_DONE = 183,
    SC_IM501_FAILOVER_ABORTED = 184,
};

static_assert(StatusCode{SC_S1000_GENERAL} == StatusCode{ST_GENERAL_ERROR});
static_assert(StatusCode{SC_S1001_NO_MEMORY} == StatusCode{ST_NO_MEMORY});
static_assert(StatusCode{SC_S1014_HANDLE_LIMIT} == StatusCode{ST_HANDLE_LIMIT});

// One row: SQLSTATE (five characters, ODBC 2 form) and message; both empty for
// an unused row.
struct SqlStateRow {
    const char* state;
    const char* text;
};

constexpr StatusCode SQLSTATE_ROWS = 185;          // rows 0 .. 184
constexpr StatusCode SQLSTATE_LAST_LOOKUP = 183;   // reverse lookup stops before 184

namespace sqlstate_detail {
struct Entry {
    StatusCode code;
    const char* state;
    const char* text;
};

inline constexpr Entry kEntries[] = {
    {SC_IM001_NOT_SUPPORTED, "IM001", "Driver does not support this function"},
    {SC_IM002_DSN_NOT_FOUND, "IM002", "Data source not found and no default driver specified"},
    {SC_IM003_DRIVER_NOT_LOADED, "IM003", "Driver specified by data source could not be loaded"},
    {SC_IM004_ALLOC_ENV_FAILED, "IM004", "Driver's SQLAllocEnv failed"},
    {SC_IM005_ALLOC_CONNECT_FAILED, "IM005", "Driver's SQLAllocConnect failed"},
    {SC_IM006_SET_CONNECT_OPTION_FAILED, "IM006", "Driver's SQLSetConnectOption failed"},
    {SC_IM007_NO_DSN, "IM007", "No data source specified"},
    {SC_IM009_TRANSLATION_DLL, "IM009", "Unable to load translation DLL"},
    {SC_42S01_TABLE_EXISTS, "42S01", "Base table or view already exists"},
    {SC_42S02_TABLE_NOT_FOUND, "42S02", "Table or view not found"},
    {SC_42S11_INDEX_EXISTS, "42S11", "Index already exists"},
    {SC_42S12_INDEX_NOT_FOUND, "42S12", "Index not found"},
    {SC_42S21_COLUMN_EXISTS, "42S21", "Column already exists"},
    {SC_42S22_COLUMN_NOT_FOUND, "42S22", "Column not found"},
    {SC_S1000_GENERAL, "S1000", "General error"},
    {SC_S1001_NO_MEMORY, "S1001", "Memory allocation failure"},
    {SC_S1002_INVALID_COLUMN, "S1002", "Invalid column number"},
    {SC_S1003_PROGRAM_TYPE, "S1003", "Program type out of range"},
    {SC_01004_TRUNCATED, "01004", "Data was truncated"},
    {SC_S1008_CANCELLED, "S1008", "Operation cancelled"},
    {SC_S1009_INVALID_ARG, "S1009", "Invalid argument value"},
    {SC_S1010_SEQUENCE, "S1010", "Function sequence error"},
    {SC_S1012_TRANSACTION_OP, "S1012", "Invalid transaction operation code"},
    {SC_S1015_NO_CURSOR_NAME, "S1015", "No cursor name available"},
    {SC_S1090_INVALID_LENGTH, "S1090", "Invalid string or buffer length"},
    {SC_S1091_DESCRIPTOR_TYPE, "S1091", "Descriptor type out of range"},
    {SC_S1092_OPTION_TYPE, "S1092", "Option type out of range"},
    {SC_S1093_INVALID_PARAM_NUMBER, "S1093", "Invalid parameter number"},
    {SC_S1094_INVALID_SCALE, "S1094", "Invalid scale value"},
    {SC_S1095_FUNCTION_TYPE, "S1095", "Function type out of range"},
    {SC_S1096_INFO_TYPE, "S1096", "Information type out of range"},
    {SC_S1098_SCOPE_TYPE, "S1098", "Scope type out of range"},
    {SC_S1099_NULLABLE_TYPE, "S1099", "Nullable type out of range"},
    {SC_S1100_UNIQUENESS_TYPE, "S1100", "Uniqueness option type out of range"},
    {SC_S1101_ACCURACY_TYPE, "S1101", "Accuracy option type out of range"},
    {SC_S1102_TABLE_TYPE, "S1102", "Table type out of range"},
    {SC_S1103_DIRECTION, "S1103", "Direction option out of range"},
    {SC_S1106_FETCH_TYPE, "S1106", "Fetch type out of range"},
    {SC_S1107_ROW_VALUE, "S1107", "Row value out of range"},
    {SC_S1108_CONCURRENCY, "S1108", "Concurrency option out of range"},
    {SC_S1109_CURSOR_POSITION, "S1109", "Invalid cursor position"},
    {SC_S1110_DRIVER_COMPLETION, "S1110", "Invalid driver completion"},
    {SC_S1C00_NOT_CAPABLE, "S1C00", "Driver not capable"},
    {SC_S1DE0_DATA_AT_EXEC_PENDING, "S1DE0", "No data at execution values pending"},
    {SC_S1T00_TIMEOUT, "S1T00", "Timeout expired"},
    {SC_01006_PRIVILEGE_NOT_REVOKED, "01006", "Privilege not revoked"},
    {SC_01S00_CONNECT_STRING_ATTR, "01S00", "Invalid connection string attribute"},
    {SC_07001_WRONG_PARAM_COUNT, "07001", "Wrong number of parameters"},
    {SC_07006_RESTRICTED_TYPE, "07006", "Restricted datatype attribute violation"},
    {SC_08001_CANNOT_CONNECT, "08001", "Unable to connect to data source"},
    {SC_08002_CONNECTION_IN_USE, "08002", "Connection in use"},
    {SC_08003_NOT_CONNECTED, "08003", "Connection not open"},
    {SC_08004_CONNECTION_REJECTED, "08004", "Connection rejected by data source"},
    {SC_08S01_LINK_FAILURE, "08S01", "Communication link failure"},
    {SC_21S01_INSERT_LIST_MISMATCH, "21S01", "Insert value list does not match column list"},
    {SC_21S02_DERIVED_TABLE_DEGREE, "21S02", "Degree of derived table does not match column list"},
    {SC_22001_RIGHT_TRUNCATION, "22001", "String data right truncation"},
    {SC_22003_OUT_OF_RANGE, "22003", "Numeric value out of range"},
    {SC_22005_ASSIGNMENT, "22005", "Error in assignment"},
    {SC_22008_DATE_OVERFLOW, "22008", "Date overflow"},
    {SC_22012_DIVISION_BY_ZERO, "22012", "Division by zero"},
    {SC_22026_LENGTH_MISMATCH, "22026", "String length mismatch"},
    {SC_23000_INTEGRITY, "23000", "Integrity violation"},
    {SC_24000_CURSOR_STATE, "24000", "Invalid cursor state"},
    {SC_25000_TRANSACTION_STATE, "25000", "Invalid transaction state"},
    {SC_28000_AUTHORIZATION, "28000", "Invalid authorization specification"},
    {SC_34000_CURSOR_NAME, "34000", "Invalid cursor name"},
    {SC_37000_SYNTAX, "37000", "Syntax error or access"},
    {SC_3C000_DUPLICATE_CURSOR_NAME, "3C000", "Duplicate cursor name"},
    {SC_40001_SERIALIZATION, "40001", "Serialization failure"},
    {SC_42000_ACCESS_VIOLATION, "42000", "Access violation"},
    {SC_70100_ABORTED, "70100", "Operation aborted"},
    {SC_IM901_NO_MORE_RESULTS, "IM901", "No more results"},
    {SC_IM902_DS_WARNING, "IM902", "Datasource completed operation with warning"},
    {SC_01S02_OPTION_CHANGED, "01S02", "Option Value Changed"},
    {SC_IM903_CLIENT_INSTALLATION, "IM903", "Client Installation Problem Detected. ReInstall."},
    {SC_IM904_INTERFACE_LIBRARY, "IM904", "Specified Dynamic Interface Library Unavailable"},
    {SC_01S05_CANCEL_CLOSED, "01S05", "SQLCancel closed the statement"},
    {SC_IM906_OUTPUT_PARAMS, "IM906", "Agent has output parameter values"},
    {SC_01S01_ROW_ERROR, "01S01", "Error in row"},
    {SC_IM907_NO_DATA_FOUND, "IM907", "No data found"},
    {SC_IM908_KEYSET_SIZE, "IM908", "Invalid keyset size"},
    {SC_IM909_NO_KEY_COLUMNS, "IM909", "No key columns found for table referenced by scrollable cursor."},
    {SC_IM910_BEFORE_START, "IM910", "Attempt to fetch before start of result set."},
    {SC_IM911_BEYOND_END, "IM911", "Attempt to fetch beyond end of result set."},
    {SC_IM912_JOIN_RESULT, "IM912", "Result set was created by a join condition."},
    {SC_IM913_GROUP_BY, "IM913", "SELECT statement contains a GROUP BY clause."},
    {SC_IM914_UNION, "IM914", "SELECT statement contains a UNION clause."},
    {SC_IM915_NOT_SELECT, "IM915", "Result set was not generated by a SELECT statement."},
    {SC_01S03_NO_ROWS_CHANGED, "01S03", "No rows updated or deleted."},
    {SC_01S04_MANY_ROWS_CHANGED, "01S04", "More than one row updated or deleted."},
    {SC_S1011_INVALID_NOW, "S1011", "Operation invalid at this time."},
    {SC_S1111_INVALID_BOOKMARK, "S1111", "Invalid bookmark value."},
    {SC_IM916_READ_ONLY_CONNECTION, "IM916", "Only SELECT statements are allowed during a read-only connection."},
    {SC_IM917_PARAM_ARRAY_POSITIONED, "IM917", "Parameter arrays are not supported with positioned requests."},
    {SC_IM918_DUPLICATE_TABLE, "IM918", "Duplicate table name. Require owner qualifier to resolve."},
    {SC_IM921_CONNECTION_BUSY, "IM921", "Connection is busy with results for another hstmt."},
    {SC_IM919_ORDER_BY_EXPRESSION, "IM919", "Ordering on an expression is not supported."},
    {SC_07009_DESCRIPTOR_INDEX, "07009", "Invalid descriptor index"},
    {SC_IM920_KEYSET_CHANGED, "IM920", "Too many updates by other users occurred whilst fetching keyset."},
    {SC_IM922_AGENT_NEEDS_DATA, "IM922", "Agent needs DATA_AT_EXEC data."},
    {SC_IM923_SCALAR_AGGREGATE, "IM923", "SELECT statement contains a scalar aggregate."},
    {SC_01S07_FRACTIONAL_TRUNCATION, "01S07", "Fractional truncation"},
    {SC_01000_GENERAL_WARNING, "01000", "General warning"},
    {SC_01001_CURSOR_CONFLICT, "01001", "Cursor operation conflict"},
    {SC_01002_DISCONNECT_ERROR, "01002", "Disconnect error"},
    {SC_01003_NULL_ELIMINATED, "01003", "NULL value eliminated in set function"},
    {SC_01004_STRING_TRUNCATED, "01004", "String data, right truncated"},
    {SC_01007_PRIVILEGE_NOT_GRANTED, "01007", "Privilege not granted"},
    {SC_01S06_FETCH_BEFORE_FIRST, "01S06", "Attempt to fetch before the resultset returned the first rowset"},
    {SC_01S08_FILE_DSN_SAVE, "01S08", "Error saving File DSN"},
    {SC_01S09_INVALID_KEYWORD, "01S09", "Invalid keyword"},
    {SC_07002_COUNT_FIELD, "07002", "COUNT field incorrect"},
    {SC_07005_NOT_CURSOR_SPEC, "07005", "Prepared statement not a cursor-specification"},
    {SC_07S01_DEFAULT_PARAM, "07S01", "Invalid use of default parameter"},
    {SC_08007_CONNECTION_FAILURE_TX, "08007", "Connection failure during transaction"},
    {SC_22002_INDICATOR_REQUIRED, "22002", "Indicator variable required but not supplied"},
    {SC_22007_DATETIME_FORMAT, "22007", "Invalid datetime format"},
    {SC_22015_INTERVAL_OVERFLOW, "22015", "Interval field overflow"},
    {SC_22018_CAST_VALUE, "22018", "Invalid character value for cast specification"},
    {SC_22019_ESCAPE_CHARACTER, "22019", "Invalid escape character"},
    {SC_22025_ESCAPE_SEQUENCE, "22025", "Invalid escape sequence"},
    {SC_25S01_TX_STATE, "25S01", "Transaction state"},
    {SC_25S02_TX_ACTIVE, "25S02", "Transaction is still active"},
    {SC_25S03_TX_ROLLED_BACK, "25S03", "Transaction is rolled back"},
    {SC_3D000_CATALOG_NAME, "3D000", "Invalid catalog name"},
    {SC_3F000_SCHEMA_NAME, "3F000", "Invalid schema name"},
    {SC_40003_COMPLETION_UNKNOWN, "40003", "Statement completion unknown"},
    {SC_S1013_MEMORY_MANAGEMENT, "S1013", "Memory management error"},
    {SC_S1014_HANDLE_LIMIT, "S1014", "Limit on the number of handles exceeded"},
    {SC_S1016_IRD_MODIFY, "S1016", "Cannot modify an implementation row descriptor"},
    {SC_S1017_AUTO_DESCRIPTOR, "S1017", "Invalid use of an automatically allocated descriptor handle"},
    {SC_S1018_CANCEL_DECLINED, "S1018", "Server declined cancel request"},
    {SC_S1019_PIECES_TYPE, "S1019", "Non-character and non-binary data sent in pieces"},
    {SC_S1020_NULL_CONCATENATION, "S1020", "Attempt to concatenate a NULL value"},
    {SC_S1021_DESCRIPTOR_INCONSISTENT, "S1021", "Inconsistent descriptor information"},
    {SC_S1024_ATTRIBUTE_VALUE, "S1024", "Invalid Attribute value"},
    {SC_S1097_COLUMN_TYPE, "S1097", "Column type out of range"},
    {SC_S1104_PRECISION_SCALE, "S1104", "Invalid precision or scale value"},
    {SC_S1T01_CONNECTION_TIMEOUT, "S1T01", "Connection timeout expired"},
    {SC_IM008_DIALOG_FAILED, "IM008", "Dialog failed"},
    {SC_IM010_DSN_TOO_LONG, "IM010", "Data source name too long"},
    {SC_IM011_DRIVER_NAME_TOO_LONG, "IM011", "Driver name too long"},
    {SC_IM012_DRIVER_KEYWORD, "IM012", "DRIVER keyword syntax error"},
    {SC_IM013_TRACE_FILE, "IM013", "Trace file error"},
    {SC_IM014_FILE_DSN_NAME, "IM014", "Invalid name of File DSN"},
    {SC_IM015_FILE_DSN_CORRUPT, "IM015", "Corrupt file data source"},
    {SC_IM924_BULK_NOT_SUPPORTED, "IM924", "Bulk operations are not supported on this cursor type"},
    {SC_IM925_BOOKMARK_OUTSIDE_ROWSET, "IM925", "Bookmark refers to row outside the current rowset"},
    {SC_IM926_KVTRVC_MISSING, "IM926", "Check that the table KVTRVC exists"},
    {SC_IM927_BROKER_TOO_OLD, "IM927", "Agent needs a newer broker"},
    {SC_IM928_OUTER_JOIN_STATIC, "IM928", "Outer joins on a scrollable cursor require a static cursor"},
    {SC_S1105_PARAM_TYPE, "S1105", "Invalid parameter type"},
    {SC_IM929_MORE_RESULTS_CURSOR_TYPE, "IM929", "SQLMoreResults on a scrollable cursor requires a static or forward-only cursor"},
    {SC_IM930_MORE_RESULTS_CONCURRENCY, "IM930", "SQLMoreResults on a scrollable cursor requires read-only concurrency"},
    {SC_S1000_DDL_DML_ONLY, "S1000", "Only DDL and DML command can be executed"},
    {SC_S1004_SQL_TYPE, "S1004", "SQL data type out of range"},
    {SC_IM931_HEX_LITERAL, "IM931", "Invalid character in hex literal"},
    {SC_42000_NOT_PREPARED, "42000", "Statement(s) could not be prepared"},
    {SC_IM600_SSL_INIT, "IM600", "SSL initialization failure"},
    {SC_IM601_SSL_UNSUPPORTED, "IM601", "The server does not support SSL"},
    {SC_IM932_DTC_ENLIST, "IM932", "Enlistment in DTC transaction failed "},
    {SC_IM933_THREAD_POOL, "IM933", "Thread pool: Worker thread task assignment failure"},
    {SC_IM934_PREPARE_CURSOR_TYPE, "IM934", "SQL statement can only be prepared on a static or forward-only cursor"},
    {SC_IM500_FAILOVER_DONE, "IM500", "Failover completed."},
    {SC_IM501_FAILOVER_ABORTED, "IM501", "Failover aborted."},
};

constexpr std::size_t Len(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Places the listed rows at their numbers; refuses (at compile time) a row out
// of range, out of order, or with a state that is not five characters.
constexpr std::array<SqlStateRow, SQLSTATE_ROWS> Build() {
    std::array<SqlStateRow, SQLSTATE_ROWS> t{};
    for (auto& r : t) r = {"", ""};
    StatusCode prev = 0;
    for (const Entry& e : kEntries) {
        if (e.code <= prev || e.code >= SQLSTATE_ROWS || Len(e.state) != 5 || Len(e.text) == 0)
            throw "bad SqlStateTable entry";
        t[static_cast<std::size_t>(e.code)] = {e.state, e.text};
        prev = e.code;
    }
    return t;
}
}  // namespace sqlstate_detail

inline constexpr std::array<SqlStateRow, SQLSTATE_ROWS> SqlStateTable = sqlstate_detail::Build();

// Message prefixes: texts collected on a handle, and messages of table rows.
inline constexpr char DIAG_TEXT_PREFIX[] = "[Korvanta][ODBC]";
inline constexpr char DIAG_TABLE_PREFIX[] = "[Korvanta][ODBC][Driver]";
// The agent closes each of its texts with this marker and the SQLSTATE.
inline constexpr char DIAG_STATE_MARKER[] = "[SQLSTATE:";

// Longest message SqlStateMessage produces (the undefined-code text with a
// 32-bit number) plus its NUL; the table prefix adds 24 characters.
constexpr std::size_t SQLSTATE_MESSAGE_MAX = 128;

// True for a code that names a used row (1 .. 184).
bool SqlStateIsDefined(StatusCode code);

// The SQLSTATE (ODBC 2 form) of a code: its row's state, "S1000" for any code
// that names no used row, "00000" for 0.
const char* SqlStateText(StatusCode code);

// The message of a code into buf (NUL-terminated when size > 0, cut when too
// small): the row's text, or "Undefined errorcode (%d).\nPlease install a newer
// client." for a code that names no used row; "" for 0. Answers the full length.
std::size_t SqlStateMessage(StatusCode code, char* buf, std::size_t size);

// Reverse lookup: the first row among 1 .. 183 whose SQLSTATE equals the first
// five characters of state; SC_S1000_GENERAL when none does (or state is NULL).
StatusCode SqlStateLookup(const char* state);

// Rewrites the driver's own ODBC 2 SQLSTATE in place into its ODBC 3 form; a
// state without an ODBC 3 counterpart stays as it is. state holds 5 characters
// and a NUL.
void MapSqlState3(char state[6]);

// ---------------------------------------------------------------------------
// Message lists of the handle records.

// The row a message is about is not known (SQL_ROW_NUMBER_UNKNOWN).
inline constexpr int64_t DIAG_ROW_UNKNOWN = -2;

// One message of a handle's list: owned text (malloc'ed), native error code,
// the rowset row it is about (1-based) or DIAG_ROW_UNKNOWN.
struct DiagNode {
    DiagNode* next;
    char* text;
    int32_t native;
    int64_t row;
};

// Appends a copy of text at the tail. Answers false, and appends nothing, when
// text is NULL or memory runs out.
bool DiagListAppend(DiagNode** head, const char* text, int32_t native);

// The same for a message about rowset row `row` (1-based).
bool DiagListAppendRow(DiagNode** head, const char* text, int32_t native, int64_t row);

// The row the n-th node (1-based) is about; DIAG_ROW_UNKNOWN when the list has
// fewer nodes or the node names none.
int64_t DiagListNthRow(const DiagNode* first, int n);

// Unlinks the first node; answers its text (the caller frees it with free())
// and its native code; NULL and native 0 when the list is empty.
char* DiagListPop(DiagNode** head, int32_t* native);

// The text and native code of the n-th node (1-based; n of 1 or less gives the
// first); NULL and native 0 when the list has fewer nodes. The text stays owned
// by the list.
const char* DiagListNth(const DiagNode* first, int32_t* native, int n);

// Number of nodes.
int32_t DiagListCount(const DiagNode* first);

// Frees every node and its text, and empties the list.
void DiagListFree(DiagNode** head);

// ---------------------------------------------------------------------------
// Reading a message.

// What a collected text says: the message part (after leading blanks, before
// the agent's closing SQLSTATE marker) and the SQLSTATE the marker carries.
struct DiagTextParts {
    const char* msg;        // start of the message inside the text
    std::size_t msgLen;     // bytes of the message
    char state[6];          // the marker's SQLSTATE, "" when the text has none
    bool hasState;
};

// Splits a collected text. The marker taken is the last "[SQLSTATE:" (any case):
// the agent appends it after the database's message, so a message that quotes
// the marker keeps its full text and cannot replace the state.
void DiagTextSplit(const char* text, DiagTextParts* out);

// The formatting core of SQLError / SQLGetDiagRec once the record walk has
// chosen what to report: text is the chosen message (NULL when none), else
// pending is the code to report (0: nothing). native is the chosen node's native
// code. odbcVersion 3 (or above) maps the driver's own SQLSTATEs to ODBC 3
// (states the database gave pass unchanged). Outputs may be NULL. bufferLength
// is in bytes; a negative one is refused (SQL_ERROR, nothing written). A message
// that does not fit with its NUL is cut at a character boundary and answers
// SQL_SUCCESS_WITH_INFO; *textLength gets the full length, held at 32767 when
// longer. Answers SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA or SQL_ERROR.
SQLRETURN DiagFormatMessage(const char* text, StatusCode pending, int32_t native, int32_t odbcVersion,
                            SQLCHAR* sqlState, SQLINTEGER* nativeOut, SQLCHAR* message,
                            SQLINTEGER bufferLength, SQLSMALLINT* textLength);
