// Descriptors through unixODBC on H2 and PostgreSQL, narrow and wide:
// explicit application descriptors fetched into and executed from, the field
// matrix of the four kinds, the implementation row descriptor against the
// column attributes, the bookmark column, copies between descriptors, and bad
// input.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <tuple>

#include "dm_fixture.h"

namespace {

// Each wrapper returns the SQLSTATE that KvtDiagState reports for a handle; the tests compare it
// with strings such as "HY016" or "01004", and DState is the descriptor form used after descriptor
// calls.
std::string State(SQLSMALLINT type, SQLHANDLE h) { return KvtDiagState(type, h); }
std::string DState(SQLHDESC d) { return KvtDiagState(SQL_HANDLE_DESC, d); }

// Each test starts from a table of five rows, ids 1 to 5, with id 3 holding a NULL name. The
// helpers read and set descriptor fields of the fixture's statement `stmt` and its connection
// `dbc`.
class Desc : public KvtStmtTest {
protected:
    void SetUp() override
    {
        Open("desc", "kvt_dc_");
        // Open comes first; on a fatal failure or a skip no table is created and the test body is
        // not reached.
        if (HasFatalFailure() || IsSkipped()) return;
        Exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20))");
        // Rowsets of three end on id 3, so the NULL lands in the last slot of the first rowset,
        // which several tests check.
        for (const char* v : {"(1,'one')", "(2,'two')", "(3,NULL)", "(4,'four')", "(5,'five')"})
            Exec("INSERT INTO " + table + " VALUES " + v);
    }
    // Returns the handle a descriptor attribute currently holds, read from `stmt` unless another
    // statement is passed. Once an explicit descriptor is attached, it returns that descriptor
    // rather than the statement's own.
    SQLHDESC Implicit(SQLINTEGER attr, SQLHSTMT s = nullptr)
    {
        SQLHDESC d = nullptr;
        // A descriptor handle is a pointer, so SQL_IS_POINTER is passed as the buffer length.
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s ? s : stmt, attr, &d, SQL_IS_POINTER, nullptr));
        return d;
    }
    // Tells wide libraries apart only by "wide" appearing in the source's name, as set by the
    // instantiation at the end of the file.
    bool Wide() const { return std::string(GetParam().name).find("wide") != std::string::npos; }
    // Allocates an explicit descriptor on the fixture's connection; the caller frees it with
    // SQLFreeHandle.
    SQLHDESC NewDesc()
    {
        SQLHDESC d = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &d)) << State(SQL_HANDLE_DBC, dbc);
        return d;
    }
    // Ordered by id, so the nth row fetched is id n and rowset slots map directly to ids.
    void Select() { ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id, name FROM " + table + " ORDER BY id"))); }
    // Reads into a SQLLEN zeroed first, so a field the driver writes at a narrower width leaves
    // the rest zero. Callers cut the result to the field's width with a cast or `& 0xFFFF`. `want`
    // lets a caller expect a return code other than success.
    SQLLEN GetInt(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLRETURN want = SQL_SUCCESS)
    {
        SQLLEN v = 0;
        EXPECT_EQ(want, SQLGetDescField(d, rec, field, &v, SQL_IS_INTEGER, nullptr)) << field << " " << DState(d);
        return v;
    }
    // The text ends at the first NUL in the 128-byte buffer; the length written to `len` is not
    // returned.
    std::string GetText(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field)
    {
        char buf[128] = {};
        SQLINTEGER len = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(d, rec, field, buf, sizeof buf, &len)) << field << " " << DState(d);
        return buf;
    }
    // Binds id and name of the record layout given through descriptor fields only.
    void BindThroughFields(SQLHDESC ard, SQLINTEGER* id, SQLLEN* idInd, char* name, SQLLEN nameSize, SQLLEN* nameLen,
                           SQLLEN* nameInd)
    {
        // Record 1 is set in one call: C long, 4 bytes, with `idInd` serving as both the
        // octet-length and the indicator pointer.
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(ard, 1, SQL_C_SLONG, 0, sizeof(SQLINTEGER), 0, 0, id, idInd, idInd))
            << DState(ard);
        // Record 2 is built one field at a time so that the name's length and its NULL indicator
        // go to separate pointers; the single-row checks below depend on that split.
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_CHAR, SQL_IS_SMALLINT));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)nameSize, SQL_IS_INTEGER));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH_PTR, nameLen, SQL_IS_POINTER));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, nameInd, SQL_IS_POINTER));
        // The data pointer is set last because ODBC checks a record's consistency when
        // SQL_DESC_DATA_PTR is set, so the type and octet length must already be in place.
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, name, SQL_IS_POINTER)) << DState(ard);
    }
};

