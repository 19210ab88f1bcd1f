#include "records/RecordStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

#include "core/platform/Files.h"
#include "core/platform/Machine.h"
#include "records/RecordReader.h"
#include "records/RecordsFile.h"

namespace {

// "KUPR" in the file's header: the file is keyupgrade's records, not another program's database.
constexpr int kApplicationId = 0x4B555052;
// Several ports and several programs write at once; a record waits its turn this long.
constexpr int kBusyMilliseconds = 10000;

// The layout of version 1. It never changes: a new layout is a new version and a migration.
constexpr const char* kSchemaVersion1 = R"(
CREATE TABLE receivers (
    id INTEGER PRIMARY KEY,
    started TEXT NOT NULL,
    finished TEXT NOT NULL,
    host TEXT,
    port TEXT,
    device TEXT,
    mode TEXT NOT NULL,
    image TEXT,
    image_size INTEGER,
    image_crc TEXT,
    upgrade_type TEXT,
    output TEXT,
    result TEXT NOT NULL,
    stage TEXT,
    message TEXT,
    bytes_sent INTEGER NOT NULL,
    bytes_received INTEGER NOT NULL,
    seconds REAL NOT NULL,
    flash_type INTEGER,
    flash_size INTEGER,
    boot_version TEXT,
    slave_damaged INTEGER,
    blocks TEXT
);
CREATE INDEX receivers_by_start ON receivers (started, id);
)";

// Version 2: each record says what kind of failure ended the run.
constexpr const char* kSchemaVersion2 = "ALTER TABLE receivers ADD COLUMN kind TEXT;";
// Version 3: whether the flash read back after the burn held what was loaded.
constexpr const char* kSchemaVersion3 = "ALTER TABLE receivers ADD COLUMN verified TEXT;";

// What the records window sorts and filters by, besides the start. They are no part of the
// layout: any version reads and writes a file with or without them, and the first program to
// open an older file for writing adds them.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS receivers_by_port ON receivers (port, started)",
    "CREATE INDEX IF NOT EXISTS receivers_by_device ON receivers (device, started)",
    "CREATE INDEX IF NOT EXISTS receivers_by_result ON receivers (result, started)",
};

// Step N brings a file from version N - 1 to N.
constexpr const char* kMigrations[] = {kSchemaVersion1, kSchemaVersion2, kSchemaVersion3};
static_assert(std::size(kMigrations) == static_cast<size_t>(kRecordsSchemaVersion),
              "a new version brings its step");

// The columns a later version added: a file of an earlier version is read with NULL for them.
struct AddedColumn {
    std::string_view name;
    int64_t version;
};
constexpr AddedColumn kAddedColumns[] = {{"kind", 2}, {"verified", 3}};

using Status = RecordStore::Status;

struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// SQLite's words for the last error, with the system's when it has them.
std::string Reason(sqlite3* db) {
    if (db == nullptr) return "out of memory";
    std::string reason = sqlite3_errmsg(db);
    const int error = sqlite3_system_errno(db);
    if (error != 0 && (sqlite3_errcode(db) & 0xFF) == SQLITE_CANTOPEN)
        reason += std::string(" (") + std::strerror(error) + ")";
    return reason;
}

bool Execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The first row's columns as numbers, all read at one moment of the file.
template <size_t N>
bool QueryInts(sqlite3* db, const char* sql, std::array<int64_t, N>& values) {
    Statement statement;
    if (sqlite3_prepare_v2(db, sql, -1, &statement.handle, nullptr) != SQLITE_OK) return false;
    if (sqlite3_step(statement.handle) != SQLITE_ROW) return false;
    for (size_t i = 0; i < N; ++i)
        values[i] = sqlite3_column_int64(statement.handle, static_cast<int>(i));
    return true;
}

// The columns of every field, as a file of `version` holds them.
std::string ColumnList(int64_t version = kRecordsSchemaVersion) {
    std::string list;
    for (const RecordField& field : kRecordFields) {
        if (!list.empty()) list += ", ";
        list += RecordColumn(field, version);
    }
    return list;
}

// What is wrong with the file, in words that name it; `busy` when another program only holds
// it for a moment.
struct Trouble {
    std::string problem;
    bool busy = false;

