// Row versions in the cursor layer: a highly sensitive dynamic cursor keeps a
// version of every row it fetched (in KVTRVC, through its tracker) and so
// tells the application which rows others changed since it last saw them.
// The fetch engine calls these at prepare, after each rowset it fetched
// again, after the cursor's own changes, and at free.
#pragma once
#include <cstdint>

#include "scrs/scs_cursor.h"

// Whether the cursor keeps row versions: a dynamic cursor on a connection
// set to high sensitivity.
bool scs_p_KeepsRowVersions(const SCS_CURSOR* c);
// At every analysis of the user statement: opens the tracker when the cursor
// has none yet and removes the cursor's rows of an earlier statement. A
// missing table answers IM926 after the data source's own errors.
StatusCode scs_p_RowVersionsAtPrepare(SCS_CURSOR* c);
// After a rowset was fetched again. keys: row i holds the key of the rowset's
// row i. Every row that came back (status 0) is compared with its kept
// version: changed since, it becomes 2 (updated) and its version is brought
// up to date, so it is reported once; seen the first time, it is recorded
// and stays 0. Other rows keep their statuses. Nothing for other cursors.
StatusCode scs_p_RowVersionStatuses(SCS_CURSOR* c, const ColBufSet* keys, Rowset* rs);
// After the cursor itself changed rows: rows (laid out as the rowset) hold
// their values now, keys their keys; rows whose changed[i] is non-zero get
// their new versions, so the next fetch does not report the cursor's own
// change. Nothing for other cursors.
StatusCode scs_p_RowVersionsOwnChange(SCS_CURSOR* c, const ColBufSet* keys, const ColBufSet* rows,
                                      const uint8_t* changed);
// At free: removes the cursor's rows and closes the tracker; IM926 (after
// the data source's errors) on the cursor's statement when the table is
// missing.
StatusCode scs_p_RowVersionsAtFree(SCS_CURSOR* c);
