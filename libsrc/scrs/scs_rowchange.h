// Changing the rows of a keyed cursor's table: update, delete and lock one
// row found by its key values (the cursor's keyset row), insert one row. Used
// by the positioned operations of SQLSetPos and by bulk operations.
//
// The statements run on an auxiliary statement of the cursor's own on the
// connection below, so an open result of the user's statement is never
// disturbed; the text last prepared is kept and prepared again only when it
// changes. What the data source reports stays on that statement until
// SCS_PullChangeErrs moves it to the user's statement.
//
// Value comparison (concurrency SQL_CONCUR_VALUES): an update or delete also
// names every compared column with the value the cursor fetched for the row
// (a fetched NULL as "IS NULL"; each column once, a key column by the key's
// own condition), and a text whose "=" is blind to case,
// accents or trailing spaces (decided once from fixed values, not from the
// rows) also through an exact form, so the check and the change are one
// statement. A row that no longer matches - another connection
// changed a compared value, or deleted the row - is a conflict. Values the
// data source cannot compare exactly (no "=" for the type, a value that does
// not match itself as read back) are compared by the driver instead: the
// row is read again by its key before the change, and such a value that
// differs from the one fetched is a conflict too (nothing is written). A
// row whose statement finds nothing while its key finds it sends each value
// "=" cannot match as the row holds it, still as fetched, to the driver, and
// is tried again. The compared columns are every column
// of the table that is no large object (read behind the keys,
// SCS_CURSOR::comparedCols) with the select list's columns "=" may not
// compare, or, with the cursor option set so, the select list's. The compared values are those of the cursor's
// last rowset (SCS_KeepCompared); rows outside it are changed by their keys
// alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scrs/scs_cursor.h"
#include "scrs/scs_postext.h"

// Row statuses as ODBC numbers them.
constexpr int16_t SCS_ROW_SUCCESS = 0;
constexpr int16_t SCS_ROW_DELETED = 1;
constexpr int16_t SCS_ROW_UPDATED = 2;
constexpr int16_t SCS_ROW_NOROW = 3;
constexpr int16_t SCS_ROW_ADDED = 4;
constexpr int16_t SCS_ROW_ERROR = 5;

// Operations (the SQLSetPos numbers) and the row lock.
constexpr uint16_t SCS_RC_UPDATE = 2;
constexpr uint16_t SCS_RC_DELETE = 3;
constexpr uint16_t SCS_RC_ADD = 4;
constexpr uint16_t SCS_RC_LOCK = 100;

// The key rows a cursor changes rows by: a keyset-driven cursor's keyset, a
// dynamic or mixed cursor's current window of keys (rows 0-based).
int32_t SCS_KeyRowCount(const SCS_CURSOR* c);
// One status per key row.
int16_t* SCS_KeyStatuses(SCS_CURSOR* c);
// The keys (key columns only) of the listed key rows, one row each in the
// order listed, in a new set. A static cursor's keys come from its copy.
StatusCode SCS_KeysOf(SCS_CURSOR* c, const std::vector<int32_t>& keyRows, ColBufSet** out);

// One row of an operation.
//   keyRow    0-based key row of the row updated, deleted or locked
//             (ignored for an add);
//   valueRow  row of the new-value block holding its new values (update, add);
//   skip      leave the row alone: its status is not written.
// The new-value block and the column numbers a change slot (SetPos, bulk
// operations) is handed: the slot owns them from the call on, and this frees
// them exactly once on every path out of it.
struct SCS_OwnedChange {
    ColBufSet* values;
    int16_t* columns;
    ~SCS_OwnedChange();
};

struct SCS_CHANGEROW {
    int32_t keyRow;
    int32_t valueRow;
    bool skip;
};

// Runs op for each of the n rows and writes one status per row into
// statuses (updated, deleted, added; error for a failure or a conflict; an
// entry of a skipped row is left as it is). The keyset's status of each row
// changed becomes the same. values and columns (count entries, 1-based
// result-column numbers, one per block column) carry the new values of an
// update or add; the caller keeps them. rowsAffected counts the rows changed.
// An update's consecutive rows whose statements are alike run as one JDBC
// batch where the JDBC driver tells each row's count; a batch that does not
// run so leaves nothing done, and its rows (and the cursor's later ones) run
// one at a time.
// The rows an update changed are read again afterwards: their fetched values
// become the ones a later change compares (so a second change of a row not
// fetched since is no conflict), and a cursor that keeps row versions stores
// their new versions (so its own change is not reported as others' at the
// next fetch).
//
// A row the cursor knows deleted gets an error and nothing is sent for it;
// a row of an update or add sets the columns its values do not mark
// COLBUF_IND_COLUMN_IGNORE. After a timeout, a cancel or a lost connection
// no further row is tried.
// Answers: 0 when every row not skipped was changed; the first failure's own
// state when no row was changed and a statement failed; 01001 (106) when,
// under value comparison, some row had changed underneath, or a row was
// known deleted, and no other failure occurred; 01S03 (91) when no row was
// changed (01S01 (81) for an add or a lock); 01S04 (92) when some but not
// all were; a lock the data source refused answers the first refusal. Failures that stop before any
// row is tried: 21 (S1009) for a column that is no base column (an
// expression), 17 for a column number outside the result, 15 without a key,
// 16 memory.
StatusCode SCS_ChangeRows(SCS_CURSOR* c, uint16_t op, const SCS_CHANGEROW* rows, int32_t n, const ColBufSet* values,
                          const int16_t* columns, uint16_t count, int16_t* statuses);

// Keeps a copy of the values of the rows just handed out from key row first
// (0-based) on, as the values an update or delete compares under value
// comparison: the table's columns read behind the keys (compared), or the
// rows themselves. A copy is kept only under that concurrency; NULL rows
// forget the copy.
StatusCode SCS_KeepCompared(SCS_CURSOR* c, const ColBufSet* rows, const ColBufSet* compared, int32_t first);

// A refresh of rowset row r (1-based) alone read the whole rowset again, but
// only that row was shown: the other rows compare the values they compared
// before, which is what the application was shown of them.
void SCS_KeepComparedOf(SCS_CURSOR* c, int32_t r);

// Whether "=" compares values of the SQL type (long values and types
// without an ODBC number are not compared).
bool SCS_ComparableType(int32_t sqlType);
// The cursor's table as generated statements name it (no key columns).
SCS_POSTARGET SCS_TargetOf(const SCS_CURSOR* c);
// A long column of the table compared by its digest: the data source's MD5
// of its value is read behind the keys and compared with "=", so refetches
// and the static copy carry 32 characters instead of the value.
std::string SCS_Digest(const std::string& column);
// A compared column as it stands in the select list and in the comparison:
// its name, or its digest.
std::string SCS_ComparedItem(const SCS_COLDESC& d);
// The table's compared columns read behind the keys: their count, and the
// text that follows the key columns in a select list (", c1, c2"; "" none).
uint32_t SCS_ComparedCount(const SCS_CURSOR* c);
std::string SCS_ComparedBehind(const SCS_CURSOR* c);

// Moves what the change statement reported to the user's statement.
void SCS_PullChangeErrs(SCS_CURSOR* c);

// Frees the change statement and what was prepared for it (a new analysis or
// the cursor's end).
void SCS_FreeChangePlan(SCS_CURSOR* c);
