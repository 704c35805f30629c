// A result's column metadata read in one call into the VM (the library's own
// class korvanta/support/Describer), instead of one call per getter and column.
#pragma once
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/ut_status.h"

struct AgentStatement;

// What is read of each column: its description, or where it comes from.
enum ColumnMetaKind { META_DESCRIBE, META_ORIGIN };

// Per column of META_DESCRIBE: type, display size, scale, nullable, writable,
// signed, precision; texts label, type name, class name (of a floating or OTHER column only).
constexpr int kMetaInts = 7;
constexpr int kMetaTexts = 3;
// Per column of META_ORIGIN: writable, auto-increment, case-sensitive; texts
// type name, column name, table, schema, catalog.
constexpr int kOriginInts = 3;
constexpr int kOriginTexts = 5;

struct ColumnMeta {
    int32_t perInts = 0, perTexts = 0;
    std::vector<int32_t> ints;  // n * perInts
    std::vector<char*> texts;   // n * perTexts, each malloc'd or NULL where the driver gave none
    ColumnMeta() = default;
    ColumnMeta(const ColumnMeta&) = delete;
    ColumnMeta& operator=(const ColumnMeta&) = delete;
    ~ColumnMeta()
    {
        for (char* t : texts) free(t);
    }
    int32_t Int(int32_t col, int k) const { return ints[(size_t)col * perInts + k]; }
    const char* Text(int32_t col, int k) const { return texts[(size_t)col * perTexts + k]; }
    // The text, now the caller's to free.
    char* TakeText(int32_t col, int k)
    {
        char*& t = texts[(size_t)col * perTexts + k];
        char* out = t;
        t = nullptr;
        return out;
    }
};

// Reads the first n columns of md on the statement's own environment (s->env).
// 0, or the status of the getter that threw (its exception on the statement's
// error list); a getter the library can do without answers its default.
StatusCode agentReadColumnMeta(AgentStatement* s, jobject md, int32_t n, ColumnMetaKind kind, ColumnMeta* out);
// The metadata of result set rs (a local reference, NULL where the driver has
// none) and its description (a local reference of n columns for
// agentTakeColumnMeta), the description NULL where it equals last (one
// agentDescribeResult gave before, or NULL).
StatusCode agentDescribeResult(AgentStatement* s, jobject rs, jobject last, jobject* md, jobject* description,
                               int32_t* n);
// Reads a description agentDescribeResult gave into out.
StatusCode agentTakeColumnMeta(AgentStatement* s, jobject description, int32_t n, ColumnMeta* out);
