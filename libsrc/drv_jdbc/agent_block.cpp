// Block reads through the library's own Java class.
#include "drv_jdbc/agent_block.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/block_reader_class.h"
#include "drv_jdbc/jni_call.h"
#include "drv_jdbc/own_class.h"
#include "util/log.h"
#include "util/sqlstate.h"

// The reader of one result set and the buffer it fills.
struct AgentBlockReader {
    jobject reader = nullptr;    // korvanta.support.BlockReader, global reference
    jobject buffer = nullptr;    // direct ByteBuffer over staging, global reference
    jobject held = nullptr;      // Object[] of the long values of a block, global reference; NULL none
    uint8_t* staging = nullptr;
    int32_t capacity = 0;        // rows the buffer holds
    std::vector<uint32_t> kinds;
    std::vector<int32_t> widths;
    std::vector<int32_t> told;   // the kinds the Java reader was made with (ReaderKind)
    std::vector<size_t> offsets;
    std::vector<bool> amounts;   // columns of amounts read as text (agentAmountText)
    size_t lengthBase = 0;
    size_t nullBase = 0;
    size_t bytes = 0;            // of staging
    bool detached = false;       // its result closed: the next result of the same columns resets it
    // Rows of the last read not yet delivered (those after a row whose value
    // failed to convert): [next, next + left) of staging, and how that read
    // ended (kAtEnd, kFailed), acted on once they are delivered.
    int32_t next = 0;
    int32_t left = 0;
    int32_t ended = 0;
};

