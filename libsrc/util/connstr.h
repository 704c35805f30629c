// Connection options and connection strings: the option table, the parser,
// the value helpers, the completed (output) connection string and the masking
// of secrets in trace lines.
//
// Pure text work, no ODBC handles and no installer: the driver side
// (drv_jdbc/conn_options) reads odbc.ini and fills the connection record.
//
// Grammar of a connection string (ODBC): attributes separated by ';', each
// "keyword=value". A value that begins with '{' is braced: it ends at the first
// '}' that is not doubled, and inside it "}}" stands for one '}'; the braces
// are not part of the value. A value that does not begin with '{' ends at the
// next ';' outside braces (braces inside it are kept and protect a ';').
// Keywords are matched without regard to case and without trimming blanks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rows of connOptionTable.
enum ConnOptIndex : int {
    CO_DSN = 0,
    CO_UID,
    CO_PWD,
    CO_JDBC,
    CO_URL,
    CO_READONLY,
    CO_FBS,
    CO_NLB,
    CO_MAXROWS,
    CO_NOAC,
    CO_NRSSL,
    CO_FDSN,
    CO_INITSQL,
    CO_DYN_CURS_SENSITIVITY,
    CO_DLF,
    CO_J_DCAT,
    CO_J_DSCH,
    CO_J_SSTOFF,
    CO_J_NSQI,
    CO_PNSOSC,
    CO_NSSSE,
    CO_DRIVER,
    CO_FILEDSN,
    CO_LOGJCALLS,
    CO_SQLDBMSNAME,
    CO_MASE,
    CO_IV,
    CO_IA,
    CO_NEGPRECFIX,
    CO_JET,
    CO_COUNT
};

struct ConnOption {
    const char* keyword;   // connection-string keyword, any case
    const char* iniKey;    // odbc.ini key; nullptr: never read from configuration
    int32_t shownInTrace;  // 0: the value never appears in the per-option trace line
    int32_t maxLength;     // first read buffer for a configured value, terminator included
                           // (a longer value is read whole with a larger buffer)
};

inline constexpr ConnOption connOptionTable[CO_COUNT] = {
    {"DSN", nullptr, 1, 0},
    {"UID", "UID", 1, 129},
    {"PWD", "PWD", 0, 129},
    {"JDBC", "JdbcDriver", 1, 256},
    {"URL", "URLString", 1, 513},
    {"READONLY", "ReadOnly", 1, 5},
    {"FBS", "FetchBufferSize", 1, 5},
    {"NLB", "NoLoginBox", 1, 5},
    {"MAXROWS", "MaxRows", 1, 5},
    {"NOAC", "NoAutoCommit", 1, 6},
    {"NRSSL", "NoRowsetSizeLimit", 1, 6},
    {"FDSN", "File DSN", 0, 5},
    {"INITSQL", "InitialSQL", 1, 81},
    {"DYN_CURS_SENSITIVITY", "DynCursSensitivity", 1, 10},
    {"DLF", "DeferLongFetch", 1, 6},
    {"J_DCAT", "JetDropCatalogFromDbMetaCalls", 1, 5},
    {"J_DSCH", "JetDropSchemaFromDbMetaCalls", 1, 5},
    {"J_SSTOFF", "JetSQLStatisticsOff", 1, 5},
    {"J_NSQI", "JetNoSupportOfQuotedIdentifier", 1, 5},
    {"PNSOSC", "patchNullSizeOfSqlChar", 1, 12},
    {"NSSSE", "NoSupportOfSearchStringEscape", 1, 5},
    {"DRIVER", nullptr, 1, 81},
    {"FILEDSN", nullptr, 1, 256},
    {"LOGJCALLS", "LogJavaCalls", 1, 5},
    {"SQLDBMSNAME", "SqlDbmsName", 1, 41},
    {"MASE", "MultipleActiveStmtsEmul", 1, 5},
    {"IV", "IncludeViews", 1, 5},
    {"IA", "IncludeAll", 1, 5},
    {"NEGPRECFIX", "NegPrecFix", 1, 5},
    {"JET", "JET", 1, 6},
};

// The values of one connect: the connection string's and, for options it did
// not give, the configured ones. supplied marks the connection string's.
struct ConnOptValues {
    std::optional<std::string> value[CO_COUNT];
    bool supplied[CO_COUNT] = {};
    ~ConnOptValues();   // wipes the values: the password is one of them
};

