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
    // Answers in parentheses stand for outcomes, not values: "(cannot open)", "(no row)" when the
    // statement yields no row (as ALTER or INSERT do), and "(null)" for a NULL first column. A
    // statement that fails to prepare answers with SQLite's error message.
    std::string answer = "(cannot open)";
    // Opens read-write and creates a missing file, so a maker can start a database from nothing.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        answer = "(no row)";
        // Only the first statement in sql is prepared, and it is stepped once; a statement that
        // changes data does so when stepped.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            answer = sqlite3_errmsg(db);
        } else if (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            answer = text ? reinterpret_cast<const char*>(text) : "(null)";
        }
        // Finalizing a null statement does nothing, so this runs on every path.
        sqlite3_finalize(statement);
    }
    // sqlite3_open_v2 usually hands back a handle even when opening fails, so closing runs on
    // every path; closing a null handle does nothing.
    sqlite3_close_v2(db);
    return answer;
}

// The whole file as bytes; a missing file gives an empty string.
inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files that the records must refuse, by what they are.
struct RefusedFile {
    // Names the case in the test's trace.
    const char* what;
    // Creates the file at the given path.
    void (*make)(const std::string& path);
};
inline const std::vector<RefusedFile>& RefusedFiles() {
    // Built once, on first call, and kept for the rest of the process.
    static const std::vector<RefusedFile> files = {
        {"not an SQLite database",
         [](const std::string& path) {
             // A CSV text file, which is not an SQLite database.
             std::ofstream(path) << "started,finished\n2024-01-01,2024-01-01\n";
         }},
        {"records of a newer version",
         [](const std::string& path) {
             // First a real records file, then its version set one above the one this code knows.
             RecordStore(path).Open();
             SqliteAnswer(path,
                          "PRAGMA user_version = " + std::to_string(kRecordsSchemaVersion + 1));
         }},
        {"another program's database",
         [](const std::string& path) { SqliteAnswer(path, "CREATE TABLE photos (name TEXT)"); }},
        {"a records file damaged in its middle",
         [](const std::string& path) {
             // A real records file, created by the store.
             RecordStore(path).Open();
             // Enough rows for several pages, all in the file itself (not its log).
             SqliteAnswer(path,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 300) INSERT INTO receivers (started, finished, mode, "
                          "result, bytes_sent, bytes_received, seconds, message) SELECT "
                          "'2024-01-01', '2024-01-01', 'download', 'loaded', 0, 0, 1, "
                          "printf('%0200d', i) FROM n");
             // A truncating checkpoint moves everything from the write-ahead log into the database
             // file and empties the log, so the overwrite below hits the stored rows.
             SqliteAnswer(path, "PRAGMA wal_checkpoint(TRUNCATE)");
             // A whole page, its header too: whichever table or index holds it, the page is
             // no longer one.
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             // Assumes SQLite's default 4096-byte page. The offset 3 × 4096 starts the fourth
             // page, past the first page and its file header, so the file still opens as SQLite
             // and the damage is only in its middle.
             file.seekp(3 * 4096);
             const std::string garbage(4096, '\x55');
             file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         }},
    };
    return files;
}

// A few receivers of every end, on several ports, with the texts that need care in a table, a
// CSV cell or JSON: formulas, quotes, a line break, bytes that are not UTF-8. Written in this
// order; their starts are not.
inline std::vector<ReceiverRecord> SampleRecords() {
    // A completely filled successful load, which most of the others copy and change.
    ReceiverRecord loaded;
    loaded.started = "2024-05-02T08:00:00.000Z";
    loaded.finished = "2024-05-02T08:00:17.437Z";
    loaded.host = "bench-3";
    loaded.port = "COM1";
    loaded.device = "/dev/ttyUSB0";
    loaded.mode = "download";
    loaded.image = "/srv/images/release 7.bin";
    loaded.imageSize = 189056;
    loaded.imageCrc = "4BEE339C";
    loaded.upgradeType = "allcode";
    loaded.result = "loaded";
    loaded.bytesSent = 124110;
    loaded.bytesReceived = 761;
    loaded.seconds = 17.437;
    loaded.flashType = 5;
    loaded.flashSize = 0x200000;
    loaded.bootVersion = "DEMO-1.0";
    loaded.slaveDamaged = 0;
    loaded.blocks = "0x424F4F54 DEMO-1.0; 0x21DE0001 DEMO-1.0";

    // A dump: no image, flash description or blocks.
    ReceiverRecord dumped;
    dumped.started = "2024-05-01T09:30:00.250Z";
    dumped.finished = "2024-05-01T09:33:10.750Z";
    dumped.host = "bench-3";
    dumped.port = "COM2";
    dumped.device = "/dev/ttyS1";
    dumped.mode = "upload";
    dumped.output = "/tmp/flash.bin";
    dumped.result = "dumped";
    dumped.bytesReceived = 2097152;
    dumped.seconds = 190.5;

    // Same start day as loaded, a millisecond before it, on COM2.
    ReceiverRecord refused = loaded;
    refused.started = "2024-05-02T07:59:59.999Z";
    refused.port = "COM2";
    refused.device = "/dev/ttyS1";
    refused.result = "failed";
    refused.stage = "burn";
    refused.message = "Burn Flash error, error address:0A1B2C";
    refused.kind = "refused";

    ReceiverRecord cancelled = loaded;
    cancelled.started = "2024-05-03T10:00:00.000Z";
    cancelled.finished = "2024-05-03T10:00:03.500Z";
    cancelled.port = "/dev/ttyUSB1";
    cancelled.device = "/dev/ttyUSB1";
    // An image name that starts with =, for the formula handling of tables and CSV.
    cancelled.image = "=cmd|' /C calc'!A0";
    cancelled.result = "cancelled";
    cancelled.stage = "download";
    cancelled.message = "Interrupted.";
    cancelled.kind = "interrupted";
    cancelled.bytesSent = 5000;
    cancelled.seconds = 3.5;

    ReceiverRecord mismatch = loaded;
    mismatch.started = "2024-05-03T11:00:00.000Z";
    mismatch.finished = "2024-05-03T11:20:34.568Z";
    mismatch.port = "COM10";
    mismatch.device = "/dev/ttyUSB9";
    // An image name mixing valid UTF-8 with a byte that is not.
    mismatch.image = "/srv/images/caf\xC3\xA9 \xFFnew.bin";
    mismatch.upgradeType = "allcode + bootloader";
    mismatch.result = "failed";
    mismatch.stage = "receiver information";
    mismatch.message = "Block list not match, \"upgrade all\"\nAre you sure?";
    mismatch.kind = "refused";
    mismatch.bootVersion = "+1";
    mismatch.blocks = "0x424F4F54 +1, 0x21DE0001 @2";
    mismatch.seconds = 1234.5678;
    // No flash type, so this field reads back as null.
    mismatch.flashType.reset();

    ReceiverRecord again = loaded;
    // Shares mismatch's start, so sorting by start has a tie to break.
    again.started = mismatch.started;
    again.finished = "2024-05-03T11:00:20.000Z";
    again.host = "bench-4";
    // Returned in write order; written to a new file, they become ids 1 to 6.
    return {loaded, dumped, refused, cancelled, mismatch, again};
}

// The records a file holds, all of them.
inline std::vector<ReceiverRecord> AllRecords(const std::string& path) {
    std::vector<ReceiverRecord> records;
    std::string problem;
    // Read's result and problem are dropped; callers see only the records and check how many there
    // are.
    RecordStore::Read(path, {}, records, problem);
    return records;
}
