/*
 * Reads the records file through one SQLite connection, for listings, pages of a view and records
 * added since a given id. Every read goes through Within. It wraps the read in a transaction, or
 * joins one that Hold began, and learns the file's layout version, so the SQL is built with
 * RecordColumn for that version. Walk builds paged SELECTs from the query's conditions and a
 * resume point. Interrupt, called from another thread, and the abandon predicate, polled by
 * SQLite's progress handler, end a read in progress.
 */
#include "records/RecordReader.h"

#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <utility>

#include "records/RecordsFile.h"

namespace {

using Bindings = std::vector<std::pair<const char*, RecordValue>>;

// What an interrupted read says, should anyone still listen.
constexpr const char* kInterrupted = "the reading was stopped";

// Finalizes its statement on every return path; finalizing a null handle does nothing.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// "%text%" for LIKE, with LIKE's own characters taken as they are.
std::string Containing(const std::string& text) {
    // "50%_a" becomes "%50\%\_a%", matched with ESCAPE '\' in Conditions.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// The query's filters as SQL, with only the conditions it sets, so that SQLite can choose the
// index each of them has.
std::string Conditions(const RecordQuery& query, int64_t version) {
    // " WHERE 1" lets every condition start with AND. An until of "2024-05-01" keeps starts before
    // "2024-05-02", so the whole last day is in. A text search covers each text field that has a
    // column in this version; when none has, "0" selects nothing.
    std::string where = " WHERE 1";
    if (!query.filter.since.empty()) where += " AND started >= :since";
    if (!query.until.empty()) where += " AND started < date(:until, '+1 day')";
    if (!query.filter.port.empty()) where += " AND (port = :port OR device = :port)";
    if (!query.filter.result.empty()) where += " AND result = :result";
    if (!query.text.empty()) {
        std::string any;
        for (const RecordField& field : kRecordFields) {
            const std::string column = RecordColumn(field, version);
            if (!IsTextField(field) || column == "NULL") continue;
            any += (any.empty() ? "" : " OR ") + column + " LIKE :text ESCAPE '\\'";
        }
        where += " AND (" + (any.empty() ? std::string("0") : any) + ")";
    }
    return where;
}

Bindings FilterValues(const RecordQuery& query) {
    Bindings values;
    const auto add = [&](const char* name, const std::string& value) {
        // Only set filters are bound, matching the conditions Conditions wrote. :port is bound
        // once and serves both of its uses.
        if (!value.empty()) values.emplace_back(name, value);
    };
    add(":since", query.filter.since);
    add(":until", query.until);
    add(":port", query.filter.port);
    add(":result", query.filter.result);
    if (!query.text.empty()) values.emplace_back(":text", Containing(query.text));
    return values;
}

void Bind(sqlite3_stmt* statement, const Bindings& values) {
    for (const auto& [name, value] : values) {
        const int index = sqlite3_bind_parameter_index(statement, name);
        // A name the statement lacks is skipped: :count without a LIMIT, or :key in the part that
        // reads rows with no value.
        if (index == 0) continue;
        if (const auto* text = std::get_if<std::string>(&value)) {
            // SQLITE_TRANSIENT has SQLite copy the text, so the binding does not depend on the
            // Bindings living on.
            sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                              SQLITE_TRANSIENT);
        } else if (const auto* whole = std::get_if<int64_t>(&value)) {
            sqlite3_bind_int64(statement, index, *whole);
        } else if (const auto* real = std::get_if<double>(&value)) {
            sqlite3_bind_double(statement, index, *real);
        } else {
            sqlite3_bind_null(statement, index);
        }
    }
}

RecordValue ColumnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(statement, column);
        case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
        case SQLITE_NULL: return std::monostate{};
        // Texts and blobs are both taken as bytes with their length, so a text holding NUL bytes
        // is kept whole.
        default: {
            const auto* text = sqlite3_column_blob(statement, column);
            const int size = sqlite3_column_bytes(statement, column);
            return std::string(static_cast<const char*>(text), static_cast<size_t>(size));
        }
    }
}

// A row of "SELECT <every field>, id, <sorted field>".
RecordRow ReadRow(sqlite3_stmt* statement) {
    RecordRow row;
    row.record = RecordFromRow(statement);
    // With 24 fields, the id is column 24 and the sort key column 25.
    row.id = sqlite3_column_int64(statement, static_cast<int>(kRecordFieldCount));
    row.key = ColumnValue(statement, static_cast<int>(kRecordFieldCount) + 1);
    return row;
}

const RecordField& SortedField(const RecordQuery& query) {
    // An out-of-range sortField sorts by the first field, the start.
    return kRecordFields[query.sortField < kRecordFieldCount ? query.sortField : 0];
}

}  // namespace

RecordReader::RecordReader(std::string path) : path_(std::move(path)) {}

RecordReader::~RecordReader() {
    Close();
}

