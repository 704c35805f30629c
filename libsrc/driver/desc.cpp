#include "driver/env.h"
#include "util/sqlstate.h"

DescRec* DescAlloc(ConnRec* conn, StmtRec* stmt)
{
    auto* desc = new (std::nothrow) DescRec{};
    if (!desc) return nullptr;
    desc->magic = DESC_MAGIC;
    desc->state = 1;
    desc->ownerStmt = stmt;
    if (!stmt) {
        desc->ownerConn = conn;
        desc->next = conn->firstDesc;
        conn->firstDesc = desc;
    }
    return desc;
}

void DescFree(DescRec* desc)
{
    if (ConnRec* conn = desc->ownerConn) {
        for (DescRec** p = &conn->firstDesc; *p; p = &(*p)->next) {
            if (*p == desc) {
                *p = desc->next;
                break;
            }
        }
    }
    DiagListFree(&desc->diagList);
    desc->magic = FREED_MAGIC;
    if (desc->handle) HandleTableRemove(&g_drv.descTable, desc->handle);
    delete desc;
}

void DescAddDiag(DescRec* desc, const char* text, int32_t native) { DiagListAppend(&desc->diagList, text, native); }
char* DescPopDiag(DescRec* desc, int32_t* native) { return DiagListPop(&desc->diagList, native); }