TEST_P(Desc, ExplicitRowDescriptorFetchesRowsAndRowsetsAndFreeingItRestoresTheImplicitOne)
{
    // Kept so the test can show that the same implicit handle returns after the explicit
    // descriptor is freed.
    SQLHDESC implicitArd = Implicit(SQL_ATTR_APP_ROW_DESC);
    SQLHDESC ard = NewDesc();
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(ard, Implicit(SQL_ATTR_APP_ROW_DESC));
    // ALLOC_TYPE is a small integer read into a SQLLEN; the mask keeps only its low bits.
    EXPECT_EQ(SQL_DESC_ALLOC_USER, GetInt(ard, 0, SQL_DESC_ALLOC_TYPE) & 0xFFFF);

    // Single rows: the length and the NULL indicator go to their own pointers.
    SQLINTEGER id = 0;
    // 21 bytes hold the 20 characters of VARCHAR(20) plus the NUL.
    char name[21] = {};
    // -77 sentinels make any write visible. After row 3, `nameLen` still holds the 3 of "two",
    // which proves that a NULL sets only the indicator.
    SQLLEN idInd = 0, nameLen = -77, nameInd = -77;
    BindThroughFields(ard, &id, &idInd, name, sizeof name, &nameLen, &nameInd);
    Select();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(1, id);
    EXPECT_STREQ("one", name);
    EXPECT_EQ(3, nameLen);
    EXPECT_EQ(0, nameInd);
    // Two more fetches reach id 3, the row with the NULL name.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(3, id);
    EXPECT_EQ(SQL_NULL_DATA, nameInd);
    EXPECT_EQ(3, nameLen) << "a NULL touches only the indicator";

    // Column-wise rowsets through the descriptor's array fields.
    SQLINTEGER ids[3] = {};
    SQLLEN idInds[3] = {}, nameLens[3] = {}, nameInds[3] = {};
    char names[3][21] = {};
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[3] = {};
    // The cursor is closed before the array size changes and before the columns are rebound for
    // rowsets.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    // Setting the ARD header's array size to 3 is what makes each SQLFetch return a rowset of
    // three rows.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)3, SQL_IS_UINTEGER));
    SQLULEN rowset = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rowset, 0, nullptr));
    EXPECT_EQ(3u, rowset) << "the statement attribute is the descriptor field";
    SQLHDESC ird = Implicit(SQL_ATTR_IMP_ROW_DESC);
    // The rows-processed and row-status pointers live in the IRD header, not the ARD; this test
    // sets them there directly.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &fetched, SQL_IS_POINTER));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, statuses, SQL_IS_POINTER));
    // Bind type is still 0 (column-wise), so each record's array is stepped by its own octet
    // length: 21 bytes for names and the element size for the others.
    BindThroughFields(ard, ids, idInds, names[0], sizeof names[0], nameLens, nameInds);
    Select();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // The first rowset covers ids 1 to 3, with slot 2 being id 3 and its NULL name.
    EXPECT_EQ(3u, fetched);
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(3, ids[2]);
    EXPECT_STREQ("two", names[1]);
    EXPECT_EQ(SQL_NULL_DATA, nameInds[2]);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[0]);
    // The second rowset has only ids 4 and 5: fetched is 2 and the third status is SQL_ROW_NOROW.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ(5, ids[1]);
    EXPECT_EQ(SQL_ROW_NOROW, statuses[2]);

    // Row-wise: one structure per row.
    struct Row {
        SQLINTEGER id;
        SQLLEN idInd;
        char name[21];
        SQLLEN nameLen;
        SQLLEN nameInd;
    } rows[3] = {};
    // A bind type of sizeof(Row) switches to row-wise binding. Row n's fields then sit n ×
    // sizeof(Row) bytes past the rows[0] addresses given below.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_BIND_TYPE, (SQLPOINTER)sizeof(Row), SQL_IS_INTEGER));
    BindThroughFields(ard, &rows[0].id, &rows[0].idInd, rows[0].name, sizeof rows[0].name, &rows[0].nameLen,
                      &rows[0].nameInd);
    Select();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // rows[1] is the second row of the result, id 2.
    EXPECT_EQ(2, rows[1].id);
    EXPECT_STREQ("two", rows[1].name);
    EXPECT_EQ(3, rows[1].nameLen);
    // rows[2] is id 3, whose name is NULL.
    EXPECT_EQ(SQL_NULL_DATA, rows[2].nameInd);

    // Freeing the attached descriptor gives the statement its own back, with
    // its own (empty) bindings: the freed descriptor's buffers stay untouched.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    // Freeing an attached descriptor returns the statement to its implicit ARD, as the next check
    // shows.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, ard));
    EXPECT_EQ(implicitArd, Implicit(SQL_ATTR_APP_ROW_DESC));
    // 0x5A in every byte makes any write into the freed descriptor's buffers visible.
    memset(rows, 0x5A, sizeof rows);
    // The array size drops to 1, and the rows-processed and status pointers set on the IRD at the
    // top are withdrawn, so this fetch writes only through the implicit ARD.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0));
    Select();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // Every byte still 0x5A: the implicit ARD has no bindings, and nothing reaches the old
    // buffers.
    for (const Row& r : rows)
        for (size_t i = 0; i < sizeof r; ++i) ASSERT_EQ(0x5A, ((const unsigned char*)&r)[i]);
}

TEST_P(Desc, AttachingADescriptorReplacesTheBindingsAndDetachingRestoresThem)
{
    SQLINTEGER viaBindCol = 0, viaDesc = 0;
    SQLLEN ind1 = 0, ind2 = 0;
    // Binds on the implicit ARD; the explicit descriptor attached next must take over from it.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &viaBindCol, 0, &ind1));
    SQLHDESC ard = NewDesc();
    // Length 4 and `ind2` serve as both the length and the indicator pointer of the explicit
    // record.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(ard, 1, SQL_C_SLONG, 0, 4, 0, 0, &viaDesc, &ind2, &ind2));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0));
    Select();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(1, viaDesc);
    EXPECT_EQ(0, viaBindCol) << "the implicit descriptor's buffer no longer receives data";
    // SQL_NULL_HDESC detaches: the implicit descriptor's bindings come back.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0));
    // A fresh execution fetches id 1 into the restored SQLBindCol binding.
    Select();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(1, viaBindCol);
    // -1 shows that the detached explicit descriptor's buffer receives nothing on the next fetch.
    viaDesc = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(2, viaBindCol);
    EXPECT_EQ(-1, viaDesc);
    SQLFreeHandle(SQL_HANDLE_DESC, ard);
}

