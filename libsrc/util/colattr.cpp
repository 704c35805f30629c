/*
 * Builds, copies, compares, searches and frees ColAttrValue entries, which are kept either as a
 * compacted array or in an HTAB keyed by ColAttrKey. ColAttrCompact runs the shared filter twice:
 * first to count the kept entries, then, through ColAttrCompactCopy, to fill an array of exactly
 * that size. Lookups in both forms take the exact (field, column) entry and otherwise fall back to
 * the field's column-0 default. ReadFound checks that match and stores the value by its type. Text
 * values are freed only through ColAttrClear, which every freeing path here reaches.
 */
#include "util/colattr.h"

#include <cstdlib>
#include <cstring>

namespace {

// The compaction filter: calls keep(entry) for each entry that is kept.
// Entries with a negative field are dropped. The list is grouped by field;
// when the field changes the remembered default is forgotten. A column-0 entry
// is kept and becomes the default of its field; a real column's entry is
// dropped when it equals the remembered default.
template <class Keep>
bool for_each_kept(const ColAttrValue* arr, int32_t n, Keep keep)
{
    // This is the last column-0 entry seen for the current field, so a real column is compared
    // only against a default earlier in the list: for field 5 the entries (col 0, int 3), (col 1,
    // int 3), (col 2, int 4) keep columns 0 and 2 and drop column 1.
    const ColAttrValue* def = nullptr;
    bool haveField = false;
    int16_t field = 0;
    for (int32_t i = 0; arr != nullptr && i < n; ++i) {
        const ColAttrValue* e = &arr[i];
        if (e->field < 0)
            continue;
        // Entries of one field must be adjacent: if field 5 reappears after field 6, its earlier
        // default is forgotten and nothing more is dropped against it.
        if (!haveField || e->field != field) {
            haveField = true;
            field = e->field;
            def = nullptr;
        }
        if (e->column == 0) {
            def = e;
        } else if (def != nullptr && ColAttrEqual(def, e)) {
            continue;
        }
        // A false answer from keep stops the walk at once and the filter answers false;
        // ColAttrCompactCopy uses this to stop on a failed text duplicate.
        if (!keep(e))
            return false;
    }
    return true;
}

// Copies the text together with its terminating NUL; answers NULL when malloc fails.
char* dup_text(const char* s)
{
    size_t n = strlen(s) + 1;
    char* p = static_cast<char*>(malloc(n));
    if (p)
        memcpy(p, s, n);
    return p;
}

} // namespace

ColAttrValue* ColAttrCopy(const ColAttrValue* source, ColAttrValue* target, int mode)
{
    if (source == nullptr || target == nullptr)
        return nullptr;
    // The whole record is copied first, so a text value shares the source's pointer unless it is
    // replaced below; in any other mode both records then point at the same text.
    memcpy(static_cast<void*>(target), source, sizeof *target);
    if (mode == COLATTR_DUP_TEXTS && target->type == COLATTR_TEXT && source->value.text != nullptr) {
        target->value.text = dup_text(source->value.text);
        // On failure the other fields are already copied and the target text is NULL, so the
        // target owns nothing.
        if (target->value.text == nullptr)
            return nullptr;
    }
    return target;
}

int ColAttrEqual(const ColAttrValue* a, const ColAttrValue* b)
{
    // A negative type or one above COLATTR_DOUBLE never compares equal, even to an identical
    // record.
    if (a == nullptr || b == nullptr || a->type != b->type || a->type < 0 || a->type > COLATTR_DOUBLE)
        return 0;
    switch (a->type) {
    case COLATTR_TEXT:
        // Equal strings at different addresses compare unequal, so compaction keeps such an entry
        // beside its default.
        return a->value.text == b->value.text;
    case COLATTR_DOUBLE:
        return a->value.d == b->value.d;
    default:
        return a->value.i == b->value.i;
    }
}

