/*
 * Fills a records file with a generated history for benchmarks. RecordStore opens (and must report
 * Ready) the file first; then a second, raw SQLite connection runs one recursive query inside a
 * transaction that inserts the rows into the receivers table. Each row's fields come from its
 * index i: ports cycle through eight, hosts through three, and the outcome follows i modulo 100.
 * Returns false with `problem` set when the open or the insert fails.
 */
#pragma once

// A records file of a factory's years: a receiver every 90 s, on eight ports, nine in ten
// loaded, the rest failed, cancelled or dumped. Made in one transaction; a million records take
// some seconds.
#include <sqlite3.h>

#include <string>

#include "records/RecordStore.h"

// The seed row 0 is always made, so count 3 gives i = 0, 1, 2, and count 0 or less still gives one
// row.
inline bool MakeBigRecords(const std::string& path, int count, std::string& problem) {
    RecordStore store(path);
    if (store.Open() != RecordStore::Status::Ready) {
        problem = store.Problem();
        return false;
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // A negative cache_size is in KiB, about 200 MB here. Per hundred rows: i % 100 of 0–89 is
    // loaded, 90–96 failed, 97–98 cancelled, 99 dumped; i = 196 gives 96, so failed.
    const std::string sql =
        "PRAGMA cache_size = -200000; BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count - 1) +
        "), r(i, t, outcome) AS (SELECT i, 1704067200 + i * 90, CASE WHEN i % 100 < 90 THEN "
        "'loaded' WHEN i % 100 < 97 THEN 'failed' WHEN i % 100 < 99 THEN 'cancelled' ELSE "
        "'dumped' END FROM n) "
        "INSERT INTO receivers (started, finished, host, port, device, mode, image, image_size, "
        "image_crc, upgrade_type, output, result, stage, message, bytes_sent, bytes_received, "
        "seconds, flash_type, flash_size, boot_version, slave_damaged, blocks, kind) "
        "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', t + (i % 7) * 0.137, 'unixepoch'), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', t + 80.5, 'unixepoch'), 'bench-' || (i % 3), "
        "'COM' || (i % 8 + 1), '/dev/ttyUSB' || (i % 8), "
        "CASE outcome WHEN 'dumped' THEN 'upload' ELSE 'download' END, "
        "CASE outcome WHEN 'dumped' THEN NULL ELSE '/srv/images/release-' || (i / 50000) || "
        "'.bin' END, 2097152, printf('%08X', (i / 50000) * 2654435761 % 4294967296), "
        "'allcode', CASE outcome WHEN 'dumped' THEN '/srv/dumps/flash-' || i || '.bin' END, "
        "outcome, CASE outcome WHEN 'failed' THEN 'burn' WHEN 'cancelled' THEN 'download' END, "
        "CASE outcome WHEN 'failed' THEN 'Burn Flash error, error address:' || printf('%06X', "
        "i % 16777216) WHEN 'cancelled' THEN 'Interrupted.' END, 2100000 + i % 1000, "
        "900 + i % 100, 80.5, 5, 2097152, 'R7406F-2.' || (i % 4), 0, "
        "'0x424F4F54 R7406F-2.0; 0x21DE0001 R7406F-2.1; 0x21DE0002 R7406F-2.2; 0x21DE0003 "
        "R7406F-2.3', CASE outcome WHEN 'failed' THEN 'refused' WHEN 'cancelled' THEN "
        "'interrupted' END FROM r; COMMIT;";
    char* error = nullptr;
    const bool made = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    // Without SQLite's message, the path is named instead.
    if (!made) problem = error != nullptr ? error : "cannot write " + path;
    // Freeing a null message does nothing, so this also runs on success.
    sqlite3_free(error);
    sqlite3_close(db);
    return made;
}