// The row whose keyword equals key without regard to case (no trimming); -1 when none.
int connOptFind(std::string_view key);

// Empties every value (its memory wiped) and supplied mark.
void connOptClear(ConnOptValues* v);

// Parses a connection string into v (emptied first); a keyword that matches no
// row, and an attribute without '=', are ignored; a later attribute with the
// same keyword replaces the earlier value. Answers false, with a message in
// *error (may be NULL) and v emptied, for a braced value without its closing
// brace, text other than blanks after a closing brace, or unbalanced braces
// in an unbraced value.
bool parseConnectString(std::string_view text, ConnOptValues* v, std::string* error);

// The value of a row, or the empty text when it has none.
std::string_view connOptText(const ConnOptValues& v, int row);
// True when the row has a non-empty value.
bool connOptHasText(const ConnOptValues& v, int row);

// "TRUE", "YES" or "1" without regard to case: true; anything else and no value: false.
bool connOptBool(const std::optional<std::string>& value);

// Decimal number: blanks, an optional sign and digits, stopping at the first
// other character (as atoi does, independent of the locale); out-of-range
// values are clamped to the 32-bit range; no digits or no value give 0.
int32_t connOptNumber(const std::optional<std::string>& value);

// Dynamic-cursor sensitivity codes, from the value's first letter.
enum ConnSensitivity : int32_t { CS_LOW = 0, CS_HIGH = 1, CS_DISABLED = 2 };
int32_t connOptSensitivity(const std::optional<std::string>& value);
const char* connSensitivityName(int32_t code);

// Rows per fetch block: the FBS number, or 60 when it is 0, negative or absent.
int32_t connOptFetchSize(const std::optional<std::string>& value);
constexpr int32_t CONN_DEFAULT_FETCH_SIZE = 60;

// Driver name shown by the login prompt: the DRIVER value with the text up to
// and including its first '{' removed and the text from the next '}' on cut off.
std::string connPromptDriverName(std::string_view driverValue);

// A value as it is written into a connection string: in braces (each '}'
// doubled) when it holds ';', '{' or '}' or begins or ends with a blank or tab,
// as it is otherwise.
std::string connStrQuote(std::string_view value);

// The settings the completed connection string reports besides the option values.
struct ConnOutSettings {
    std::string_view dsn;       // data source name (DSN form)
    std::string_view user;
    std::string_view password;
    std::string_view dbpath;    // JDBC class
    std::string_view dbopts;    // URL
    int32_t fetchSize;
    // Without a user or password given, both are left out, so that the
    // string connects again the same way.
    bool loginGiven = true;
};

// The completed connection string: the DRIVER form when DRIVER has a value,
// else the DSN form. Every value is quoted with connStrQuote.
std::string connBuildOutString(const ConnOptValues& v, const ConnOutSettings& s);

// Copies text into out (outMax bytes, terminator included), cutting at a
// character boundary of UTF-8 when it does not fit. Answers true when the whole
// text fitted; out NULL or outMax <= 0 writes nothing (and answers true only for
// a NULL out, where nothing was asked for).
bool connStrCopyOut(std::string_view text, char* out, int64_t outMax);

// A copy of any text that may quote a connection string, JDBC URL or property
// list (a trace line, a JDBC driver's error message) fit to leave the driver:
// the value of every PWD keyword, and of every key whose name ends in "pwd",
// "passwd" or "password" (any case, blanks allowed around the '='), is
// replaced by "***" (an empty value stays empty), and so is the password of a
// URL's user-info ("//user:secret@host"). A braced value is masked through its
// closing brace; an unbraced one up to the next ';' or the end, and also up to
// the next '&' when the key stands in a URL query (after '?' or '&').
std::string connMaskSecrets(std::string_view text);

// unixODBC's ini reader takes at most this many characters of a line; a
// longer "key = value" line is cut without notice.
constexpr size_t CONN_INI_LINE_MAX = 999;
// True when a value read through the installer may have been cut at that line
// limit (the line "key = value" reaches it, allowing some blanks around '=').
bool connIniValueMayBeCut(size_t keyLen, size_t valueLen);
