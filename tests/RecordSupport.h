#pragma once

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/RecordStore.h"

// Runs `sql` on the file at `path` straight through SQLite; the first column of the first row.
inline std::string SqliteAnswer(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string answer = "(cannot open)";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        answer = "(no row)";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            answer = sqlite3_errmsg(db);
        } else if (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            answer = text ? reinterpret_cast<const char*>(text) : "(null)";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return answer;
}

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files that the records must refuse, by what they are.
struct RefusedFile {
    const char* what;
    void (*make)(const std::string& path);
};
inline const std::vector<RefusedFile>& RefusedFiles() {
    static const std::vector<RefusedFile> files = {
        {"not an SQLite database",
         [](const std::string& path) {
             std::ofstream(path) << "started,finished\n2024-01-01,2024-01-01\n";
         }},
        {"records of a newer version",
         [](const std::string& path) {
             RecordStore(path).Open();
             SqliteAnswer(path,
                          "PRAGMA user_version = " + std::to_string(kRecordsSchemaVersion + 1));
         }},
        {"another program's database",
         [](const std::string& path) { SqliteAnswer(path, "CREATE TABLE photos (name TEXT)"); }},
        {"a records file damaged in its middle",
         [](const std::string& path) {
             RecordStore(path).Open();
             // Enough rows for several pages, all in the file itself (not its log).
             SqliteAnswer(path,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 300) INSERT INTO receivers (started, finished, mode, "
                          "result, bytes_sent, bytes_received, seconds, message) SELECT "
                          "'2024-01-01', '2024-01-01', 'download', 'loaded', 0, 0, 1, "
                          "printf('%0200d', i) FROM n");
             SqliteAnswer(path, "PRAGMA wal_checkpoint(TRUNCATE)");
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(3 * 4096 + 100);
             const std::string garbage(2000, '\x55');
             file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         }},
    };
    return files;
}

// The records a file holds, all of them.
inline std::vector<ReceiverRecord> AllRecords(const std::string& path) {
    std::vector<ReceiverRecord> records;
    std::string problem;
    RecordStore::Read(path, {}, records, problem);
    return records;
}
