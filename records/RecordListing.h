#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "records/RecordQuery.h"

class RecordReader;

// The records command's three forms of a listing, written a line at a time as the records are
// read, so that a file of any size takes no more memory than a line.
enum class RecordFormat {
    Table,  // the columns an operator looks for first, after a heading
    Csv,    // every field, after a header row
    Json,   // JSON Lines, every field
};

// Writes the records `query` selects through `write`, which answers false when the rest is
// not wanted (a closed pipe). `count` is how many records were listed: a table of none has no
// heading either. False, with `problem`, when the file could not be read.
bool ListRecords(RecordReader& reader, const RecordQuery& query, RecordFormat format,
                 const std::function<bool(const std::string& text)>& write, size_t& count,
                 std::string& problem);

// Lists the records of the records file `path` into the file `file`, made or replaced; `stop`
// ends it early and removes what was written. False, with `problem` naming whichever file was
// at fault, when either could not be read or written.
bool ListRecordsToFile(const std::string& path, const RecordQuery& query, RecordFormat format,
                       const std::string& file, const std::atomic<bool>& stop, size_t& count,
                       std::string& problem);