void RecordReader::Close() {
    // Under the lock, so that Interrupt never calls sqlite3_interrupt on a handle being closed.
    std::lock_guard lock(mutex_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool RecordReader::Open(Check check, std::string& problem) {
    Close();
    // -1 stands for no version, so the Changed call after opening records the current one.
    dataVersion_ = -1;
    sqlite3* db = nullptr;
    switch (OpenRecordsForReading(path_, db, problem)) {
        // A missing file is no failure: db_ stays null and every later read yields nothing.
        case RecordsOpening::Missing: return true;
        case RecordsOpening::Failed: return false;
        case RecordsOpening::Opened: break;
    }
    if (abandon_) {
        // SQLite calls the predicate every 1000 virtual machine steps, and a nonzero answer
        // interrupts the running statement.
        sqlite3_progress_handler(
            db, 1000,
            [](void* reader) { return static_cast<RecordReader*>(reader)->abandon_() ? 1 : 0; },
            this);
    }
    {
        std::lock_guard lock(mutex_);
        db_ = db;
        // An Interrupt that came before opening still stops the new connection.
        if (interrupted_) sqlite3_interrupt(db_);
    }
    Changed();
    // The version and the check see one moment of the file, as the store's own opening does.
    const bool readable =
        Within([&](int64_t) { return check != Check::Whole || RecordsIntact(db_, path_, problem); },
               problem);
    if (!readable) Close();
    return readable;
}

bool RecordReader::Within(const std::function<bool(int64_t version)>& reads, std::string& problem) {
    if (db_ == nullptr) return true;
    if (interrupted_) {
        problem = path_ + ": " + kInterrupted;
        return false;
    }
    // Autocommit means no transaction is open. Otherwise Hold began one, which Within joins and
    // leaves to Release to end.
    const bool own = sqlite3_get_autocommit(db_) != 0;
    if (own && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        problem = RecordsReadProblem(db_, path_);
        return false;
    }
    int64_t version = 0;
    bool ok = ReadableRecordsVersion(db_, path_, version, problem);
    // A file made but not yet laid out holds no records.
    if (ok && version > 0) ok = reads(version);
    if (own) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
}

bool RecordReader::Query(const std::string& sql, const Bindings& values,
                         const std::function<bool(sqlite3_stmt*)>& row, std::string& problem) {
    if (interrupted_) {
        problem = path_ + ": " + kInterrupted;
        return false;
    }
    Statement statement;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement.handle, nullptr) != SQLITE_OK) {
        problem = RecordsReadProblem(db_, path_);
        return false;
    }
    Bind(statement.handle, values);
    int step;
    while ((step = sqlite3_step(statement.handle)) == SQLITE_ROW) {
        // A false from the callback ends the rows early and still counts as a good read; LastId
        // relies on that.
        if (!row(statement.handle)) return true;
    }
    // Any other end, SQLITE_INTERRUPT from an interrupt or an abandon included, is reported as a
    // read problem.
    if (step != SQLITE_DONE) {
        problem = RecordsReadProblem(db_, path_);
        return false;
    }
    return true;
}

