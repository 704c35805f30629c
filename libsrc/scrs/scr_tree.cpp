// Parse-tree nodes, iterative walks and the one-pass regeneration.
#include "scrs/scr_tree.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drv_jdbc/sql_template.h"
#include "util/containers.h"

namespace {

char* DupN(const char* s, size_t n)
{
    // Copies exactly n bytes, NULs included, and always adds a terminator; returns NULL only when
    // allocation fails.
    char* p = (char*)malloc(n + 1);
    if (!p) return nullptr;
    if (n) memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

SCR_NODE* NewBare(int32_t kind)
{
    // calloc leaves text, tmpl, child and next NULL and every count zero; a NULL tmpl is what
    // marks a leaf for SCR_RegenText.
    SCR_NODE* n = (SCR_NODE*)calloc(1, sizeof(SCR_NODE));
    if (n) n->kind = kind;
    return n;
}

}  // namespace

SCR_NODE* SCR_NewLeafN(int32_t kind, const char* text, size_t len)
{
    SCR_NODE* n = NewBare(kind);
    if (!n) return nullptr;
    // A NULL text gives an empty leaf text. On failure the bare node is freed, so the caller gets
    // NULL and owns nothing.
    if (!(n->text = DupN(text ? text : "", text ? len : 0))) {
        free(n);
        return nullptr;
    }
    return n;
}

SCR_NODE* SCR_NewLeaf(int32_t kind, const char* text)
{
    return SCR_NewLeafN(kind, text, text ? strlen(text) : 0);
}

namespace {

SCR_NODE* NewInterior(int32_t kind, const char* tmpl, bool copy, int n, va_list ap)
{
    SCR_NODE* node = NewBare(kind);
    if (!node) return nullptr;
    // A copied template is owned and freed by SCR_FreeNodeText; a borrowed one must outlive the
    // node.
    if (copy) {
        if (!(node->tmpl = DupN(tmpl ? tmpl : "", tmpl ? strlen(tmpl) : 0))) {
            free(node);
            return nullptr;
        }
        node->ownsTmpl = 1;
    } else {
        node->tmpl = const_cast<char*>(tmpl ? tmpl : "");
    }
    // The n arguments are linked through next in argument order, and each one's next is written,
    // so every argument must be a node.
    SCR_NODE** link = &node->child;
    for (int i = 0; i < n; ++i) {
        SCR_NODE* c = va_arg(ap, SCR_NODE*);
        *link = c;
        link = &c->next;
    }
    node->childCount = n;
    return node;
}

}  // namespace

SCR_NODE* SCR_NewNode(int32_t kind, const char* tmpl, int n, ...)
{
    va_list ap;
    va_start(ap, n);
    SCR_NODE* node = NewInterior(kind, tmpl, true, n, ap);
    va_end(ap);
    return node;
}

SCR_NODE* SCR_NewNodeStatic(int32_t kind, const char* tmpl, int n, ...)
{
    va_list ap;
    va_start(ap, n);
    SCR_NODE* node = NewInterior(kind, tmpl, false, n, ap);
    va_end(ap);
    return node;
}

SCR_NODE* SCR_NewNode1(int32_t kind, const char* tmpl, SCR_NODE* child)
{
    return SCR_NewNode(kind, tmpl, 1, child);
}

void SCR_FreeNodeText(SCR_NODE* node)
{
    free(node->text);
    // Only an owned template is freed; the reset fields make a second call free nothing.
    if (node->ownsTmpl) free(node->tmpl);
    node->text = nullptr;
    node->tmpl = nullptr;
    node->ownsTmpl = 0;
}

void SCR_FreeTree(SCR_NODE* node)
{
    // Iterative, and node's next siblings are freed with it: passing a first child frees the whole
    // child list.
    std::vector<SCR_NODE*> pending;
    if (node) pending.push_back(node);
    while (!pending.empty()) {
        SCR_NODE* n = pending.back();
        pending.pop_back();
        if (n->child) pending.push_back(n->child);
        if (n->next) pending.push_back(n->next);
        SCR_FreeNodeText(n);
        free(n);
    }
}

int32_t SCR_SetLeafText(SCR_NODE* node, const char* text)
{
    // The copy is made first so that a failed allocation leaves the node untouched. The node then
    // loses its children and template and becomes a leaf.
    char* t = DupN(text ? text : "", text ? strlen(text) : 0);
    if (!t) return 16;
    SCR_FreeTree(node->child);
    node->child = nullptr;
    node->childCount = 0;
    SCR_FreeNodeText(node);
    node->text = t;
    return 0;
}

int32_t SCR_SetTemplate(SCR_NODE* node, const char* tmpl)
{
    char* t = DupN(tmpl ? tmpl : "", tmpl ? strlen(tmpl) : 0);
    if (!t) return 16;
    SCR_FreeNodeText(node);
    node->tmpl = t;
    node->ownsTmpl = 1;
    return 0;
}

namespace {

template <class Visit>
int Walk(SCR_NODE* node, Visit visit)
{
    // Pre-order: next is pushed before child, so the child is popped first. A visit result of -1
    // stops the walk with 1, and 0 also skips the node's own subtree.
    std::vector<SCR_NODE*> pending;
    pending.push_back(node);
    while (!pending.empty()) {
        SCR_NODE* cur = pending.back();
        pending.pop_back();
        if (!cur) continue;
        const int r = visit(cur);
        if (r == -1) return 1;
        if (r == 0) continue;   // ends this sibling chain
        pending.push_back(cur->next);
        pending.push_back(cur->child);
    }
    return 0;
}

}  // namespace

int SCR_WalkTree(SCR_NODE* node, SCR_WalkFn fn, void* arg, void* user)
{
    // Starting at node, node's later siblings are walked too.
    return Walk(node, [&](SCR_NODE* n) { return fn(n, arg, user); });
}

int SCR_WalkTree2(SCR_NODE* node, SCR_WalkFn2 fn, void* arg1, void* arg2, void* user)
{
    return Walk(node, [&](SCR_NODE* n) { return fn(n, arg1, arg2, user); });
}

int SCR_WalkFrom(SCR_NODE* node, SCR_WalkFn fn, void* arg, void* user)
{
    // Unlike SCR_WalkTree, the start node's siblings are never visited, only the node and what is
    // below it.
    if (!node) return 0;
    const int r = fn(node, arg, user);
    if (r == -1) return 1;
    if (r == 0) return 0;
    return SCR_WalkTree(node->child, fn, arg, user);
}

SCR_NODE* SCR_FindKind(SCR_NODE* node, int32_t kind)
{
    SCR_NODE* found = nullptr;
    // The first match in pre-order, with node's later siblings searched as well.
    Walk(node, [&](SCR_NODE* n) {
        if (n->kind != kind) return 1;
        found = n;
        return -1;
    });
    return found;
}

SCR_NODE* SCR_ChildOfKind(const SCR_NODE* node, int32_t kind)
{
    for (SCR_NODE* c = node ? node->child : nullptr; c; c = c->next)
        if (c->kind == kind) return c;
    return nullptr;
}

SCR_NODE* SCR_Child(const SCR_NODE* node, int n)
{
    // SCR_Child(node, 3) follows next twice; an n below 1, or one past the last child, gives NULL.
    SCR_NODE* c = node ? node->child : nullptr;
    for (int i = 1; c && i < n; ++i) c = c->next;
    return n >= 1 ? c : nullptr;
}

int SCR_CollectKind(const SCR_NODE* node, DYNARR* out, int32_t kind)
{
    int count = 0;
    if (!node) return 0;
    // The walk starts below node and keeps going into matches, so nested matches are collected
    // too. A failed add gives -1 and leaves the nodes added so far in out.
    const int stopped = Walk(node->child, [&](SCR_NODE* n) {
        if (n->kind != kind) return 1;
        if (!arr_Add(out, &n)) return -1;
        ++count;
        return 1;
    });
    return stopped ? -1 : count;
}

int SCR_RegenText(SCR_NODE* root, std::string* out)
{
    out->clear();
    if (!root) return 0;
    // Template bytes are copied into out in one pass, and each child reference expands that child
    // in place. Every node records its textPos and textLen for SCR_NodeText; "SELECT {1}" with
    // leaf child "a" gives "SELECT a", with the child at 7, length 1.
    struct Frame {
        SCR_NODE* node;
        const unsigned char* pos;   // next template byte; NULL for a leaf
    };
    std::vector<Frame> frames;
    auto enter = [&](SCR_NODE* n) {
        n->textPos = out->size();
        n->visits = 0;
        if (!n->tmpl) {
            out->append(n->text ? n->text : "");
            n->textLen = out->size() - n->textPos;
            return;
        }
        frames.push_back({n, reinterpret_cast<const unsigned char*>(n->tmpl)});
    };
    enter(root);
    while (!frames.empty()) {
        Frame& f = frames.back();
        const unsigned char* p = f.pos;
        while (*p && *p != SQLT_ESC) ++p;
        out->append(reinterpret_cast<const char*>(f.pos), (size_t)(p - f.pos));
        if (!*p) {
            SCR_NODE* done = f.node;
            done->textLen = out->size() - done->textPos;
            frames.pop_back();
            // visits counts the children of the parent frame that are finished.
            if (!frames.empty()) ++frames.back().node->visits;
            continue;
        }
        // An escape: child references are expanded; anything else has no
        // meaning in a node template and is dropped with its operands.
        if (p[1] == SQLT_ARG && p[2]) {
            f.pos = p + 3;
            SCR_NODE* child = SCR_Child(f.node, p[2]);
            if (!child || p[2] > f.node->childCount) {
                // A reference to a child the node lacks is written as NULL, and the template goes
                // on after it.
                out->append("NULL");
                continue;
            }
            enter(child);   // may grow frames: f is not used after this
            if (!child->tmpl) ++frames.back().node->visits;
            continue;
        }
        size_t n = 1;
        while (n < 2 && p[n]) ++n;
        f.pos = p + n;
    }
    return 1;
}

std::string SCR_NodeText(const SCR_NODE* node, const std::string& regenerated)
{
    if (!node) return std::string();
    if (!node->tmpl) return node->text ? node->text : "";
    // Offsets come from the last SCR_RegenText; a node placed beyond the given text gives an empty
    // string.
    if (node->textPos > regenerated.size()) return std::string();
    return regenerated.substr(node->textPos, node->textLen);
}

std::string SCR_TemplateText(const char* tmpl)
{
    std::string s;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tmpl ? tmpl : ""); *p; ++p) {
        // Each child reference is shown as {k}, so a template prints in the readable form "SELECT
        // {1} {2}".
        if (*p == SQLT_ESC && p[1] == SQLT_ARG && p[2]) {
            s += "{" + std::to_string(p[2]) + "}";
            p += 2;
        } else {
            s += (char)*p;
        }
    }
    return s;
}
