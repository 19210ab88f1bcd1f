#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "records/ReceiverRecord.h"

// What a view of the records selects and in which order.
struct RecordQuery {
    RecordFilter filter;
    std::string until;     // the last day selected, "YYYY-MM-DD"; empty: up to now
    std::string text;      // a text that some text field holds; ASCII letters in either case
    size_t sortField = 0;  // into kRecordFields: the start by default
    bool descending = false;

    bool operator==(const RecordQuery&) const = default;
};

// A field's value as the file holds it: nothing, a number or a text.
using RecordValue = std::variant<std::monostate, int64_t, double, std::string>;

// A record as it was read, with what places it in a query's order.
struct RecordRow {
    int64_t id = 0;   // the order it was written in
    RecordValue key;  // the sorted field
    ReceiverRecord record;
};

// Whether `a` comes before `b` in `query`'s order: by the sorted field as SQLite orders it
// (nothing first, then numbers, then texts byte by byte), then by the start, then as written.
bool ComesBefore(const RecordQuery& query, const RecordRow& a, const RecordRow& b);