bool RecordReader::Hold(std::string& problem) {
    if (db_ == nullptr || sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    problem = RecordsReadProblem(db_, path_);
    return false;
}

void RecordReader::Release() {
    if (db_ != nullptr) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

bool RecordReader::Walk(const RecordQuery& query, const RecordRow* after, int64_t lastId,
                        size_t count, const std::function<bool(RecordRow&&)>& each,
                        std::string& problem) {
    const RecordField& field = SortedField(query);
    const bool byStart = field.name == "started";
    const std::string direction = query.descending ? " DESC" : " ASC";
    const std::string beyond = query.descending ? " < " : " > ";
    // The rows whose sorted field has a value, and those where it has none, which SQLite orders
    // before every value: each part is read along its own index.
    enum class Part { Values, Nothing };
    // Reading by start needs one part and no IS NULL split.
    std::vector<Part> parts = {Part::Values};
    if (!byStart) {
        // Ascending reads rows with no value first and descending reads them last, as SQLite
        // orders NULL before every value.
        parts = query.descending ? std::vector{Part::Values, Part::Nothing}
                                 : std::vector{Part::Nothing, Part::Values};
    }
    size_t part = 0;
    // A resume point's key tells which part it lies in, and the parts before that one are skipped.
    if (after != nullptr && !byStart) {
        const Part of =
            std::holds_alternative<std::monostate>(after->key) ? Part::Nothing : Part::Values;
        while (parts[part] != of)
            ++part;
    }
    return Within(
        [&](int64_t version) {
            const std::string column = byStart ? "started" : RecordColumn(field, version);
            size_t given = 0;
            bool more = true;
            // Only the first part read resumes after `after`; a later part is read from its start.
            for (bool keyed = after != nullptr; part < parts.size() && more;
                 ++part, keyed = false) {
                std::string sql = "SELECT " + RecordColumnList(version) + ", id, " + column +
                                  " FROM receivers" + Conditions(query, version) +
                                  " AND id <= :last";
                if (parts[part] == Part::Values) {
                    if (!byStart) sql += " AND " + column + " IS NOT NULL";
                    // The row-value comparison picks up just after `after` in the same order as
                    // ORDER BY, with id making that order total, so pages neither repeat nor skip
                    // rows.
                    if (keyed && byStart) sql += " AND (started, id)" + beyond + "(:started, :id)";
                    if (keyed && !byStart)
                        sql +=
                            " AND (" + column + ", started, id)" + beyond + "(:key, :started, :id)";
                    sql += " ORDER BY ";
                    if (!byStart) sql += column + direction + ", ";
                } else {
                    sql += " AND " + column + " IS NULL";
                    if (keyed) sql += " AND (started, id)" + beyond + "(:started, :id)";
                    sql += " ORDER BY ";
                }
                sql += "started" + direction + ", id" + direction;
                if (count > 0) sql += " LIMIT :count";
                Bindings values = FilterValues(query);
                values.emplace_back(":last", lastId);
                // Across parts the LIMIT is what remains: with a count of 50 and 30 rows from the
                // values part, the part with no value gets 20.
                values.emplace_back(":count", static_cast<int64_t>(count - given));
                if (keyed) {
                    values.emplace_back(":key", after->key);
                    values.emplace_back(":started", after->record.started);
                    values.emplace_back(":id", after->id);
                }
                const bool read = Query(
                    sql, values,
                    [&](sqlite3_stmt* statement) {
                        ++given;
                        // more turns false once the caller declines a row or the page is full, and
                        // that also ends the loop over parts.
                        more = each(ReadRow(statement)) && (count == 0 || given < count);
                        return more;
                    },
                    problem);
                if (!read) return false;
            }
            return true;
        },
        problem);
}

bool RecordReader::ForEach(const RecordQuery& query,
                           const std::function<bool(const ReceiverRecord&)>& each,
                           std::string& problem) {
    // The largest id and a count of 0 select every record, with no LIMIT.
    return Walk(
        query, nullptr, std::numeric_limits<int64_t>::max(), 0,
        [&](RecordRow&& row) { return each(row.record); }, problem);
}

bool RecordReader::Page(const RecordQuery& query, const RecordRow* after, int64_t lastId,
                        size_t count, std::vector<RecordRow>& rows, std::string& problem) {
    rows.clear();
    if (count == 0) return true;
    return Walk(
        query, after, lastId, count,
        [&](RecordRow&& row) {
            rows.push_back(std::move(row));
            return true;
        },
        problem);
}

bool RecordReader::Added(const RecordQuery& query, int64_t firstId, int64_t lastId,
                         std::vector<RecordRow>& rows, std::string& problem) {
    rows.clear();
    return Within(
        [&](int64_t version) {
            const std::string column = RecordColumn(SortedField(query), version);
            // Rows written after firstId up to lastId, in the order written whatever the sort. The
            // sort key is read too, so each row can be placed by it.
            const std::string sql = "SELECT " + RecordColumnList(version) + ", id, " + column +
                                    " FROM receivers" + Conditions(query, version) +
                                    " AND id > :first AND id <= :last ORDER BY id";
            Bindings values = FilterValues(query);
            values.emplace_back(":first", firstId);
            values.emplace_back(":last", lastId);
            return Query(
                sql, values,
                [&](sqlite3_stmt* statement) {
                    rows.push_back(ReadRow(statement));
                    return true;
                },
                problem);
        },
        problem);
}

bool RecordReader::LastId(int64_t& id, std::string& problem) {
    id = 0;
    return Within(
        [&](int64_t) {
            return Query(
                "SELECT max(id) FROM receivers", {},
                [&](sqlite3_stmt* statement) {
                    // max(id) of an empty table is NULL, read as 0; returning false stops after
                    // this single row.
                    id = sqlite3_column_int64(statement, 0);
                    return false;
                },
                problem);
        },
        problem);
}

bool RecordReader::Ports(std::vector<std::string>& ports, std::string& problem) {
    ports.clear();
    return Within(
        [&](int64_t) {
            return Query(
                "SELECT DISTINCT port FROM receivers WHERE port IS NOT NULL ORDER BY port", {},
                [&](sqlite3_stmt* statement) {
                    const auto* port = sqlite3_column_text(statement, 0);
                    if (port != nullptr) ports.emplace_back(reinterpret_cast<const char*>(port));
                    return true;
                },
                problem);
        },
        problem);
}

bool RecordReader::Changed() {
    if (db_ == nullptr) {
        std::error_code ignored;
        // With no connection, a change is whether the file now exists, so a file made after a
        // missing-file open is noticed.
        return std::filesystem::exists(path_, ignored);
    }
    int64_t version = dataVersion_;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        version = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    const bool changed = version != dataVersion_;
    dataVersion_ = version;
    return changed;
}

void RecordReader::Interrupt() {
    std::lock_guard lock(mutex_);
    // The flag is never cleared: every later Within and Query fails with kInterrupted, and a
    // statement running now is stopped.
    interrupted_ = true;
    if (db_ != nullptr) sqlite3_interrupt(db_);
}
