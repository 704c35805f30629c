// The parse tree of the cursor library's SQL grammar: nodes with a kind and a
// text template, built by the parser, changed by builders, and regenerated
// into SQL text.
//
// Text of a node: a leaf owns its text (as scanned, or fixed by its rule). An
// interior node owns a template in which 0xFF 0x01 n stands for the text of
// child n (1-based); its text is a span of the tree's regenerated text, set
// by SCR_RegenText (every node's span: one linear pass, so long lists cost
// linear time and memory). A builder that gives a leaf a new text or an
// interior node a new template regenerates the tree afterwards.
//
// Every walk here is iterative: trees as deep as their longest list (a
// 15,000-item IN list is a chain of 15,000 nodes) never exhaust the C stack.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct DYNARR;

struct SCR_NODE {
    SCR_NODE* child;      // first child, or NULL
    SCR_NODE* next;       // next sibling, or NULL
    int32_t kind;         // node kind (SCRK_*)
    int32_t childCount;
    int32_t visits;       // children regenerated so far (during regeneration)
    char* text;           // leaf: owned text (never NULL); interior: NULL
    char* tmpl;           // interior: its template; leaf: NULL
    int32_t ownsTmpl;     // 1 when tmpl is owned (freed with the node), 0 for a static template
    size_t textPos;       // span of this node's text in the regenerated text
    size_t textLen;
};

// Node kinds.
enum : int32_t {
    SCRK_OTHER_STMT = 0, SCRK_SETFN_NAME = 1, SCRK_QUANTIFIER = 2, SCRK_FN_ARGS = 3, SCRK_SET_ITEM = 4,
    SCRK_SET_LIST = 5, SCRK_BETWEEN = 6, SCRK_HEX = 7, SCRK_ITEM_ALIAS = 9, SCRK_COLUMN_NAME = 10,
    SCRK_COLUMN_REF = 11, SCRK_COLUMN_LIST = 12, SCRK_COMPOP = 13, SCRK_COMPARISON = 14, SCRK_CORRELATION = 15,
    SCRK_CURSOR_NAME = 16, SCRK_DATE_CONST = 17, SCRK_POS_DELETE = 18, SCRK_DELETE = 19, SCRK_PARAM = 20,
    SCRK_LIKE_ESC_CLAUSE = 21, SCRK_EXISTS = 22, SCRK_VALUE_EXPR = 23, SCRK_FACTOR = 24, SCRK_FN_NAME = 25,
    SCRK_IN = 26, SCRK_INNER = 27, SCRK_INSERT = 28, SCRK_DERIVED = 29, SCRK_JOIN_TYPE = 30, SCRK_LIKE = 31,
    SCRK_CONSTANT = 32, SCRK_NULL_TEST = 33, SCRK_DATE_ESC = 34, SCRK_DATETIME_ESC = 35, SCRK_ESC_OPEN = 36,
    SCRK_ESC_CLOSE = 37, SCRK_OJ_ESC = 38, SCRK_FN_ESC = 39, SCRK_TIME_ESC = 40, SCRK_TIMESTAMP_ESC = 41,
    SCRK_SET_QUANT = 42, SCRK_AS = 43, SCRK_ORDERING = 44, SCRK_INSERT_COLS = 45, SCRK_TABLE_REF = 46,
    SCRK_GROUP_BY = 47, SCRK_HAVING = 48, SCRK_LIKE_ESC = 49, SCRK_ORDER_BY_OPT = 50, SCRK_OUTER = 51,
    SCRK_UNION_OPT = 52, SCRK_TOP = 53, SCRK_WHERE_OPT = 54, SCRK_ORDER_BY = 55, SCRK_OUTER_SIDE = 56,
    SCRK_OWNER = 57, SCRK_LIKE_PATTERN = 58, SCRK_PREDICATE = 59, SCRK_PRIMARY = 60, SCRK_CALL = 61,
    SCRK_JOINED = 62, SCRK_QUALIFIER = 63, SCRK_SERVER = 64, SCRK_QUANTIFIED = 66, SCRK_FN_CALL = 67,
    SCRK_CONDITION = 68, SCRK_SEARCHED_CASE = 69, SCRK_SWHEN_LIST = 70, SCRK_SWHEN = 71, SCRK_QUERY_SPEC = 72,
    SCRK_SELECT_LIST = 73, SCRK_SELECT = 74, SCRK_SELECT_ITEM = 75, SCRK_SET_FUNCTION = 76,
    SCRK_SIMPLE_CASE = 77, SCRK_WHEN_LIST = 78, SCRK_WHEN = 79, SCRK_SORT_ITEM = 80, SCRK_SORT_LIST = 81,
    SCRK_COLUMN_COMPARISON = 84, SCRK_SUBQUERY = 85, SCRK_TABLE_EXPR = 86, SCRK_TABLE_NAME = 87,
    SCRK_QUALIFIED_NAME = 88, SCRK_FROM_ITEM = 89, SCRK_FROM_LIST = 90, SCRK_TERM = 91, SCRK_TIME_CONST = 92,
    SCRK_TIMESTAMP_CONST = 93, SCRK_UNION = 94, SCRK_UINT = 95, SCRK_POS_UPDATE = 96, SCRK_UPDATE = 97,
    SCRK_IN_VALUE = 98, SCRK_IN_LIST = 99, SCRK_INSERT_SOURCE = 100, SCRK_WHERE = 101,
};

