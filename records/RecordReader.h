#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "records/RecordQuery.h"

struct sqlite3;
struct sqlite3_stmt;

// The records file opened for reading, however large: records are streamed or read a page at a
// time, sorted and filtered by SQLite, never all held at once. A file that does not exist, or
// is still to be laid out, holds no records. Used from one thread; Interrupt from any.
class RecordReader {
  public:
    enum class Check {
        Layout,  // the file's header and its layout's version: at once, whatever its size
        Whole,   // besides, SQLite's quick check of every page: a read of the whole file
    };

    explicit RecordReader(std::string path);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // False, with `problem` naming the file in the words the records store uses, when it is not
    // a records file, is of a newer version, is damaged or cannot be opened.
    bool Open(Check check, std::string& problem);
    const std::string& Path() const { return path_; }
    // Whether there was a file to open (rather than none yet).
    bool Opened() const { return db_ != nullptr; }

    // The reads that follow, until Release, see one moment of the file.
    bool Hold(std::string& problem);
    void Release();

    // Calls `each` for every record `query` selects, in its order, until `each` answers false.
    bool ForEach(const RecordQuery& query, const std::function<bool(const ReceiverRecord&)>& each,
                 std::string& problem);
    // Up to `count` rows that follow `after` (the first rows when null) in `query`'s order,
    // among the records written up to `lastId`.
    bool Page(const RecordQuery& query, const RecordRow* after, int64_t lastId, size_t count,
              std::vector<RecordRow>& rows, std::string& problem);
    // The rows `query` selects among the records written after `firstId` up to `lastId`.
    bool Added(const RecordQuery& query, int64_t firstId, int64_t lastId,
               std::vector<RecordRow>& rows, std::string& problem);
    // The last record written so far; 0 when there is none.
    bool LastId(int64_t& id, std::string& problem);
    // The ports that records were written on, in order.
    bool Ports(std::vector<std::string>& ports, std::string& problem);

    // Whether another program has written to the file since the last call (a file that was
    // missing counts once it exists: then it must be opened again).
    bool Changed();
    // Ends a read in progress on another thread, and every read after it.
    void Interrupt();
    // A read ends early, failing, once `abandon` answers true; SQLite asks it as it works, so
    // that a read of the whole file that is no longer wanted stops at once. Set before Open.
    void AbandonWhen(std::function<bool()> abandon) { abandon_ = std::move(abandon); }

  private:
    using Bindings = std::vector<std::pair<const char*, RecordValue>>;
    // Runs `reads` on one moment of the file (the held one, or its own), once its layout's
    // version is known to be one this program reads; a file still to be laid out has no rows.
    bool Within(const std::function<bool(int64_t version)>& reads, std::string& problem);
    // Calls `row` for each row of `sql` until it answers false.
    bool Query(const std::string& sql, const Bindings& values,
               const std::function<bool(sqlite3_stmt*)>& row, std::string& problem);
    // The rows of `query` after `after`, `count` of them at most (0: all), to `each` until it
    // answers false.
    bool Walk(const RecordQuery& query, const RecordRow* after, int64_t lastId, size_t count,
              const std::function<bool(RecordRow&&)>& each, std::string& problem);
    void Close();

    const std::string path_;
    std::mutex mutex_;  // for db_, against Interrupt
    sqlite3* db_ = nullptr;
    std::atomic<bool> interrupted_ = false;
    std::function<bool()> abandon_;
    int64_t dataVersion_ = -1;
};