TEST_P(Desc, ExplicitParameterDescriptorExecutes)
{
    SQLHDESC apd = NewDesc();
    // The explicit APD is attached before the prepare; the IPD stays the statement's own.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, apd, 0));
    SQLHDESC ipd = Implicit(SQL_ATTR_IMP_PARAM_DESC);
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    SQLINTEGER id = 10;
    char name[11] = "ten";
    SQLLEN idLen = 0, nameLen = SQL_NTS;
    // Arguments run type, subtype, length, precision, scale: here an INTEGER with precision 10 and
    // no data pointers, since an IPD describes the parameter, not a buffer.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(ipd, 1, SQL_INTEGER, 0, 0, 10, 0, nullptr, nullptr, nullptr)) << DState(ipd);
    // The second parameter is described as VARCHAR of length 10 one field at a time.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ipd, 2, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_VARCHAR, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ipd, 2, SQL_DESC_LENGTH, (SQLPOINTER)10, 0));
    // `idLen` is 0 in both roles: not NULL, and a fixed-length value whose length is ignored.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(apd, 1, SQL_C_SLONG, 0, 4, 0, 0, &id, &idLen, &idLen)) << DState(apd);
    // SQL_NTS as the indicator is not SQL_NULL_DATA, so the value is taken as present and as
    // NUL-terminated.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(apd, 2, SQL_C_CHAR, 0, sizeof name, 0, 0, name, &nameLen, &nameLen));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // A parameter array through the descriptor's array size.
    SQLINTEGER ids[2] = {11, 12};
    SQLLEN idLens[2] = {0, 0};
    char names[2][11] = {"eleven", "twelve"};
    SQLLEN nameLens[2] = {SQL_NTS, SQL_NTS};
    SQLULEN done = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)2, 0));
    // The IPD's rows-processed field receives the number of parameter sets done: 2 here.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ipd, 0, SQL_DESC_ROWS_PROCESSED_PTR, &done, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(apd, 1, SQL_C_SLONG, 0, 4, 0, 0, ids, idLens, idLens));
    // Column-wise parameter arrays are stepped by each record's length, so 11 here matches the
    // stride of `names`.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(apd, 2, SQL_C_CHAR, 0, 11, 0, 0, names, nameLens, nameLens));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(2u, done);
    SQLULEN paramset = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &paramset, 0, nullptr));
    EXPECT_EQ(2u, paramset);
    ASSERT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, apd));
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &paramset, 0, nullptr));
    EXPECT_EQ(1u, paramset) << "the implicit descriptor's size is back";
    // ids 10 to 12 are the only rows at or above 10, since the fixture's rows stop at 5.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT name FROM " + table + " WHERE id >= 10 ORDER BY id")));
    for (const char* want : {"ten", "eleven", "twelve"}) {
        char got[21] = {};
        SQLLEN len = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, got, sizeof got, &len));
        EXPECT_STREQ(want, got);
    }
}

// The field matrix: what each kind lets an application read and write, the
// statement attribute each header field is, and the SQLSTATE of a refusal.
TEST_P(Desc, FieldMatrix)
{
    // The order matches `attrs` below, which maps each kind to its statement attribute.
    enum Kind { ARD, APD, IRD, IPD };
    struct Case {
        const char* proves;
        Kind kind;
        SQLSMALLINT rec;
        SQLSMALLINT field;
        intptr_t value;      // written when setState is not null
        const char* setState;  // "" = success
        const char* getState;  // "" = success and the value read back (or readBack)
        SQLINTEGER stmtAttr;   // the statement attribute that must read the same value; 0 none
    };
    // Static storage keeps these addresses valid for as long as the implicit descriptors may hold
    // them after the loop.
    static SQLUSMALLINT arr[4];
    static SQLULEN n;
    // The pointer fields get these addresses as values and are compared as integers on read back.
    const auto p = (intptr_t)arr;
    const auto q = (intptr_t)&n;
    // The cases run in order against the same implicit descriptors, so a case sees what earlier
    // ones wrote; "ARD count" set to 3, for instance, precedes the record-1 fields. A null
    // getState skips the read back.
    const Case cases[] = {
        {"ARD array size is the rowset size", ARD, 0, SQL_DESC_ARRAY_SIZE, 7, "", "", SQL_ATTR_ROW_ARRAY_SIZE},
        {"ARD status array is the row operation array", ARD, 0, SQL_DESC_ARRAY_STATUS_PTR, p, "", "",
         SQL_ATTR_ROW_OPERATION_PTR},
        {"ARD bind offset", ARD, 0, SQL_DESC_BIND_OFFSET_PTR, q, "", "", SQL_ATTR_ROW_BIND_OFFSET_PTR},
        {"ARD bind type", ARD, 0, SQL_DESC_BIND_TYPE, 24, "", "", SQL_ATTR_ROW_BIND_TYPE},
        {"ARD count", ARD, 0, SQL_DESC_COUNT, 3, "", "", 0},
        {"ARD has no rows-processed pointer", ARD, 0, SQL_DESC_ROWS_PROCESSED_PTR, q, "HY091", "HY091", 0},
        {"ARD record type", ARD, 1, SQL_DESC_CONCISE_TYPE, SQL_C_DOUBLE, "", "", 0},
        {"ARD record octet length", ARD, 1, SQL_DESC_OCTET_LENGTH, 8, "", "", 0},
        {"ARD record precision", ARD, 1, SQL_DESC_PRECISION, 5, "", "", 0},
        {"ARD record scale", ARD, 1, SQL_DESC_SCALE, 2, "", "", 0},
        {"ARD record radix", ARD, 1, SQL_DESC_NUM_PREC_RADIX, 10, "", "", 0},
        {"ARD record indicator pointer", ARD, 1, SQL_DESC_INDICATOR_PTR, q, "", "", 0},
        {"ARD has no names", ARD, 1, SQL_DESC_NAME, 0, "HY091", "HY091", 0},
        {"ARD bookmark record", ARD, 0, SQL_DESC_CONCISE_TYPE, SQL_C_VARBOOKMARK, "", "", 0},
        {"read-only field", ARD, 1, SQL_DESC_NULLABLE, 1, "HY091", "HY091", 0},
        {"negative record", ARD, -1, SQL_DESC_CONCISE_TYPE, SQL_C_LONG, "07009", "07009", 0},
        {"unknown field", ARD, 1, 9999, 1, "HY091", "HY091", 0},
        {"unknown type", ARD, 1, SQL_DESC_CONCISE_TYPE, 12345, "HY092", nullptr, 0},
        {"APD array size is the paramset size", APD, 0, SQL_DESC_ARRAY_SIZE, 1, "", "", SQL_ATTR_PARAMSET_SIZE},
        {"APD status array is the operation array", APD, 0, SQL_DESC_ARRAY_STATUS_PTR, p, "", "",
         SQL_ATTR_PARAM_OPERATION_PTR},
        {"APD bind offset", APD, 0, SQL_DESC_BIND_OFFSET_PTR, q, "", "", SQL_ATTR_PARAM_BIND_OFFSET_PTR},
        {"APD bind type", APD, 0, SQL_DESC_BIND_TYPE, 32, "", "", SQL_ATTR_PARAM_BIND_TYPE},
        {"APD has no record 0", APD, 0, SQL_DESC_CONCISE_TYPE, SQL_C_LONG, "07009", "07009", 0},
        {"APD record data pointer", APD, 2, SQL_DESC_OCTET_LENGTH_PTR, q, "", "", 0},
        {"APD has no parameter type", APD, 1, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_INPUT, "HY091", "HY091", 0},
        {"IRD status array is the row status array", IRD, 0, SQL_DESC_ARRAY_STATUS_PTR, p, "", "",
         SQL_ATTR_ROW_STATUS_PTR},
        {"IRD rows processed is rows fetched", IRD, 0, SQL_DESC_ROWS_PROCESSED_PTR, q, "", "",
         SQL_ATTR_ROWS_FETCHED_PTR},
        {"IRD count cannot be written", IRD, 0, SQL_DESC_COUNT, 1, "HY016", nullptr, 0},
        {"IRD records cannot be written", IRD, 1, SQL_DESC_CONCISE_TYPE, SQL_INTEGER, "HY016", nullptr, 0},
        {"IRD has no array size", IRD, 0, SQL_DESC_ARRAY_SIZE, 2, "HY091", "HY091", 0},
        {"IRD has no data pointer", IRD, 1, SQL_DESC_DATA_PTR, 0, "HY091", "HY091", 0},
        {"IPD status array is the parameter status array", IPD, 0, SQL_DESC_ARRAY_STATUS_PTR, p, "", "",
         SQL_ATTR_PARAM_STATUS_PTR},
        {"IPD rows processed is params processed", IPD, 0, SQL_DESC_ROWS_PROCESSED_PTR, q, "", "",
         SQL_ATTR_PARAMS_PROCESSED_PTR},
        {"IPD parameter type", IPD, 1, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_OUTPUT, "", "", 0},
        {"IPD bad parameter type (the driver manager checks it)", IPD, 1, SQL_DESC_PARAMETER_TYPE, 77, "HY105", nullptr, 0},
        {"IPD type", IPD, 1, SQL_DESC_CONCISE_TYPE, SQL_DECIMAL, "", "", 0},
        {"IPD has no record 0", IPD, 0, SQL_DESC_TYPE, SQL_INTEGER, "07009", "07009", 0},
        {"IPD has no data pointer", IPD, 1, SQL_DESC_DATA_PTR, 0, "HY091", "HY091", 0},
        {"IPD unnamed", IPD, 3, SQL_DESC_UNNAMED, SQL_UNNAMED, "", "", 0},
        {"IPD nullable cannot be written", IPD, 1, SQL_DESC_NULLABLE, 0, "HY091", nullptr, 0},
    };
    const SQLINTEGER attrs[] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                                SQL_ATTR_IMP_PARAM_DESC};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proves);
        // `attrs[c.kind]` picks the descriptor's statement attribute; Implicit returns the handle
        // currently attached for it.
        SQLHDESC d = Implicit(attrs[c.kind]);
        // Buffer length 0 is passed for every field; the test further down shows that integer and
        // pointer fields ignore it.
        SQLRETURN rc = SQLSetDescField(d, c.rec, c.field, (SQLPOINTER)c.value, 0);
        // An empty setState means the set must succeed; otherwise it must fail with exactly that
        // SQLSTATE.
        if (!*c.setState) {
            ASSERT_EQ(SQL_SUCCESS, rc) << DState(d);
        } else {
            ASSERT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(c.setState, DState(d));
        }
        if (!c.getState) continue;
        SQLLEN v = 0;
        rc = SQLGetDescField(d, c.rec, c.field, &v, 0, nullptr);
        if (*c.getState) {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(c.getState, DState(d));
            continue;
        }
        ASSERT_EQ(SQL_SUCCESS, rc) << DState(d);
        // Read back at the width ODBC gives the field.
        const bool small = c.field == SQL_DESC_COUNT || c.field == SQL_DESC_CONCISE_TYPE || c.field == SQL_DESC_SCALE ||
                           c.field == SQL_DESC_PRECISION || c.field == SQL_DESC_PARAMETER_TYPE ||
                           c.field == SQL_DESC_UNNAMED;
        const bool i32 = c.field == SQL_DESC_BIND_TYPE || c.field == SQL_DESC_NUM_PREC_RADIX;
        // The cast drops the bytes beyond the field's ODBC width. For example, "ARD count" reads 3
        // through `(SQLSMALLINT)v`, and a bind type of 24 reads through `(SQLINTEGER)v`.
        const SQLLEN got = small ? (SQLSMALLINT)v : i32 ? (SQLINTEGER)v : v;
        EXPECT_EQ(c.value, got);
        // Header fields that mirror a statement attribute must read the same value there too, e.g.
        // an ARD array size of 7 read as SQL_ATTR_ROW_ARRAY_SIZE 7.
        if (c.stmtAttr) {
            SQLLEN s = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, c.stmtAttr, &s, 0, nullptr));
            EXPECT_EQ(c.value, s);
        }
    }
}