    Status Unwritable(sqlite3* db, const std::string& path) {
        busy = db != nullptr && (sqlite3_errcode(db) & 0xFF) == SQLITE_BUSY;
        problem = path + ": " + Reason(db);
        return Status::Unwritable;
    }
    Status Damaged(const std::string& path, const std::string& what) {
        problem = path + " is damaged (" + what +
                  "); it is left as it is and nothing is "
                  "written to it.";
        return Status::Refused;
    }
    Status NotRecords(const std::string& path, const std::string& what) {
        problem = path + " is not a records file (" + what + "); it is left as it is.";
        return Status::Refused;
    }
};

// A file that exists with contents must begin as every SQLite database does; SQLite is not
// even shown anything else.
Status CheckHeader(const std::string& path, Trouble& trouble) {
    std::error_code ignored;
    const auto kind = std::filesystem::status(path, ignored).type();
    if (kind == std::filesystem::file_type::not_found) return Status::Ready;
    uint64_t length = 0;
    std::string why;
    const UniqueFile file = OpenOrdinaryFile(path, length, why);
    if (!file.Valid()) {
        // A folder or a device under the name is no records file; a file this user may not
        // open is one that cannot be written.
        if (kind == std::filesystem::file_type::regular ||
            kind == std::filesystem::file_type::none) {
            trouble.problem = path + ": " + why;
            return Status::Unwritable;
        }
        return trouble.NotRecords(path, why);
    }
    if (length == 0) return Status::Ready;               // an empty file is an empty database
    static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    uint8_t header[sizeof kMagic] = {};
    if (ReadFileAt(file.Get(), 0, header, sizeof header) != sizeof header ||
        std::memcmp(header, kMagic, sizeof header) != 0) {
        return trouble.NotRecords(path, "not an SQLite database");
    }
    return Status::Ready;
}

// Whether an open database is a records file this program can use; `version` is its layout's,
// 0 for an empty file that is still to be laid out.
Status CheckContents(sqlite3* db, const std::string& path, Trouble& trouble, int64_t& version) {
    // One statement, so that a program laying the file out meanwhile is seen before or after,
    // never half way.
    std::array<int64_t, 3> header{};
    if (!QueryInts(db,
                   "SELECT (SELECT application_id FROM pragma_application_id), "
                   "(SELECT user_version FROM pragma_user_version), "
                   "(SELECT count(*) FROM sqlite_schema)",
                   header)) {
        const int code = sqlite3_errcode(db) & 0xFF;
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
            return trouble.NotRecords(path, Reason(db));
        return trouble.Unwritable(db, path);
    }
    const auto [application, layout, objects] = header;
    version = layout;
    const bool empty = application == 0 && layout == 0 && objects == 0;
    if (!empty && application != kApplicationId)
        return trouble.NotRecords(path, "another program's SQLite database");
    if (version > kRecordsSchemaVersion) {
        trouble.problem = path + " holds records of a newer keyupgrade (version " +
                          std::to_string(version) + "; this one knows up to " +
                          std::to_string(kRecordsSchemaVersion) + "); it is left as it is.";
        return Status::Refused;
    }
    return Status::Ready;
}

// A file that fails SQLite's quick check is never written: a record added to it could be lost
// with the rest, and reading it back would refuse the whole file.
Status QuickCheck(sqlite3* db, const std::string& path, Trouble& trouble) {
    Statement statement;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement.handle, nullptr) !=
            SQLITE_OK ||
        sqlite3_step(statement.handle) != SQLITE_ROW) {
        const int code = sqlite3_errcode(db) & 0xFF;
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            return trouble.Damaged(path, Reason(db));
        return trouble.Unwritable(db, path);
    }
    const auto* verdict = sqlite3_column_text(statement.handle, 0);
    const std::string text = verdict != nullptr ? reinterpret_cast<const char*>(verdict) : "";
    if (text != "ok") return trouble.Damaged(path, text);
    return Status::Ready;
}

// Brings the file to this program's layout, in one transaction that one program at a time
// takes, so that two programs opening a new file at once do not both lay it out.
Status Migrate(sqlite3* db, const std::string& path, Trouble& trouble) {
    if (!Execute(db, "BEGIN IMMEDIATE")) return trouble.Unwritable(db, path);
    int64_t version = 0;
    Status status = CheckContents(db, path, trouble, version);
    // A new file is laid out as version 1 and brought up from there, as an older file is.
    for (int64_t next = version + 1; status == Status::Ready && next <= kRecordsSchemaVersion;
         ++next) {
        std::string step = kMigrations[next - 1];
        if (next == 1) step += "PRAGMA application_id = " + std::to_string(kApplicationId) + ";";
        step += "PRAGMA user_version = " + std::to_string(next) + ";";
        if (!Execute(db, step.c_str())) status = trouble.Unwritable(db, path);
    }
    if (status == Status::Ready && !Execute(db, "COMMIT")) status = trouble.Unwritable(db, path);
    if (status != Status::Ready) Execute(db, "ROLLBACK");
    return status;
}