// A leaf with a copy of text (NULL counts as empty); NULL when memory runs out.
SCR_NODE* SCR_NewLeaf(int32_t kind, const char* text);
SCR_NODE* SCR_NewLeafN(int32_t kind, const char* text, size_t len);
// An interior node with a copy of tmpl and the n children linked in order.
// NULL when memory runs out (the children are then left to the caller).
SCR_NODE* SCR_NewNode(int32_t kind, const char* tmpl, int n, ...);
SCR_NODE* SCR_NewNode1(int32_t kind, const char* tmpl, SCR_NODE* child);
// The same with a static template (a literal that outlives every tree): not
// copied, not freed. The parser builds its nodes this way.
SCR_NODE* SCR_NewNodeStatic(int32_t kind, const char* tmpl, int n, ...);
// Frees a node, its children and its later siblings (iteratively).
void SCR_FreeTree(SCR_NODE* node);
// Frees a node's text and template (not its children).
void SCR_FreeNodeText(SCR_NODE* node);
// Makes node a leaf with the given text (children freed, template dropped);
// 0, or 16 when memory runs out (the node is then unchanged).
int32_t SCR_SetLeafText(SCR_NODE* node, const char* text);
// Replaces an interior node's template; 0 or 16.
int32_t SCR_SetTemplate(SCR_NODE* node, const char* tmpl);

// Walks node and its later siblings in order (pre-order): for each, the
// callback is called; a non-zero answer walks that node's children before the
// next sibling, an answer of 0 ends the walk of that sibling chain. Answers
// 1 when the walk was stopped by a callback answering -1 (the whole walk
// ends), else 0.
using SCR_WalkFn = int (*)(SCR_NODE* node, void* arg, void* user);
using SCR_WalkFn2 = int (*)(SCR_NODE* node, void* arg1, void* arg2, void* user);
int SCR_WalkTree(SCR_NODE* node, SCR_WalkFn fn, void* arg, void* user);
int SCR_WalkTree2(SCR_NODE* node, SCR_WalkFn2 fn, void* arg1, void* arg2, void* user);
// Calls fn on node alone and, when it answers non-zero, walks its children.
int SCR_WalkFrom(SCR_NODE* node, SCR_WalkFn fn, void* arg, void* user);

// The first node of a kind in pre-order from node through its children and
// its later siblings; NULL when there is none.
SCR_NODE* SCR_FindKind(SCR_NODE* node, int32_t kind);
// The first direct child of a kind, or NULL.
SCR_NODE* SCR_ChildOfKind(const SCR_NODE* node, int32_t kind);
// Child n (1-based), or NULL.
SCR_NODE* SCR_Child(const SCR_NODE* node, int n);
// Appends (SCR_NODE* elements) every node of a kind below node, nested ones
// included, in pre-order; answers how many were appended (-1 out of memory).
int SCR_CollectKind(const SCR_NODE* node, DYNARR* out, int32_t kind);

// Regenerates the text of the tree under root into *out (replacing it) and
// sets every node's span; answers 1 when the walk ran, 0 for no tree.
int SCR_RegenText(SCR_NODE* root, std::string* out);
// A node's text: the leaf's own text, or its span of regenerated (the text
// the tree was last regenerated into).
std::string SCR_NodeText(const SCR_NODE* node, const std::string& regenerated);
// An interior node's template in readable form, child n written {n}, for logs and tests.
std::string SCR_TemplateText(const char* tmpl);