int32_t ColAttrCompactCopy(const ColAttrValue* arr, int32_t n, int32_t room, ColAttrValue* target,
                           int dupTexts)
{
    int32_t copied = 0;
    bool ok = for_each_kept(arr, n, [&](const ColAttrValue* e) {
        // Once room entries are copied, or with no target, further kept entries are passed over
        // without stopping the walk, so the answer never exceeds room.
        if (copied >= room || target == nullptr)
            return true;   // keep counting nothing more: the target is full
        if (ColAttrCopy(e, &target[copied], dupTexts) == nullptr)
            return false;
        ++copied;
        return true;
    });
    if (!ok) {
        // Only duplicated texts belong to the target; in sharing mode the copies point at the
        // source's texts and must not be freed.
        if (dupTexts == COLATTR_DUP_TEXTS)
            for (int32_t i = 0; i < copied; ++i)
                ColAttrClear(&target[i]);
        return -1;
    }
    return copied;
}

StatusCode ColAttrCompact(int32_t n, const ColAttrValue* arr, int16_t* outCount, ColAttrValue** outArr,
                          int dupTexts)
{
    if (outCount)
        *outCount = 0;
    if (outArr)
        *outArr = nullptr;
    if (outCount == nullptr || outArr == nullptr)
        return ST_GENERAL_ERROR;

    // The first pass only counts, so the array can be allocated at its exact size before anything
    // is copied.
    int32_t count = 0;
    for_each_kept(arr, n, [&](const ColAttrValue*) {
        ++count;
        return true;
    });
    // With no kept entry the call succeeds with the NULL and 0 already stored and allocates
    // nothing.
    if (count == 0)
        return ST_OK;
    // The count must fit the int16 *outCount.
    if (count > INT16_MAX)
        return ST_GENERAL_ERROR;

    ColAttrValue* out = static_cast<ColAttrValue*>(calloc(static_cast<size_t>(count), sizeof(ColAttrValue)));
    if (out == nullptr)
        return ST_NO_MEMORY;
    // The second pass sees the same entries as the count, so a full copy gives exactly count.
    // Anything less is the -1 of a failed text duplicate, whose duplicates are already freed, so
    // only the array is released.
    int32_t copied = ColAttrCompactCopy(arr, n, count, out, dupTexts);
    if (copied != count) {
        free(out);
        return ST_NO_MEMORY;
    }
    *outCount = static_cast<int16_t>(count);
    *outArr = out;
    return ST_OK;
}

namespace {

// The value of the entry found for (field, column), into the out argument of its type.
int ReadFound(const ColAttrValue* v, int16_t field, uint16_t column, int32_t* outInt, const char** outText,
              double* outDouble)
{
    // An entry matches either its exact column or the field's column-0 default; a NULL entry
    // (nothing found) answers 0.
    if (v == nullptr || (v->column != column && v->column != 0) || v->field != field || v->field < 0)
        return 0;
    switch (v->type) {
    // Both integer types live in value.i and are read the same way.
    case COLATTR_INT:
    case COLATTR_INT2:
        // When the out argument for the found type is NULL, nothing is stored and 0 is answered
        // even though an entry exists.
        if (outInt == nullptr)
            return 0;
        *outInt = v->value.i;
        return 1;
    case COLATTR_TEXT:
        if (outText == nullptr)
            return 0;
        *outText = v->value.text;
        return 1;
    case COLATTR_DOUBLE:
        if (outDouble == nullptr)
            return 0;
        *outDouble = v->value.d;
        return 1;
    default:
        return 0;
    }
}

}  // namespace