// Adds the indexes the file lacks, each in a transaction of its own: on a file of years one
// takes seconds, and the other benches' records wait for one at a time. One that cannot be made
// now (another program holds the file, the disk is full) is made by a later opening.
void AddIndexes(sqlite3* db) {
    for (const char* index : kIndexes) {
        const std::string step = std::string("BEGIN IMMEDIATE; ") + index + "; COMMIT;";
        if (!Execute(db, step.c_str())) Execute(db, "ROLLBACK");
    }
}

void Bind(sqlite3_stmt* statement, const ReceiverRecord& record) {
    int index = 1;
    for (const RecordField& field : kRecordFields) {
        std::visit(
            [&](auto member) {
                const auto& value = record.*member;
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::string>) {
                    if (value.empty()) {
                        sqlite3_bind_null(statement, index);
                    } else {
                        sqlite3_bind_text(statement, index, value.data(),
                                          static_cast<int>(value.size()), SQLITE_STATIC);
                    }
                } else if constexpr (std::is_same_v<Value, std::optional<int64_t>>) {
                    if (value) {
                        sqlite3_bind_int64(statement, index, *value);
                    } else {
                        sqlite3_bind_null(statement, index);
                    }
                } else if constexpr (std::is_same_v<Value, int64_t>) {
                    sqlite3_bind_int64(statement, index, value);
                } else {
                    sqlite3_bind_double(statement, index, value);
                }
            },
            field.member);
        ++index;
    }
}

ReceiverRecord FromRow(sqlite3_stmt* statement) {
    ReceiverRecord record;
    int column = 0;
    for (const RecordField& field : kRecordFields) {
        const bool null = sqlite3_column_type(statement, column) == SQLITE_NULL;
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::string>) {
                    const auto* text = sqlite3_column_text(statement, column);
                    if (text != nullptr) value = reinterpret_cast<const char*>(text);
                } else if constexpr (std::is_same_v<Value, std::optional<int64_t>>) {
                    if (!null) value = sqlite3_column_int64(statement, column);
                } else if constexpr (std::is_same_v<Value, int64_t>) {
                    value = sqlite3_column_int64(statement, column);
                } else {
                    value = sqlite3_column_double(statement, column);
                }
            },
            field.member);
        ++column;
    }
    return record;
}

}  // namespace

std::string DefaultRecordsPath() {
    return UserDataFolder() + "/keyupgrade/records.sqlite";
}

RecordStore::RecordStore(std::string path) : path_(std::move(path)) {}

RecordStore::~RecordStore() {
    CloseLocked();
}

std::string RecordStore::Problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

RecordStore::Status RecordStore::Open() {
    std::lock_guard lock(mutex_);
    return OpenLocked();
}

void RecordStore::CloseLocked() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