TEST_P(Desc, TypeFieldsFollowEachOther)
{
    // Every case writes record 1 of the same implicit ARD, so each case starts from what the
    // previous one left.
    SQLHDESC ard = Implicit(SQL_ATTR_APP_ROW_DESC);
    struct Case {
        const char* proves;
        SQLSMALLINT field;
        SQLSMALLINT value;
        SQLSMALLINT type, concise, code, precision, scale;
    };
    const Case cases[] = {
        {"numeric gets precision 38 scale 0", SQL_DESC_CONCISE_TYPE, SQL_C_NUMERIC, SQL_NUMERIC, SQL_C_NUMERIC, 0, 38,
         0},
        {"timestamp is a datetime with code 3", SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_TIMESTAMP, SQL_DATETIME,
         SQL_C_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP, 6, 0},
        {"an interval with seconds", SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL,
         SQL_C_INTERVAL_DAY_TO_SECOND, SQL_CODE_DAY_TO_SECOND, 6, 0},
        {"datetime type then code 1 is a date", SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_DATE, SQL_DATETIME,
         SQL_C_TYPE_DATE, SQL_CODE_DATE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proves);
        // A datetime-interval code means something only under a datetime SQL_DESC_TYPE, so the
        // type is set before the code.
        if (c.field == SQL_DESC_DATETIME_INTERVAL_CODE) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_DATETIME, 0));
        }
        // One field is written, then all five related fields are read, to check that the
        // descriptor derived the rest.
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, c.field, (SQLPOINTER)(intptr_t)c.value, 0)) << DState(ard);
        EXPECT_EQ(c.type, (SQLSMALLINT)GetInt(ard, 1, SQL_DESC_TYPE));
        EXPECT_EQ(c.concise, (SQLSMALLINT)GetInt(ard, 1, SQL_DESC_CONCISE_TYPE));
        EXPECT_EQ(c.code, (SQLSMALLINT)GetInt(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE));
        EXPECT_EQ(c.precision, (SQLSMALLINT)GetInt(ard, 1, SQL_DESC_PRECISION));
        EXPECT_EQ(c.scale, (SQLSMALLINT)GetInt(ard, 1, SQL_DESC_SCALE));
    }
    // The last case left a date in record 1; SQLGetDescRec must report it as type SQL_DATETIME
    // with subtype SQL_CODE_DATE.
    SQLSMALLINT type = 0, sub = 0, prec = 0, scale = 0, nullable = 0;
    SQLLEN len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescRec(ard, 1, nullptr, 0, nullptr, &type, &sub, &len, &prec, &scale, &nullable));
    EXPECT_EQ(SQL_DATETIME, type);
    EXPECT_EQ(SQL_CODE_DATE, sub);
    // Record 9 lies past the descriptor's count, so it answers SQL_NO_DATA rather than an error.
    EXPECT_EQ(SQL_NO_DATA, SQLGetDescRec(ard, 9, nullptr, 0, nullptr, &type, &sub, &len, &prec, &scale, &nullable));
}