int ColAttrLookup(const HTAB* table, int16_t field, uint16_t column, int32_t* outInt, const char** outText,
                  double* outDouble)
{
    if (table == nullptr || field < 0)
        return 0;
    // The exact key comes first: for field 7, column 3 it is 7 << 16 | 3, then 7 << 16 | 0 when
    // that is absent.
    uint32_t key = ColAttrKey(field, column);
    auto* v = reinterpret_cast<const ColAttrValue*>(htab_Find(table, &key));
    // Asking for column 0 itself has no further fallback.
    if (v == nullptr && column != 0) {
        key = ColAttrKey(field, 0);
        v = reinterpret_cast<const ColAttrValue*>(htab_Find(table, &key));
    }
    return ReadFound(v, field, column, outInt, outText, outDouble);
}

int ColAttrFind(const ColAttrValue* arr, int32_t n, int16_t field, uint16_t column, int32_t* outInt,
                const char** outText, double* outDouble)
{
    if (arr == nullptr || field < 0)
        return 0;
    // Unlike the table lookup, this scans the array: an exact column answers at once, while the
    // last column-0 entry of the field is kept as the fallback.
    const ColAttrValue* def = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        if (arr[i].field != field)
            continue;
        if (arr[i].column == column)
            return ReadFound(&arr[i], field, column, outInt, outText, outDouble);
        if (arr[i].column == 0)
            def = &arr[i];
    }
    return ReadFound(def, field, column, outInt, outText, outDouble);
}

void ColAttrClear(ColAttrValue* value)
{
    if (value != nullptr && value->type == COLATTR_TEXT) {
        // Clearing the pointer makes a second clear of the same value free nothing.
        free(const_cast<char*>(value->value.text));
        value->value.text = nullptr;
    }
}

void ColAttrArrayFree(ColAttrValue* arr, int32_t n)
{
    if (arr == nullptr)
        return;
    // Each entry's text is freed before the single array allocation.
    for (int32_t i = 0; i < n; ++i)
        ColAttrClear(&arr[i]);
    free(arr);
}

int ColAttrFree(ColAttrValue* value)
{
    if (value != nullptr) {
        ColAttrClear(value);
        free(value);
    }
    return 0;
}

void ColAttrFreeEntry(intptr_t value, const void* /*key*/, void* /*user*/)
{
    ColAttrFree(reinterpret_cast<ColAttrValue*>(value));
}

HTAB* ColAttrTableCreate()
{
    // The 4-byte key size matches the uint32_t that ColAttrKey builds and every lookup passes.
    return htab_Create(101, static_cast<int32_t>(sizeof(uint32_t)));
}

StatusCode ColAttrTableInsert(HTAB* table, const ColAttrValue* row)
{
    if (table == nullptr || row == nullptr)
        return ST_GENERAL_ERROR;
    // The copy owns its own text, so the caller's row stays the caller's.
    auto* copy = static_cast<ColAttrValue*>(malloc(sizeof(ColAttrValue)));
    if (copy == nullptr)
        return ST_NO_MEMORY;
    if (ColAttrCopy(row, copy, COLATTR_DUP_TEXTS) == nullptr) {
        free(copy);
        return ST_NO_MEMORY;
    }
    uint32_t key = ColAttrKey(row->field, row->column);
    HTNODE* node = htab_FindNode(table, &key);
    // An existing key keeps its node, and the old entry and its text are freed, so one key never
    // holds two entries.
    if (node != nullptr) {
        ColAttrFree(reinterpret_cast<ColAttrValue*>(node->value));
        node->value = reinterpret_cast<intptr_t>(copy);
        return ST_OK;
    }
    // A failed insert frees the copy with its duplicated text and leaves the table as it was.
    if (htab_Insert(table, &key, reinterpret_cast<intptr_t>(copy)) == nullptr) {
        ColAttrFree(copy);
        return ST_NO_MEMORY;
    }
    return ST_OK;
}

void ColAttrTableFree(HTAB** table)
{
    if (table == nullptr || *table == nullptr)
        return;
    // Each stored value is a heap ColAttrValue, freed with its text through ColAttrFreeEntry
    // before the table itself.
    htab_ForEach(*table, ColAttrFreeEntry, nullptr);
    htab_Free(*table);
    *table = nullptr;
}