RecordStore::Status RecordStore::OpenLocked() {
    if (insert_ != nullptr) return Status::Ready;
    toldOfWaiting_ = false;
    // Another program may hold the file for a moment in ways SQLite does not wait out (making
    // it, switching it to write-ahead logging): those are tried again, as long as a record
    // would wait its turn.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        bool busy = false;
        const Status status = OpenOnce(busy);
        if (status == Status::Ready || !busy || std::chrono::steady_clock::now() > deadline) {
            return status;
        }
        NoteWaiting(since);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RecordStore::SetWaitingNotice(std::function<void(const std::string&)> notice) {
    std::lock_guard lock(mutex_);
    waitingNotice_ = std::move(notice);
}

void RecordStore::NoteWaiting(std::chrono::steady_clock::time_point since) {
    if (toldOfWaiting_ || std::chrono::steady_clock::now() - since < std::chrono::seconds(1))
        return;
    toldOfWaiting_ = true;
    if (waitingNotice_)
        waitingNotice_("waiting for the records file... (another program holds " + path_ + ")");
}

int RecordStore::WaitWhileBusy(void* store, int count) {
    auto* self = static_cast<RecordStore*>(store);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        self->busySince_ = now;
        self->toldOfWaiting_ = false;
    }
    if (now - self->busySince_ > std::chrono::milliseconds(kBusyMilliseconds)) return 0;
    self->NoteWaiting(self->busySince_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

RecordStore::Status RecordStore::OpenOnce(bool& busy) {
    CloseLocked();
    Trouble trouble;
    const auto done = [&](Status status) {
        if (status != Status::Ready) CloseLocked();
        problem_ = trouble.problem;
        busy = trouble.busy;
        return status;
    };
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    Status status = CheckHeader(path_, trouble);
    if (status != Status::Ready) return done(status);
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_handler(db_, &RecordStore::WaitWhileBusy, this);
        int64_t version = 0;
        status = CheckContents(db_, path_, trouble, version);
        if (status == Status::Ready && version > 0) status = QuickCheck(db_, path_, trouble);
        // Write-ahead logging lets writers and readers go on side by side; FULL puts each
        // commit on the disk before it returns.
        std::array<int64_t, 1> mode{};
        if (status == Status::Ready && (!QueryInts(db_, "PRAGMA journal_mode = WAL", mode) ||
                                        !Execute(db_, "PRAGMA synchronous = FULL"))) {
            status = trouble.Unwritable(db_, path_);
        }
        if (status == Status::Ready) status = Migrate(db_, path_, trouble);
        if (status == Status::Ready) AddIndexes(db_);
        std::string marks = "?";
        for (size_t i = 1; i < kRecordFieldCount; ++i)
            marks += ", ?";
        const std::string insert =
            "INSERT INTO receivers (" + ColumnList() + ") VALUES (" + marks + ")";
        if (status == Status::Ready &&
            sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
            status = trouble.Unwritable(db_, path_);
        }
    } else {
        status = trouble.Unwritable(db_, path_);
    }
    return done(status);
}

std::string RecordStore::Write(const ReceiverRecord& record) {
    std::lock_guard lock(mutex_);
    const auto warning = [this](const std::string& why) {
        return "The receiver's record could not be written: " + why;
    };
    if (OpenLocked() != Status::Ready) return warning(problem_);
    Bind(insert_, record);
    const int result = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    if (result != SQLITE_DONE) {
        problem_ = path_ + ": " + Reason(db_);
        return warning(problem_);
    }
    return {};
}

bool RecordStore::Read(const std::string& path, const RecordFilter& filter,
                       std::vector<ReceiverRecord>& records, std::string& problem) {
    records.clear();
    RecordReader reader(path);
    if (!reader.Open(RecordReader::Check::Whole, problem)) return false;
    RecordQuery query;
    query.filter = filter;
    return reader.ForEach(
        query,
        [&](const ReceiverRecord& record) {
            records.push_back(record);
            return true;
        },
        problem);
}

std::string RecordColumn(const RecordField& field, int64_t version) {
    const bool later = std::any_of(std::begin(kAddedColumns), std::end(kAddedColumns),
                                   [&](const AddedColumn& added) {
                                       return added.name == field.name && added.version > version;
                                   });
    return std::string(later ? std::string_view("NULL") : field.name);
}

std::string RecordColumnList(int64_t version) {
    return ColumnList(version);
}

ReceiverRecord RecordFromRow(sqlite3_stmt* statement) {
    return FromRow(statement);
}

RecordsOpening OpenRecordsForReading(const std::string& path, sqlite3*& db, std::string& problem) {
    std::error_code ignored;
    if (std::filesystem::status(path, ignored).type() == std::filesystem::file_type::not_found)
        return RecordsOpening::Missing;
    Trouble trouble;
    if (CheckHeader(path, trouble) != Status::Ready) {
        problem = trouble.problem;
        return RecordsOpening::Failed;
    }
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        trouble.Unwritable(db, path);
        sqlite3_close_v2(db);
        db = nullptr;
        problem = trouble.problem;
        return RecordsOpening::Failed;
    }
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    return RecordsOpening::Opened;
}

bool ReadableRecordsVersion(sqlite3* db, const std::string& path, int64_t& version,
                            std::string& problem) {
    Trouble trouble;
    if (CheckContents(db, path, trouble, version) == Status::Ready) return true;
    problem = trouble.problem;
    return false;
}

bool RecordsIntact(sqlite3* db, const std::string& path, std::string& problem) {
    Trouble trouble;
    if (QuickCheck(db, path, trouble) == Status::Ready) return true;
    problem = trouble.problem;
    return false;
}

std::string RecordsReadProblem(sqlite3* db, const std::string& path) {
    Trouble trouble;
    const int code = sqlite3_errcode(db) & 0xFF;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
        trouble.Damaged(path, Reason(db));
    } else {
        trouble.Unwritable(db, path);
    }
    return trouble.problem;
}
