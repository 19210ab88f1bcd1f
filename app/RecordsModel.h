#pragma once

#include "app/UiQueue.h"

#include <QAbstractTableModel>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/RecordQuery.h"

class RecordPager;
class RecordReader;
struct PageAnswer;

// The records file as a table, a column a field: rows are read a page at a time as a view
// scrolls to them, sorted and filtered by SQLite on a thread of its own, so that a file of years
// opens at once and the window never waits; records that programs write meanwhile come into
// their places. A file that cannot be read has no rows and a problem that says why.
class RecordsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    static constexpr size_t kPage = 200;

    explicit RecordsModel(std::string path, QObject* parent = nullptr);
    ~RecordsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    void sort(int column, Qt::SortOrder order) override;

    const std::string& Path() const { return path_; }
    const RecordQuery& Query() const { return query_; }
    // Selects and orders anew from the first row; the rows read so far are let go.
    void SetQuery(const RecordQuery& query);
    const ReceiverRecord& Record(int row) const;
    // Why the file cannot be read, in the records store's words; empty while it can.
    const std::string& Problem() const { return problem_; }
    // The ports the file's records were written on.
    std::vector<std::string> Ports();
    // Looks at the file for records written since the last look; a timer does so every second.
    void Refresh();
    // Whether a page is being read.
    bool Reading() const { return reading_; }

  signals:
    void problemChanged();
    // Records written meanwhile were added (some perhaps beyond the rows read so far).
    void recordsAdded();
    // A page was read (it may have had no rows).
    void pageRead();

  private:
    // Asks the pager for the page after the last row, unless one is on its way.
    void AskForPage();
    void OnPage(const PageAnswer& answer);
    // Reads the file anew: its checks, then the first page.
    void Reload();
    void Fail(const std::string& problem);
    // SQLite's quick check of the whole file, on a thread of its own: it reads every page.
    void StartCheck();
    void StopCheck();

    const std::string path_;
    UiQueue posted_{this};  // the pager's pages and the check's verdict, to this thread
    RecordQuery query_;
    std::unique_ptr<RecordReader> reader_;  // the window's own looks: what was added, the ports
    std::unique_ptr<RecordPager> pager_;
    unsigned generation_ = 0;  // of the query the rows are of
    bool reading_ = false;
    bool changedWhileReading_ = false;
    std::vector<RecordRow> rows_;
    int64_t lastId_ = 0;  // the rows are those of the records written up to this one
    bool complete_ = true;
    std::string problem_;
    std::string stamp_;  // the file as it was when it could not be read
    QTimer watch_;

    std::unique_ptr<RecordReader> checker_;
    std::thread check_;
    unsigned checkGeneration_ = 0;
};