// The implementation row descriptor, SQLColAttribute and SQLDescribeCol agree.
TEST_P(Desc, RowDescriptorAgreesWithColumnAttributesAndDescribeCol)
{
    // A second table with the `_t` suffix gives a column of each kind; it is dropped at the end of
    // the test.
    Exec("CREATE TABLE " + table + "_t (i INTEGER NOT NULL, d DECIMAL(10,2), v VARCHAR(30), ts TIMESTAMP)");
    // The alias gives column 3 a name of seven characters, which the truncation checks below rely
    // on.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT i, d, v AS label_v, ts FROM " + table + "_t")));
    SQLHDESC ird = Implicit(SQL_ATTR_IMP_ROW_DESC);
    // The count field is small, so its low 16 bits are compared.
    EXPECT_EQ(4, GetInt(ird, 0, SQL_DESC_COUNT) & 0xFFFF);
    for (SQLUSMALLINT col = 1; col <= 4; ++col) {
        SCOPED_TRACE(col);
        char name[64] = {};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, col, (SQLCHAR*)name, sizeof name, &nameLen, &type, &size, &digits,
                                              &nullable));
        EXPECT_EQ(type, (SQLSMALLINT)GetInt(ird, col, SQL_DESC_CONCISE_TYPE));
        EXPECT_EQ(nullable, (SQLSMALLINT)GetInt(ird, col, SQL_DESC_NULLABLE));
        EXPECT_EQ(name, GetText(ird, col, SQL_DESC_NAME));
        for (SQLUSMALLINT field : {SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE, SQL_DESC_LENGTH, SQL_DESC_OCTET_LENGTH,
                                   SQL_DESC_PRECISION, SQL_DESC_SCALE, SQL_DESC_NULLABLE, SQL_DESC_UNSIGNED,
                                   SQL_DESC_SEARCHABLE, SQL_DESC_UPDATABLE, SQL_DESC_AUTO_UNIQUE_VALUE,
                                   SQL_DESC_CASE_SENSITIVE, SQL_DESC_DISPLAY_SIZE, SQL_DESC_NUM_PREC_RADIX}) {
            // -99 shows whether SQLColAttribute wrote the numeric result at all.
            SQLLEN viaAttr = -99;
            ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, col, field, nullptr, 0, nullptr, &viaAttr)) << field;
            SQLLEN viaDesc = GetInt(ird, col, field);
            // The same width rule as in FieldMatrix applies: the descriptor value is cut to the
            // width SQLColAttribute gives the field before they are compared.
            const bool small = field == SQL_DESC_TYPE || field == SQL_DESC_CONCISE_TYPE ||
                               field == SQL_DESC_PRECISION || field == SQL_DESC_SCALE || field == SQL_DESC_NULLABLE ||
                               field == SQL_DESC_UNSIGNED || field == SQL_DESC_SEARCHABLE ||
                               field == SQL_DESC_UPDATABLE;
            const bool i32 = field == SQL_DESC_AUTO_UNIQUE_VALUE || field == SQL_DESC_CASE_SENSITIVE ||
                             field == SQL_DESC_NUM_PREC_RADIX;
            EXPECT_EQ(viaAttr, small ? (SQLSMALLINT)viaDesc : i32 ? (SQLINTEGER)viaDesc : viaDesc) << field;
        }
        // Text fields go through SQLColAttribute's character buffer and must equal the IRD's text.
        for (SQLUSMALLINT field : {SQL_DESC_NAME, SQL_DESC_LABEL, SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_TABLE_NAME,
                                   SQL_DESC_BASE_TABLE_NAME, SQL_DESC_TYPE_NAME, SQL_DESC_LITERAL_PREFIX}) {
            char text[64] = {};
            SQLSMALLINT len = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, col, field, text, sizeof text, &len, nullptr)) << field;
            EXPECT_EQ(GetText(ird, col, field), text) << field;
        }
    }
    // DECIMAL(10,2) may come back as either exact numeric type; precision and scale must still be
    // 10 and 2.
    const SQLSMALLINT exact = (SQLSMALLINT)GetInt(ird, 2, SQL_DESC_CONCISE_TYPE);
    EXPECT_TRUE(exact == SQL_DECIMAL || exact == SQL_NUMERIC) << exact;
    EXPECT_EQ(10, (SQLSMALLINT)GetInt(ird, 2, SQL_DESC_PRECISION));
    EXPECT_EQ(2, (SQLSMALLINT)GetInt(ird, 2, SQL_DESC_SCALE));
    EXPECT_EQ(SQL_NO_NULLS, (SQLSMALLINT)GetInt(ird, 1, SQL_DESC_NULLABLE));
    EXPECT_EQ(SQL_DATETIME, (SQLSMALLINT)GetInt(ird, 4, SQL_DESC_TYPE));
    EXPECT_EQ(SQL_CODE_TIMESTAMP, (SQLSMALLINT)GetInt(ird, 4, SQL_DESC_DATETIME_INTERVAL_CODE));
    // Record numbers past the columns answer no data.
    SQLLEN v = 0;
    // The select has four columns, so record 5 is past the count.
    EXPECT_EQ(SQL_NO_DATA, SQLGetDescField(ird, 5, SQL_DESC_CONCISE_TYPE, &v, 0, nullptr));
    // A numeric field ignores the buffer length the application passes.
    SQLLEN num = 0;
    // SQL_IS_INTEGER as the buffer length does not change where a numeric attribute lands: it goes
    // to the last argument.
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 1, SQL_DESC_CONCISE_TYPE, nullptr, SQL_IS_INTEGER, nullptr, &num))
        << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_INTEGER, num);
    // A cut text reports 01004 with the full length.
    char small[4] = {};
    SQLSMALLINT full = 0;
    if (Wide()) {
        // Called wide, so that the length is the driver's own (bytes).
        SQLWCHAR w[4] = {};
        // Lengths from the wide call are in bytes: "label_v" is 7 characters, so 14.
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLColAttributeW(stmt, 3, SQL_DESC_NAME, w, sizeof w, &full, nullptr));
        EXPECT_EQ(14, full);
    } else {
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLColAttribute(stmt, 3, SQL_DESC_NAME, small, sizeof small, &full, nullptr));
        EXPECT_EQ(7, full);
    }
    SQLINTEGER fullDesc = 0;
    // The descriptor path cuts the same name with 01004 and reports the full 7, in a SQLINTEGER
    // length.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetDescField(ird, 3, SQL_DESC_NAME, small, sizeof small, &fullDesc));
    EXPECT_EQ("01004", DState(ird));
    EXPECT_EQ(7, fullDesc);
    // Compared without case because the source may report the alias in upper case.
    EXPECT_EQ(0, strncasecmp("lab", small, 3));
    SQLFreeStmt(stmt, SQL_CLOSE);
    Exec("DROP TABLE " + table + "_t");
}

