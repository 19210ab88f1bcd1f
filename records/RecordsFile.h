#pragma once

// What the records store and the records reader share of the file: its checks, told in the same
// words, and its columns as each version of the layout holds them. Defined in RecordStore.cpp.
#include <cstdint>
#include <string>

#include "records/ReceiverRecord.h"

struct sqlite3;
struct sqlite3_stmt;

// The column that holds `field` in a file of `version`: its name, or NULL where that version
// has none.
std::string RecordColumn(const RecordField& field, int64_t version);
// Every field's column in the order of kRecordFields, for a SELECT.
std::string RecordColumnList(int64_t version);
// The record held by the columns of RecordColumnList(), which begin the row.
ReceiverRecord RecordFromRow(sqlite3_stmt* statement);

enum class RecordsOpening {
    Opened,
    Missing,  // no file: no records
    Failed,
};
// Opens `path` read-only, once it is seen to begin as a database; `problem` names the file.
RecordsOpening OpenRecordsForReading(const std::string& path, sqlite3*& db, std::string& problem);
// Within a read transaction: the layout's version, 0 while the file is still to be laid out.
// False, with the problem, for a file that is not a records file or is of a newer version.
bool ReadableRecordsVersion(sqlite3* db, const std::string& path, int64_t& version,
                            std::string& problem);
// SQLite's quick check over the whole file: false, with the problem, for a damaged one.
bool RecordsIntact(sqlite3* db, const std::string& path, std::string& problem);
// Why a read failed: a damaged file says so; anything else names the file and SQLite's reason.
std::string RecordsReadProblem(sqlite3* db, const std::string& path);
