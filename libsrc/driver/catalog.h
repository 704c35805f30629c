// Catalog helpers of the driver core: the table-type list of SQLTables and
// the type-information texts that column attributes answer.
#pragma once
#include "driver/dispatcher.h"

// 1-based place of item in a comma-separated list (each entry compared
// after its leading blanks, for the item's full length followed by a comma
// or the end); 0 when absent or when either is NULL.
int FindListItem(const char* list, const char* item);
// The table types as single-quoted items without blanks and quotes, joined by
// commas; NULL for NULL, "" for "", "%" for a list starting with '%'.
// malloc'ed.
char* QuoteTableTypes(const char* list);

// The text of column 1 (TYPE_NAME), 4 (LITERAL_PREFIX) or 5 (LITERAL_SUFFIX)
// of the first type-information row of the SQL type ("" when there is none),
// from the connection's cache, which the first call fills. 08003 on the
// connection when it is not open.
SQLRETURN GetTypeInfoColumn(ConnRec* conn, int column, int32_t sqlType, char* buf, SQLSMALLINT bufLen,
                            SQLSMALLINT* outLen);
// Frees the connection's cache (at disconnect).
void TypeInfoMemoFree(ConnRec* conn);