TEST_P(Desc, ParameterDescriptorAgreesWithDescribeParam)
{
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    SQLHDESC ipd = Implicit(SQL_ATTR_IMP_PARAM_DESC);
    for (SQLUSMALLINT n = 1; n <= 2; ++n) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // Describing a parameter is optional for a source; any parameter not described with
        // SQL_SUCCESS is skipped.
        if (SQLDescribeParam(stmt, n, &type, &size, &digits, &nullable) != SQL_SUCCESS) continue;
        EXPECT_EQ(type, (SQLSMALLINT)GetInt(ipd, n, SQL_DESC_CONCISE_TYPE)) << n;
        EXPECT_EQ(nullable, (SQLSMALLINT)GetInt(ipd, n, SQL_DESC_NULLABLE)) << n;
    }
}

TEST_P(Desc, BookmarkColumnIsDescribedByItsKind)
{
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    // The cursor type must be set before execution; bookmarks below are used with this static
    // cursor.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0))
        << State(SQL_HANDLE_STMT, stmt);
    Select();
    char name[32] = {};
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // Column 0 is the bookmark column, which does not exist while bookmarks are off, so the call
    // fails with 07009.
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(stmt, 0, (SQLCHAR*)name, sizeof name, &nameLen, &type, &size, &digits,
                                        &nullable));
    EXPECT_EQ("07009", State(SQL_HANDLE_STMT, stmt)) << "no bookmark column without bookmarks";
    struct Case {
        SQLULEN kind;
        SQLSMALLINT type;
    };
    // Variable bookmarks describe as SQL_BINARY and fixed ones as SQL_INTEGER; both must be named
    // BOOKMARK, not nullable, and 4 octets long.
    for (const Case& c : {Case{SQL_UB_VARIABLE, SQL_BINARY}, Case{SQL_UB_FIXED, SQL_INTEGER}}) {
        SCOPED_TRACE(c.kind);
        // The cursor is closed so that SQL_ATTR_USE_BOOKMARKS may change before the next
        // execution.
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)c.kind, 0));
        Select();
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 0, (SQLCHAR*)name, sizeof name, &nameLen, &type, &size, &digits,
                                              &nullable))
            << State(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(c.type, type);
        EXPECT_STREQ("BOOKMARK", name);
        EXPECT_EQ(SQL_NO_NULLS, nullable);
        SQLLEN v = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 0, SQL_DESC_TYPE, nullptr, 0, nullptr, &v));
        EXPECT_EQ(c.type, v);
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 0, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &v));
        EXPECT_EQ(4, v);
        SQLHDESC ird = Implicit(SQL_ATTR_IMP_ROW_DESC);
        EXPECT_EQ(c.type, (SQLSMALLINT)GetInt(ird, 0, SQL_DESC_CONCISE_TYPE));
        // A variable bookmark bound through the row descriptor's record 0.
        if (c.kind == SQL_UB_VARIABLE) {
            unsigned char bm[4] = {};
            SQLLEN bmLen = 0;
            SQLHDESC ard = Implicit(SQL_ATTR_APP_ROW_DESC);
            // Record 0 of the ARD is the bookmark binding: 4 bytes into `bm`, with `bmLen` serving
            // as both length and indicator.
            ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(ard, 0, SQL_C_VARBOOKMARK, 0, sizeof bm, 0, 0, bm, &bmLen, &bmLen));
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3)) << State(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(4, bmLen);
            // Unbinds before `bm` and `bmLen` go out of scope at the end of this block.
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
    }
}

