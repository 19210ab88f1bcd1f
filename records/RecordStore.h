#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "records/ReceiverRecord.h"
#include "records/RecordSink.h"

struct sqlite3;
struct sqlite3_stmt;

// The version of the records file's layout that this program writes. A later version that
// changes the layout raises it and brings older files up to date when it opens them.
inline constexpr int kRecordsSchemaVersion = 3;

// $XDG_DATA_HOME/keyupgrade/records.sqlite, or ~/.local/share/keyupgrade/records.sqlite.
std::string DefaultRecordsPath();

// The records file: an SQLite database that several ports and several programs write at once.
// Each record is committed, and on the disk, before Write returns, so that a record survives a
// crash or a pulled plug.
class RecordStore : public RecordSink {
  public:
    enum class Status {
        Ready,
        Refused,     // not a records file, or one of a newer version: it is left as it is
        Unwritable,  // it cannot be written now (a read-only folder, a full disk)
    };

    explicit RecordStore(std::string path);
    ~RecordStore() override;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Opens the file for writing, making it and its folder when they are missing. When it is
    // not Ready, Problem() says why, naming the file.
    Status Open();
    const std::string& Path() const { return path_; }
    std::string Problem() const;

    // Commits the record; a file that could not be opened is tried again. Safe from several
    // threads at once.
    std::string Write(const ReceiverRecord& record) override;

    // Called (on the writing thread) once another program has held the file for a second
    // while a record waits: the operator hears why the bench paused. The text names the file.
    void SetWaitingNotice(std::function<void(const std::string&)> notice);

    // The records of `path` that `filter` selects, oldest first, all at once (RecordReader
    // streams them, or reads a page at a time). A file that does not exist holds none. False,
    // with `problem` naming the file, when it cannot be read or is refused.
    static bool Read(const std::string& path, const RecordFilter& filter,
                     std::vector<ReceiverRecord>& records, std::string& problem);

  private:
    Status OpenLocked();
    // SQLite's busy handler: waits in short steps, at most kBusyMilliseconds, and tells of the
    // wait after a second.
    static int WaitWhileBusy(void* store, int count);
    // Tells of a wait that began at `since`, once, when it has lasted a second.
    void NoteWaiting(std::chrono::steady_clock::time_point since);
    // One try; `busy` when another program held the file for a moment.
    Status OpenOnce(bool& busy);
    void CloseLocked();

    const std::string path_;
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::string problem_;
    std::function<void(const std::string&)> waitingNotice_;
    std::chrono::steady_clock::time_point busySince_{};
    bool toldOfWaiting_ = false;
};
