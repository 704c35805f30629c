// Generated text of positioned changes and row locks.
#include "scrs/scs_postext.h"

#include "scrs/scs_cursor.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// Builds the table reference from the name, prefixed by "owner." when an owner is set, then joins
// the qualifier with catalogSeparator before it or, when catalogAtEnd, after it: owner "o", name
// "t", qualifier "q", separator "." gives "q.o.t". The parts are used as given, not quoted.
std::string TableTextOf(const SCS_POSTARGET& t)
{
    const std::string out = t.owner.empty() ? t.name : t.owner + "." + t.name;
    if (t.qualifier.empty()) return out;
    return t.catalogAtEnd ? out + t.catalogSeparator + t.qualifier : t.qualifier + t.catalogSeparator + out;
}

// Gives one "key = ?" term per key, each key name quoted, joined by the separator; with no keys
// the result is an empty string.
std::string KeyList(const SCS_POSTARGET& t, const char* separator)
{
    std::string out;
    for (size_t i = 0; i < t.keys.size(); ++i) {
        if (i) out += separator;
        out += SCS_QuoteName(t.keys[i], t.quote) + " = ?";
    }
    return out;
}

// The base columns of the listed result columns, in order.
StatusCode Listed(const std::vector<std::string>& base, const int16_t* numbers, uint16_t count,
                  std::vector<std::string>* out)
{
    // A null or empty column list is refused as a general error before any column is looked at.
    if (!numbers || count == 0) return SC_S1000_GENERAL;
    for (uint16_t i = 0; i < count; ++i) {
        const int n = numbers[i];
        // Column numbers are 1-based, so 0 or any number past the end of base is an invalid
        // column.
        if (n < 1 || (size_t)n > base.size()) return SC_S1002_INVALID_COLUMN;
        // An empty base name marks a result column with no known table column, so it cannot be
        // changed.
        if (base[(size_t)n - 1].empty()) return SC_S1009_INVALID_ARG;
        out->push_back(base[(size_t)n - 1]);
    }
    return ST_OK;
}

}  // namespace

// Read-only concurrency is refused first; after that the first matching flag in kShapes order
// decides, so a join that also groups gives IM912.
StatusCode SCS_ChangeRefusal(int32_t concurrency, uint16_t analysisFlags)
{
    static constexpr struct {
        uint16_t flag;
        StatusCode code;
    } kShapes[] = {
        {SCSA_NOT_SELECT, SC_IM915_NOT_SELECT}, {SCSA_JOIN, SC_IM912_JOIN_RESULT}, {SCSA_GROUP_BY, SC_IM913_GROUP_BY},
        {SCSA_UNION, SC_IM914_UNION},           {SCSA_SCALAR_AGGREGATE, SC_IM923_SCALAR_AGGREGATE},
    };
    if (concurrency == SCS_CONCUR_READ_ONLY) return SC_S1009_INVALID_ARG;
    for (const auto& s : kShapes)
        if (analysisFlags & s.flag) return s.code;
    return ST_OK;
}

std::string SCS_QuoteName(const std::string& name, char quote)
{
    // A zero quote character leaves the name bare; otherwise embedded quotes are doubled, so a"b
    // with '"' becomes "a""b".
    if (!quote) return name;
    std::string out(1, quote);
    for (char ch : name) {
        out += ch;
        if (ch == quote) out += quote;
    }
    return out + quote;
}

StatusCode SCS_BaseColumns(const SCS_COLDESC* items, size_t itemCount, const ColDesc* descs, uint16_t descCount,
                           char quote, std::vector<std::string>* out)
{
    // Every entry starts empty, so each early return below leaves all columns without a base name.
    out->assign(descCount, std::string());
    if (!items || itemCount == 0) return SC_S1000_GENERAL;
    // A lone star item maps each result column to its quoted descriptor name.
    if (itemCount == 1 && items[0].kind == SCS_COL_STAR) {
        for (uint16_t i = 0; i < descCount; ++i) (*out)[i] = SCS_QuoteName(descs[i].name, quote);
        return ST_OK;
    }
    // Anything but one result column per item cannot be matched by position.
    for (size_t i = 0; i < itemCount; ++i)
        if (items[i].kind != SCS_COL_COLUMN && items[i].kind != SCS_COL_EXPR) return ST_OK;
    // A count mismatch leaves every entry empty; expression items stay empty below.
    if (itemCount != descCount) return ST_OK;
    for (size_t i = 0; i < itemCount; ++i)
        if (items[i].kind == SCS_COL_COLUMN) (*out)[i] = items[i].column;
    return ST_OK;
}

StatusCode SCS_PosUpdateText(const SCS_POSTARGET& t, const std::vector<std::string>& base, const int16_t* numbers,
                             uint16_t count, std::string* out, bool toThemselves)
{
    std::vector<std::string> cols;
    StatusCode st = Listed(base, numbers, count, &cols);
    if (st != ST_OK) return st;
    *out = "UPDATE " + TableTextOf(t) + " SET ";
    // With toThemselves each column is set to itself, such as "a = a", so only the keys take
    // parameters.
    for (size_t i = 0; i < cols.size(); ++i) *out += (i ? ", " : "") + cols[i] + " = " + (toThemselves ? cols[i] : "?");
    *out += " WHERE " + KeyList(t, " AND ");
    return ST_OK;
}

StatusCode SCS_PosInsertText(const SCS_POSTARGET& t, const std::vector<std::string>& base, const int16_t* numbers,
                             uint16_t count, std::string* out)
{
    std::vector<std::string> cols;
    StatusCode st = Listed(base, numbers, count, &cols);
    if (st != ST_OK) return st;
    std::string names, marks;
    for (size_t i = 0; i < cols.size(); ++i) {
        names += (i ? ", " : "") + cols[i];
        // One marker per column, so two columns give "?, ?".
        marks += i ? ", ?" : "?";
    }
    *out = "INSERT INTO " + TableTextOf(t) + " ( " + names + " ) VALUES ( " + marks + " )";
    return ST_OK;
}

std::string SCS_PosDeleteText(const SCS_POSTARGET& t)
{
    return "DELETE FROM " + TableTextOf(t) + " WHERE " + KeyList(t, " AND ");
}

std::string SCS_TableText(const SCS_POSTARGET& t) { return TableTextOf(t); }

std::string SCS_RowFindText(const SCS_POSTARGET& t)
{
    // Selects the first quoted key, or the literal 1 when there are no keys.
    const std::string first = t.keys.empty() ? std::string("1") : SCS_QuoteName(t.keys[0], t.quote);
    return "SELECT " + first + " FROM " + TableTextOf(t) + " WHERE " + KeyList(t, " AND ");
}

std::string SCS_RowLockText(const SCS_POSTARGET& t)
{
    // Key markers appear twice, once in SET and once in WHERE, so key values are bound twice in
    // that order.
    return "UPDATE " + TableTextOf(t) + " SET " + KeyList(t, ", ") + " WHERE " + KeyList(t, " AND ");
}

void SCS_AppendCompared(std::string* text, const std::vector<std::string>& columns, const std::vector<bool>& isNull)
{
    // Entries past the end of isNull count as not null; null columns use IS NULL and take no
    // parameter.
    for (size_t i = 0; i < columns.size(); ++i)
        *text += " AND " + columns[i] + (i < isNull.size() && isNull[i] ? " IS NULL" : " = ?");
}