namespace {

constexpr int32_t kAtEnd = 0x40000000;   // BlockReader.AT_END
constexpr int32_t kFailed = 0x20000000;  // BlockReader.FAILED
constexpr uint8_t kRefused = 2;          // BlockReader.REFUSED: the NULL flag of a value read as text
// BlockReader.EXACT: a VK_CHAR_NTS column holding an exact numeric's text,
// which the reader may print from the driver's BigDecimal.
constexpr int32_t kExactText = 64;
// BlockReader.ZONED_TIME: a VK_CHAR_NTS column holding a zoned time's text.
constexpr int32_t kZonedTime = 65;
// BlockReader.TIME_OF_DAY: a VK_TIMESTAMP column holding a TIME column's time.
constexpr int32_t kTimeOfDay = 66;
// BlockReader.ARRAY_TEXT: a bit beside a long text column's kind, its values arrays.
constexpr int32_t kArrayText = 0x100;
constexpr jlong kJavaTimeRefused = jlong{1} << 62;   // BlockReader.JAVA_TIME_REFUSED
constexpr jlong kBeforeZero = jlong{1} << 61;        // BlockReader.BEFORE_ZERO
// The staging buffer's aim (a larger block is read in several calls, a row
// larger than it alone), and the largest row the reader can address with
// Java ints (a larger one is read value by value). Tests lower both.
size_t s_stagingMax = 32u << 20;
// The largest staging buffer a statement keeps between its results, so that
// the next result of a statement run again and again (a point SELECT) reads
// without a new reader and buffer; a larger one goes with its result.
constexpr size_t kKeptStaging = 64u << 10;
size_t s_rowMax = (size_t)INT32_MAX - 8;

// The value kinds the reader has a getter for: fixed cells are copied whole,
// the others as their length prefix plus the units the reader wrote; long
// values come as the objects the reader holds, stored as the per-value reads store them.
struct BlockKind {
    uint32_t kind;
    bool fixed;
    uint8_t prefix;   // bytes of the length prefix
    uint8_t unit;     // bytes per unit of the length
    bool held = false;
};
constexpr BlockKind kBlockKinds[] = {
    {VK_VARCHAR_PTR, false, 0, 1, true}, {VK_VARBINARY_PTR, false, 0, 1, true}, {VK_WVARCHAR_PTR, false, 0, 2, true},
    {VK_BIT, true, 0, 1},       {VK_TINYINT, true, 0, 1},    {VK_SHORT, true, 0, 1},
    {VK_LONG, true, 0, 1},      {VK_FLOAT, true, 0, 1},      {VK_DOUBLE, true, 0, 1},
    {VK_DATE, true, 0, 1},      {VK_TIME, true, 0, 1},       {VK_TIMESTAMP, true, 0, 1},
    {VK_CHAR, false, 0, 1},     {VK_CHAR_NTS, false, 0, 1},  {VK_VARCHAR4, false, 4, 1},
    {VK_BINARY, false, 0, 1},   {VK_VARBINARY4, false, 4, 1}, {VK_WCHAR, false, 0, 2},
    {VK_WCHAR_NTS, false, 0, 2}, {VK_WVARCHAR4, false, 4, 2},
};

bool IsExact(int32_t sqlType) { return sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL; }

const BlockKind* BlockKindOf(uint32_t kind)
{
    for (const BlockKind& k : kBlockKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

JClassRef s_object{"java/lang/Object"};
std::atomic<jclass> s_class{nullptr};
jmethodID s_ctor, s_reset, s_setBuffer, s_read, s_failure, s_refusedText, s_refuses, s_zonedTime, s_timeOfDay, s_intoMemory,
    s_arrayText;

jclass ReaderClass(JNIEnv* env)
{
    static const OwnMethod kMethods[] = {
        {&s_ctor, "<init>", "(Ljava/sql/ResultSet;[I[I)V", false},
        {&s_reset, "reset", "(Ljava/sql/ResultSet;)V", false},
        {&s_setBuffer, "setBuffer", "(Ljava/nio/ByteBuffer;I[III[Ljava/lang/Object;)V", false},
        {&s_read, "read", "(I)I", false},
        {&s_failure, "failure", "()Ljava/lang/Throwable;", false},
        {&s_refusedText, "refusedText", "(I)Ljava/lang/String;", false},
        {&s_refuses, "refusesValue", "(Ljava/lang/Throwable;)Z", true},
        {&s_zonedTime, "zonedTimeText", "(Ljava/sql/ResultSet;I)Ljava/lang/String;", true},
        {&s_timeOfDay, "timeOfDay", "(Ljava/sql/ResultSet;IZ)J", true},
        {&s_intoMemory, "intoMemory", "(Ljava/sql/ResultSet;)Ljavax/sql/rowset/CachedRowSet;", true},
        {&s_arrayText, "arrayText", "(Ljava/sql/ResultSet;I)Ljava/lang/String;", true},
    };
    return jOwnClassOnce(env, &s_class, BLOCK_READER_BINARY_NAME, BLOCK_READER_CLASS_NAME, kBlockReaderClassBytes,
                         kBlockReaderClassBytesSize, kMethods, std::size(kMethods));
}

jintArray IntArray(JNIEnv* env, const std::vector<int32_t>& v)
{
    jintArray a = env->NewIntArray((jsize)v.size());
    if (a) env->SetIntArrayRegion(a, 0, (jsize)v.size(), reinterpret_cast<const jint*>(v.data()));
    return a;
}

void FreeReader(JNIEnv* env, AgentBlockReader* b)
{
    if (!b) return;
    if (env && b->reader) env->DeleteGlobalRef(b->reader);
    if (env && b->buffer) env->DeleteGlobalRef(b->buffer);
    if (env && b->held) env->DeleteGlobalRef(b->held);
    free(b->staging);
    delete b;
}

// Bytes of one row in the staging buffer: its cells, lengths and NULL flags.
size_t RowBytes(const ColBufSet* set, int32_t readCols)
{
    size_t bytes = 1;
    for (int32_t c = 0; c < readCols; ++c) bytes += (size_t)set->cols[c].width + 5;
    return bytes;
}

// The kind the reader is told for column c (its value kind, or how a value
// described as text is read), and whether the column is an amount read as text.
int32_t ReaderKind(const AgentStatement* s, const ColBufSet* set, int32_t c, bool* amount)
{
    const uint32_t kind = set->cols[c].kind;
    const bool described = kind == VK_CHAR_NTS && s->cols && c < s->colCount;
    // A number described as its text is still read as the number it is.
    const bool exact = described && (IsExact(s->cols[c].sqlType) || IsExact(s->cols[c].reportedType));
    const bool zoned = described && agentZonedTime(s->cols[c]);
    const bool clock = kind == VK_TIMESTAMP && s->cols && c < s->colCount && agentTimeOfDay(s->cols[c]);
    *amount = described && agentAmountText(s->cols[c]);
    const bool array = s->cols && c < s->colCount && (s->cols[c].flags & COLDESC_ARRAY);
    return (exact ? kExactText : zoned ? kZonedTime : clock ? kTimeOfDay : (int32_t)kind) | (array ? kArrayText : 0);
}

// Whether the reader was made for these columns of the current result (a
// reader kept from the statement's last result, for columns read alike).
bool Fits(const AgentStatement* s, const AgentBlockReader* b, const ColBufSet* set, int32_t readCols)
{
    if ((int32_t)b->kinds.size() != readCols) return false;
    for (int32_t c = 0; c < readCols; ++c) {
        if (b->kinds[c] != set->cols[c].kind || b->widths[c] != set->cols[c].width) return false;
        bool amount = false;
        if (b->detached && (ReaderKind(s, set, c, &amount) != b->told[c] || amount != b->amounts[c])) return false;
    }
    return true;
}

// A reader for the current result set and the first readCols columns of set.
StatusCode MakeReader(AgentStatement* s, const ColBufSet* set, int32_t readCols)
{
    JNIEnv* env = s->env;
    agentBlockDrop(s);
    jclass cls = ReaderClass(env);
    if (!cls) return agentStmtJavaFailure(s);
    auto* b = new (std::nothrow) AgentBlockReader{};
    if (!b) return agentStmtMemoryFailure(s, SC_S1001_NO_MEMORY);
    for (int32_t c = 0; c < readCols; ++c) {
        b->kinds.push_back(set->cols[c].kind);
        b->widths.push_back(set->cols[c].width);
        bool amount = false;
        b->told.push_back(ReaderKind(s, set, c, &amount));
        b->amounts.push_back(amount);
    }
    JLocal jk(env, IntArray(env, b->told)), jw(env, IntArray(env, b->widths));
    jobject reader = jk.get() && jw.get() ? env->NewObject(cls, s_ctor, s->jrs, jk.get(), jw.get()) : nullptr;
    if (reader) {
        b->reader = env->NewGlobalRef(reader);
        env->DeleteLocalRef(reader);
    }
    if (!b->reader) {
        FreeReader(env, b);
        return agentStmtJavaFailure(s);
    }
    s->blockReader = b;
    return ST_OK;
}

// Room for rows rows in the staging buffer, handed to the reader.
StatusCode EnsureRoom(AgentStatement* s, AgentBlockReader* b, int32_t rows)
{
    if (b->capacity >= rows) return ST_OK;
    JNIEnv* env = s->env;
    const size_t cols = b->kinds.size();
    size_t at = 0;
    b->offsets.assign(cols, 0);
    for (size_t c = 0; c < cols; ++c) {
        b->offsets[c] = at;
        at += (size_t)rows * (size_t)b->widths[c];
    }
    at = (at + 3) & ~(size_t)3;
    b->lengthBase = at;
    at += cols * (size_t)rows * 4;
    b->nullBase = at;
    at += cols * (size_t)rows;
    auto* staging = (uint8_t*)calloc(at ? at : 1, 1);
    if (!staging) return agentStmtMemoryFailure(s, SC_S1001_NO_MEMORY);
    std::vector<int32_t> offsets(b->offsets.begin(), b->offsets.end());
    bool longs = false;
    for (uint32_t kind : b->kinds) longs = longs || BlockKindOf(kind)->held;
    JLocal buffer(env, env->NewDirectByteBuffer(staging, (jlong)at));
    JLocal jo(env, buffer.get() ? IntArray(env, offsets) : nullptr);
    JLocal held(env, jo.get() && longs ? env->NewObjectArray((jsize)(cols * (size_t)rows), jClass(env, &s_object), nullptr)
                                       : nullptr);
    if (jo.get() && (held.get() || !longs))
        env->CallVoidMethod(b->reader, s_setBuffer, buffer.get(), (jint)rows, jo.get(), (jint)b->lengthBase,
                            (jint)b->nullBase, held.get());
    jobject global = jo.get() && (held.get() || !longs) && !env->ExceptionCheck() ? env->NewGlobalRef(buffer.get())
                                                                                 : nullptr;
    jobject heldGlobal = global && longs ? env->NewGlobalRef(held.get()) : nullptr;
    if (!global || (longs && !heldGlobal)) {
        if (global) env->DeleteGlobalRef(global);
        free(staging);
        b->capacity = 0;
        return agentStmtJavaFailure(s);
    }
    if (b->buffer) env->DeleteGlobalRef(b->buffer);
    if (b->held) env->DeleteGlobalRef(b->held);
    free(b->staging);
    b->buffer = global;
    b->held = heldGlobal;
    b->staging = staging;
    b->bytes = at;
    b->capacity = rows;
    return ST_OK;
}

// Moves rows [from, from + n) of the staging buffer into rows [first, first + n)
// of set; *moved the rows moved whole (fewer only when a long value cannot be
// kept, or the text of a number its getter refused is no number of its kind,
// whose failure is answered).
StatusCode CopyRows(AgentStatement* s, const AgentBlockReader* b, ColBufSet* set, int32_t from, int32_t first,
                    int32_t n, int32_t* moved)
{
    *moved = n;
    bool refused = false;
    for (size_t c = 0; c < b->kinds.size(); ++c) {
        ColBuf* cb = &set->cols[c];
        const BlockKind* k = BlockKindOf(cb->kind);
        const size_t w = (size_t)cb->width;
        const uint8_t* src = b->staging + b->offsets[c] + (size_t)from * w;
        const auto* lengths = reinterpret_cast<const int32_t*>(b->staging + b->lengthBase) + c * b->capacity + from;
        const uint8_t* nulls = b->staging + b->nullBase + c * (size_t)b->capacity + from;
        uint8_t* dst = ColBufCell(cb, (size_t)first);
        if (k->fixed) {
            memcpy(dst, src, (size_t)n * w);
        } else if (!k->held) {
            for (int32_t r = 0; r < n; ++r)
                memcpy(dst + r * w, src + r * w, k->prefix + (size_t)lengths[r] * k->unit);
        }
        for (int32_t r = 0; r < n; ++r) {
            cb->indicators[first + r] = nulls[r] == 1 ? COLBUF_IND_NULL : COLBUF_IND_VALUE;
            refused = refused || nulls[r] == kRefused;
            if (b->amounts[c] && nulls[r] != 1) agentPlainAmount(dst + r * w, cb->width);
        }
    }
    if (!b->held && !refused) return ST_OK;
    // Row by row, so that the rows before a failing one are whole.
    for (int32_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < b->kinds.size(); ++c) {
            ColBuf* cb = &set->cols[c];
            const jsize at = (jsize)(c * b->capacity + from + r);
            uint8_t* cell = ColBufCell(cb, (size_t)(first + r));
            StatusCode st = ST_OK;
            if (BlockKindOf(cb->kind)->held) {
                JLocal v(s->env, s->env->GetObjectArrayElement((jobjectArray)b->held, at));
                st = jPutLongValue(s, cb->kind, v.get(), cell);
            } else if (refused && b->staging[b->nullBase + (size_t)at] == kRefused) {
                JLocal v(s->env, s->env->CallObjectMethod(b->reader, s_refusedText, at));
                st = s->env->ExceptionCheck() ? agentStmtJavaFailure(s)
                                              : agentNumberFromText(s, cb->kind, (jstring)v.get(), cell);
            }
            if (st != ST_OK) {
                *moved = r;
                return st;
            }
        }
    }
    return ST_OK;
}

}  // namespace

bool agentFastPaths()
{
    const char* v = getenv("KVT_FAST_PATHS");
    return !v || strcmp(v, "0") != 0;
}

bool agentBlockUsable(const AgentStatement* s, const ColBufSet* set, int32_t readCols)
{
    // Catalog results qualify too (their fix-ups run on the block afterwards),
    // but not a type filter or a redirected column, which take rows and cells one by one.
    if (!s->jrs || s->redirectCol != -1 || s->typeFilter) return false;
    if (readCols <= 0 || !agentFastPaths()) return false;
    for (int32_t c = 0; c < readCols; ++c)
        if (!BlockKindOf(set->cols[c].kind)) return false;
    // The reader addresses its buffer with Java ints: a row beyond them is read value by value.
    return RowBytes(set, readCols) <= s_rowMax;
}

StatusCode agentBlockFetch(AgentStatement* s, ColBufSet* set, int32_t want, int32_t readCols, int32_t* rows)
{
    JNIEnv* env = s->env;
    *rows = 0;
    StatusCode st;
    if ((!s->blockReader || !Fits(s, s->blockReader, set, readCols)) && (st = MakeReader(s, set, readCols)) != ST_OK)
        return st;
    AgentBlockReader* b = s->blockReader;
    if (b->detached) {
        env->CallVoidMethod(b->reader, s_reset, s->jrs);
        if (env->ExceptionCheck()) return agentStmtJavaFailure(s);
        b->detached = false;
        b->left = b->ended = 0;
    }
    const int32_t most = (int32_t)std::max<size_t>(1, s_stagingMax / RowBytes(set, readCols));
    // A new buffer only once the rows the last read left in it are delivered.
    if (b->left == 0 && (st = EnsureRoom(s, b, std::min(want, most))) != ST_OK) return st;
    // Another thread's cancel stops the read between blocks (agentFetch answers it).
    while (*rows < want && !s->cancelRequested.load()) {
        if (b->left == 0 && b->ended == 0) {
            if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "BlockReader.read");
            const jint answer = env->CallIntMethod(b->reader, s_read, (jint)std::min(want - *rows, b->capacity));
            if (env->ExceptionCheck()) return agentStmtJavaFailure(s);
            b->next = 0;
            b->left = answer & 0xFFFFFF;
            b->ended = answer & (kAtEnd | kFailed);
        }
        const int32_t n = std::min(b->left, want - *rows);
        int32_t moved = 0;
        st = CopyRows(s, b, set, b->next, *rows, n, &moved);
        *rows += moved;
        // A row whose value failed is answered; the JDBC driver has gone on
        // past the rows read after it, which wait in the buffer for the next fetch.
        const int32_t done = st == ST_OK ? n : moved + 1;
        b->next += done;
        b->left -= done;
        if (st != ST_OK || b->left > 0) return st;
        if (b->ended & kAtEnd) {
            b->ended = 0;
            s->state |= AST_END;
            break;
        }
        if (b->ended & kFailed) {
            b->ended = 0;
            JLocal failure(env, env->CallObjectMethod(b->reader, s_failure));
            if (failure.get()) env->Throw((jthrowable)failure.get());
            return agentStmtJavaFailure(s);
        }
    }
    return ST_OK;
}