TEST_P(Desc, CopyDescBetweenStatementsAndKinds)
{
    SQLHSTMT other = nullptr;
    // A second statement on the same connection, so that descriptors can be copied and attached
    // between the two.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    // ARD to the ARD of another statement: the copy fetches into the same buffers.
    SQLINTEGER id = 0;
    char name[21] = {};
    SQLLEN idInd = 0, nameInd = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameInd));
    // The copy carries the data and indicator pointers, so fetching on `other` fills `id` and
    // `name`, bound only on `stmt`.
    ASSERT_EQ(SQL_SUCCESS, SQLCopyDesc(Implicit(SQL_ATTR_APP_ROW_DESC), Implicit(SQL_ATTR_APP_ROW_DESC, other)))
        << DState(Implicit(SQL_ATTR_APP_ROW_DESC, other));
    std::string sql = "SELECT id, name FROM " + table + " WHERE id = 4";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(other, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, other);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(other)) << State(SQL_HANDLE_STMT, other);
    EXPECT_EQ(4, id);
    EXPECT_STREQ("four", name);
    SQLFreeStmt(other, SQL_CLOSE);

    // IRD to an ARD: the types come over, the application adds its buffers.
    Select();
    SQLHDESC ard = NewDesc();
    ASSERT_EQ(SQL_SUCCESS, SQLCopyDesc(Implicit(SQL_ATTR_IMP_ROW_DESC), ard)) << DState(ard);
    EXPECT_EQ(2, GetInt(ard, 0, SQL_DESC_COUNT) & 0xFFFF);
    // INTEGER maps to its default C type, SQL_C_LONG.
    EXPECT_EQ(SQL_C_LONG, (SQLSMALLINT)GetInt(ard, 1, SQL_DESC_CONCISE_TYPE));
    SQLINTEGER id2 = 0;
    char name2[21] = {};
    SQLLEN ind1 = 0, ind2 = 0;
    // The copy gives the column's default C type (wide text for a wide library); this application reads bytes.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_CHAR, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)sizeof name2, 0));
    // For each record, the indicator goes in before the data pointer, whose setting triggers the
    // record's consistency check.
    for (auto [rec, data, ind] : {std::tuple<int, void*, SQLLEN*>{1, &id2, &ind1}, {2, name2, &ind2}}) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, rec, SQL_DESC_INDICATOR_PTR, ind, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, rec, SQL_DESC_DATA_PTR, data, 0));
    }
    // The new ARD is attached to `other`, so its fetch lands in `id2` and `name2`.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, ard, 0));
    sql = "SELECT id, name FROM " + table + " WHERE id = 5";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(other, (SQLCHAR*)sql.c_str(), SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(other)) << State(SQL_HANDLE_STMT, other);
    EXPECT_EQ(5, id2);
    EXPECT_STREQ("five", name2);
    SQLFreeStmt(other, SQL_CLOSE);

    // APD (with its IPD) to another statement's APD and IPD, then executed there.
    SQLINTEGER pid = 40;
    SQLLEN pidLen = 0;
    // Binds on `stmt`'s implicit APD and IPD; the copies below carry both halves to `other`.
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &pid, 0, &pidLen));
    ASSERT_EQ(SQL_SUCCESS, SQLCopyDesc(Implicit(SQL_ATTR_APP_PARAM_DESC), Implicit(SQL_ATTR_APP_PARAM_DESC, other)));
    ASSERT_EQ(SQL_SUCCESS, SQLCopyDesc(Implicit(SQL_ATTR_IMP_PARAM_DESC), Implicit(SQL_ATTR_IMP_PARAM_DESC, other)));
    // Back to the statement's own row descriptor, emptied.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0));
    // Also drops the implicit ARD's bindings on `other`, since only the parameter copy matters for
    // the insert.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(other, SQL_UNBIND));
    // The single marker takes the copied binding, so this inserts id 40 with a NULL name.
    sql = "INSERT INTO " + table + " (id) VALUES (?)";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(other, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, other);
    sql = "SELECT COUNT(*) FROM " + table + " WHERE id = 40";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(other, (SQLCHAR*)sql.c_str(), SQL_NTS));
    SQLINTEGER count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(other));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(other, 1, SQL_C_SLONG, &count, 0, nullptr));
    EXPECT_EQ(1, count);
    SQLFreeStmt(other, SQL_CLOSE);

    // Nothing is copied into a row description.
    SQLHDESC ird = Implicit(SQL_ATTR_IMP_ROW_DESC, other);
    EXPECT_EQ(SQL_ERROR, SQLCopyDesc(ard, ird));
    EXPECT_EQ("HY016", DState(ird));
    SQLFreeHandle(SQL_HANDLE_DESC, ard);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// Unbinding through the descriptor: a later fetch writes nothing into the
// buffers the application gave up, and withdrawn pointers are not written.
TEST_P(Desc, UnboundRecordsAndWithdrawnPointersReceiveNothing)
{
    // One struct lets a single memset fill every buffer and a single byte scan check them.
    struct Buffers {
        SQLINTEGER id[2];
        SQLLEN ind[2];
        char name[2][21];
        SQLLEN nameInd[2];
        SQLULEN fetched;
        SQLUSMALLINT status[2];
        SQLULEN offset;
    };
    // 0x5A marks a byte as not written since the last fill.
    auto fresh = [](Buffers* b) { memset(b, 0x5A, sizeof *b); };
    auto untouched = [](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (((const unsigned char*)p)[i] != 0x5A) return false;
        return true;
    };
    Buffers b{};
    fresh(&b);
    b.offset = 0;
    SQLHDESC ard = Implicit(SQL_ATTR_APP_ROW_DESC);
    SQLHDESC ird = Implicit(SQL_ATTR_IMP_ROW_DESC);
    // The column-wise arrays of two rows are bound, though the array size stays 1.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, b.id, 0, b.ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, b.name, 21, b.nameInd));
    // A NULL data pointer unbinds that column only.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, nullptr, SQL_IS_POINTER));
    // The fetch fills column 1 only; column 2 lost its data pointer and so receives nothing.
    Select();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(1, b.id[0]);
    EXPECT_TRUE(untouched(b.name, sizeof b.name));
    // Lowering the count drops the bindings above it; 0 drops every one.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, b.name, SQL_IS_POINTER));
    // Count 1 drops record 2 even though its data pointer was just restored.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)1, SQL_IS_SMALLINT));
    fresh(&b);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(2, b.id[0]);
    EXPECT_TRUE(untouched(b.name, sizeof b.name));
    // Count 0 drops record 1 too, so the fetch writes nowhere in the struct.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)0, SQL_IS_SMALLINT));
    fresh(&b);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_TRUE(untouched(&b, sizeof b));

    // Rows-processed, status and offset pointers withdrawn with NULL.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, b.id, 0, b.ind));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &b.fetched, SQL_IS_POINTER));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, b.status, SQL_IS_POINTER));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &b.offset, SQL_IS_POINTER));
    // A zero offset leaves the bound addresses as given; the fill would otherwise leave 0x5A bytes
    // there as an offset.
    b.offset = 0;
    Select();
    // With the pointers in place, a fetch of row 1 reports 1 row fetched and SQL_ROW_SUCCESS.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(1u, b.fetched);
    EXPECT_EQ(SQL_ROW_SUCCESS, b.status[0]);
    for (SQLSMALLINT f : {SQL_DESC_ROWS_PROCESSED_PTR, SQL_DESC_ARRAY_STATUS_PTR})
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 0, f, nullptr, SQL_IS_POINTER));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, nullptr, SQL_IS_POINTER));
    // After the fill the offset holds 0x5A bytes, but because it was withdrawn it is not applied:
    // id 2 still lands in `b.id[0]`.
    fresh(&b);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(2, b.id[0]);
    EXPECT_TRUE(untouched(&b.fetched, sizeof b.fetched));
    EXPECT_TRUE(untouched(b.status, sizeof b.status));
    EXPECT_TRUE(untouched(&b.offset, sizeof b.offset));
}

TEST_P(Desc, IntegerAndPointerFieldsIgnoreTheBufferLength)
{
    SQLHDESC ard = Implicit(SQL_ATTR_APP_ROW_DESC);
    // The value read back below is checked against this size of 4.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)4, SQL_IS_UINTEGER));
    // The four buffer lengths include 0 and 2, which would be too small if the length were
    // honored, so a field read at full width under each proves the length is ignored.
    for (SQLINTEGER len : {0, SQL_IS_INTEGER, SQL_IS_POINTER, 2}) {
        // All-ones bits mean a partial write would leave high bytes set and fail the compare with
        // 4.
        SQLULEN size = ~(SQLULEN)0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, len, nullptr)) << len;
        EXPECT_EQ(4u, size) << "all eight bytes written";
        // A sentinel of 1 shows that the unset offset pointer is actually written back as null.
        void* ptr = (void*)1;
        ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &ptr, len, nullptr));
        EXPECT_EQ(nullptr, ptr);
    }
    // 2^40 needs more than 32 bits, so reading it back whole shows SQL_IS_INTEGER did not cut it
    // on set.
    SQLLEN octets = (SQLLEN)1 << 40;
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)octets, SQL_IS_INTEGER));
    EXPECT_EQ(octets, GetInt(ard, 1, SQL_DESC_OCTET_LENGTH));
}

TEST_P(Desc, BadHandlesAndForeignDescriptors)
{
    // A statement handle where a descriptor belongs.
    SQLLEN v = 0;
    // A statement handle passed as a descriptor is rejected as an invalid handle, before any field
    // is looked at.
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLGetDescField((SQLHDESC)stmt, 0, SQL_DESC_COUNT, &v, 0, nullptr));
    // An implicit descriptor of another statement, and a descriptor of another connection.
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    // Another statement's implicit descriptor cannot be attached: HY017.
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, Implicit(SQL_ATTR_APP_ROW_DESC, other), 0));
    EXPECT_EQ("HY017", State(SQL_HANDLE_STMT, stmt));
    SQLHENV env2 = nullptr;
    SQLHDBC dbc2 = nullptr;
    // A second connection, so that its descriptor belongs to another connection.
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(KvtConnString(GetParam(), "desc2"), &env2, &dbc2)));
    SQLHDESC foreign = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc2, &foreign));
    // A descriptor from another connection is refused with HY024.
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, foreign, 0));
    EXPECT_EQ("HY024", State(SQL_HANDLE_STMT, stmt));
    // An implicit descriptor cannot be freed.
    EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_DESC, Implicit(SQL_ATTR_APP_ROW_DESC)));
    // Names: NUL-terminated, cut with the full length reported (wide libraries
    // are called wide: the lengths are then bytes).
    SQLHDESC ipd = Implicit(SQL_ATTR_IMP_PARAM_DESC);
    // Bytes per character in the lengths the calls report.
    const int unit = Wide() ? 2 : 1;
    // The narrow path passes the text as is. The wide path widens ASCII to UTF-16 and doubles an
    // explicit length into bytes, keeping SQL_NTS as it is.
    auto setName = [&](const char* text, SQLINTEGER len) {
        if (!Wide()) return SQLSetDescField(ipd, 1, SQL_DESC_NAME, (SQLPOINTER)text, len);
        std::u16string w(text, text + strlen(text));
        return SQLSetDescFieldW(ipd, 1, SQL_DESC_NAME, (SQLPOINTER)w.c_str(), len == SQL_NTS ? len : 2 * len);
    };
    // `room` counts characters and is doubled into bytes for the wide call. Each UTF-16 unit is
    // narrowed back to char, which holds for the ASCII names used here.
    auto getName = [&](SQLINTEGER room, SQLINTEGER* full, std::string* out) {
        char16_t w[64] = {};
        char n[64] = {};
        SQLRETURN rc = Wide() ? SQLGetDescFieldW(ipd, 1, SQL_DESC_NAME, w, room * 2, full)
                              : SQLGetDescField(ipd, 1, SQL_DESC_NAME, n, room, full);
        if (Wide())
            for (int i = 0; w[i]; ++i) n[i] = (char)w[i];
        *out = n;
        return rc;
    };
    ASSERT_EQ(SQL_SUCCESS, setName("@amount", SQL_NTS)) << DState(ipd);
    std::string got;
    SQLINTEGER full = 0;
    EXPECT_EQ(SQL_SUCCESS, getName(32, &full, &got));
    EXPECT_EQ("@amount", got);
    // "@amount" is 7 characters: 7 bytes narrow and 14 wide.
    EXPECT_EQ(7 * unit, full);
    // Giving a name marks the record SQL_NAMED.
    EXPECT_EQ(SQL_NAMED, (SQLSMALLINT)GetInt(ipd, 1, SQL_DESC_UNNAMED));
    // Length 7 takes only "@amount" from "@amountXYZ".
    ASSERT_EQ(SQL_SUCCESS, setName("@amountXYZ", 7));
    // Room for 4 characters leaves "@am" and the NUL, with 01004 and the full length of 7
    // characters still reported.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, getName(4, &full, &got));
    EXPECT_EQ("01004", DState(ipd));
    EXPECT_EQ(7 * unit, full);
    EXPECT_EQ("@am", got);
    // The descriptor is freed before its connection disconnects and is freed.
    SQLFreeHandle(SQL_HANDLE_DESC, foreign);
    SQLDisconnect(dbc2);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// Runs every test once per source in kKvtSources; the test names come from the source's name,
// which Wide() also reads.
INSTANTIATE_TEST_SUITE_P(Sources, Desc, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