void agentBlockSetLimits(size_t stagingBytes, size_t rowBytes)
{
    s_stagingMax = stagingBytes ? stagingBytes : 32u << 20;
    s_rowMax = rowBytes && rowBytes < (size_t)INT32_MAX - 8 ? rowBytes : (size_t)INT32_MAX - 8;
}

bool agentRefusesValue(JNIEnv* env)
{
    if (!env->ExceptionCheck()) return false;
    JLocal t(env, env->ExceptionOccurred());
    env->ExceptionClear();
    jclass cls = ReaderClass(env);
    const bool refused = cls && env->CallStaticBooleanMethod(cls, s_refuses, t.get()) && !env->ExceptionCheck();
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (!refused) env->Throw((jthrowable)t.get());
    return refused;
}

bool agentZonedTimeText(JNIEnv* env, jobject rs, int32_t col, jobject* text)
{
    *text = nullptr;
    jclass cls = ReaderClass(env);
    if (!cls) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        return false;
    }
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "BlockReader.zonedTimeText");
    jobject v = env->CallStaticObjectMethod(cls, s_zonedTime, rs, (jint)col);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        if (v) env->DeleteLocalRef(v);
        return false;
    }
    *text = v;
    return true;
}

bool agentReadTimeOfDay(JNIEnv* env, jobject rs, int32_t col, bool* javaTimeRefused, int64_t* nanos,
                        bool* beforeZero)
{
    *nanos = -1;
    *beforeZero = false;
    jclass cls = ReaderClass(env);
    if (!cls) return false;
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "BlockReader.timeOfDay");
    const jlong v = env->CallStaticLongMethod(cls, s_timeOfDay, rs, (jint)col, (jboolean)!*javaTimeRefused);
    if (env->ExceptionCheck()) return false;
    if (v != -1 && (v & kJavaTimeRefused)) *javaTimeRefused = true;
    *beforeZero = v != -1 && (v & kBeforeZero);
    *nanos = v == -1 ? -1 : (int64_t)(v & ~(kJavaTimeRefused | kBeforeZero));
    return true;
}

jobject agentArrayText(JNIEnv* env, jobject rs, int32_t col)
{
    jclass cls = ReaderClass(env);
    if (!cls) return nullptr;
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "BlockReader.arrayText");
    jobject text = env->CallStaticObjectMethod(cls, s_arrayText, rs, (jint)col);
    if (env->ExceptionCheck() && text) {
        env->DeleteLocalRef(text);
        text = nullptr;
    }
    return text;
}

jobject agentIntoMemory(JNIEnv* env, jobject rs)
{
    jclass cls = ReaderClass(env);
    if (!cls) return nullptr;
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "BlockReader.intoMemory");
    jobject rows = env->CallStaticObjectMethod(cls, s_intoMemory, rs);
    if (env->ExceptionCheck() && rows) {
        env->DeleteLocalRef(rows);
        rows = nullptr;
    }
    return rows;
}

void agentBlockDetach(AgentStatement* s)
{
    AgentBlockReader* b = s->blockReader;
    if (b && b->bytes <= kKeptStaging) b->detached = true;
    else agentBlockDrop(s);
}

void agentBlockDrop(AgentStatement* s)
{
    FreeReader(s->env, s->blockReader);
    s->blockReader = nullptr;
}
