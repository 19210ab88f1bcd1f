#include "app/RecordsModel.h"

#include <algorithm>
#include <filesystem>

#include "records/RecordPager.h"
#include "records/RecordReader.h"

namespace {

// The file's size and time, and its log's, as one text that changes when either does.
std::string FileStamp(const std::string& path) {
    std::string stamp;
    for (const std::string& name : {path, path + "-wal"}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(name, error);
        const auto time = std::filesystem::last_write_time(name, error);
        stamp += error ? "-;"
                       : std::to_string(size) + "@" +
                             std::to_string(time.time_since_epoch().count()) + ";";
    }
    return stamp;
}

}  // namespace

RecordsModel::RecordsModel(std::string path, QObject* parent)
    : QAbstractTableModel(parent), path_(std::move(path)) {
    query_.descending = true;  // the newest start first
    // SQLite tells a reader whether anyone committed since it last asked: a second's look at a
    // number, however large the file.
    watch_.setInterval(1000);
    connect(&watch_, &QTimer::timeout, this, &RecordsModel::Refresh);
    watch_.start();
    Reload();
}

RecordsModel::~RecordsModel() {
    pager_.reset();
    StopCheck();
}

int RecordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kRecordFieldCount);
}

QVariant RecordsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const RecordField& field = kRecordFields[static_cast<size_t>(index.column())];
    switch (role) {
        case Qt::DisplayRole: {
            std::string text = FieldValue(Record(index.row()), field);
            std::replace_if(
                text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            return QString::fromUtf8(text);
        }
        case Qt::ToolTipRole: {
            // A long text (a message, a block list, a path) whole, where its cell cuts it.
            const std::string text = FieldValue(Record(index.row()), field);
            if (text.size() < 30 && text.find('\n') == std::string::npos) return {};
            return QString::fromUtf8(text);
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (IsTextField(field) ? Qt::AlignLeft : Qt::AlignRight));
        default: return {};
    }
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const std::string_view name = kRecordFields[static_cast<size_t>(section)].name;
    if (role == Qt::DisplayRole) {
        // The CSV's names, as the command line's table writes them, with spaces.
        QString title = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        return title.replace('_', ' ');
    }
    return {};
}

const ReceiverRecord& RecordsModel::Record(int row) const {
    return rows_[static_cast<size_t>(row)].record;
}

bool RecordsModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !complete_;
}

void RecordsModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid()) AskForPage();
}

void RecordsModel::AskForPage() {
    if (reading_ || complete_ || pager_ == nullptr) return;
    reading_ = true;
    PageRequest request;
    request.generation = generation_;
    request.query = query_;
    if (!rows_.empty()) request.after = rows_.back();
    request.lastId = lastId_;
    request.count = kPage;
    pager_->Ask(std::move(request));
}

void RecordsModel::OnPage(const PageAnswer& answer) {
    if (answer.generation != generation_ || !reading_) return;  // for a query left since
    reading_ = false;
    if (!answer.read) {
        Fail(answer.problem);
        return;
    }
    complete_ = answer.rows.size() < kPage;
    if (!answer.rows.empty()) {
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(answer.rows.size()) - 1);
        rows_.insert(rows_.end(), answer.rows.begin(), answer.rows.end());
        endInsertRows();
    }
    emit pageRead();
    // What was written while the page was read is looked at now, against the page's rows.
    if (changedWhileReading_) Refresh();
}

void RecordsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount()) return;
    RecordQuery query = query_;
    query.sortField = static_cast<size_t>(column);
    query.descending = order == Qt::DescendingOrder;
    SetQuery(query);
}

void RecordsModel::SetQuery(const RecordQuery& query) {
    if (query == query_) return;
    query_ = query;
    if (reader_ == nullptr) return;
    ++generation_;  // a page still being read for the last query is stopped
    reading_ = false;
    beginResetModel();
    rows_.clear();
    complete_ = false;
    endResetModel();
    AskForPage();
}

void RecordsModel::Reload() {
    StopCheck();
    pager_.reset();
    ++generation_;
    reading_ = false;
    changedWhileReading_ = false;
    beginResetModel();
    rows_.clear();
    lastId_ = 0;
    complete_ = true;
    const std::string before = problem_;
    problem_.clear();
    stamp_ = FileStamp(path_);
    reader_ = std::make_unique<RecordReader>(path_);
    if (reader_->Open(RecordReader::Check::Layout, problem_) &&
        reader_->LastId(lastId_, problem_)) {
        complete_ = false;
    } else {
        reader_.reset();
    }
    endResetModel();
    if (problem_ != before) emit problemChanged();
    if (reader_ == nullptr) return;
    // The answer comes back to this thread, where the rows are.
    pager_ = std::make_unique<RecordPager>(path_, [this](PageAnswer answer) {
        posted_.Post([this, page = std::make_shared<const PageAnswer>(std::move(answer))] {
            OnPage(*page);
        });
    });
    AskForPage();
    if (reader_->Opened()) StartCheck();
}

void RecordsModel::Fail(const std::string& problem) {
    StopCheck();
    pager_.reset();
    ++generation_;
    reading_ = false;
    beginResetModel();
    rows_.clear();
    complete_ = true;
    reader_.reset();
    problem_ = problem;
    stamp_ = FileStamp(path_);
    endResetModel();
    emit problemChanged();
}

void RecordsModel::Refresh() {
    // A file that could not be read is read again once it has changed.
    if (reader_ == nullptr) {
        if (FileStamp(path_) != stamp_) Reload();
        return;
    }
    if (!reader_->Changed() && !changedWhileReading_) return;
    // The page on its way was asked for up to the last record known: the new ones are placed
    // once it is here.
    changedWhileReading_ = reading_;
    if (reading_) return;
    if (!reader_->Opened()) {
        Reload();  // the file has been made
        return;
    }
    int64_t last = 0;
    std::vector<RecordRow> added;
    std::string problem;
    if (!reader_->LastId(last, problem) ||
        (last > lastId_ && !reader_->Added(query_, lastId_, last, added, problem))) {
        Fail(problem);
        return;
    }
    if (last < lastId_) {
        Reload();  // another file in its place
        return;
    }
    if (last == lastId_) return;
    lastId_ = last;
    const auto before = [this](const RecordRow& a, const RecordRow& b) {
        return ComesBefore(query_, a, b);
    };
    for (RecordRow& row : added) {
        const auto at = std::upper_bound(rows_.begin(), rows_.end(), row, before);
        // One beyond the rows read so far comes with its page.
        if (at == rows_.end() && !complete_) continue;
        const int index = static_cast<int>(at - rows_.begin());
        beginInsertRows({}, index, index);
        rows_.insert(at, std::move(row));
        endInsertRows();
    }
    emit recordsAdded();
}

std::vector<std::string> RecordsModel::Ports() {
    std::vector<std::string> ports;
    std::string problem;
    if (reader_ != nullptr) reader_->Ports(ports, problem);
    return ports;
}

void RecordsModel::StartCheck() {
    StopCheck();
    checker_ = std::make_unique<RecordReader>(path_);
    const unsigned generation = checkGeneration_;
    check_ = std::thread([this, generation, checker = checker_.get()] {
        std::string problem;
        if (checker->Open(RecordReader::Check::Whole, problem)) return;
        posted_.Post([this, generation, problem] {
            if (generation == checkGeneration_) Fail(problem);
        });
    });
}

void RecordsModel::StopCheck() {
    ++checkGeneration_;  // what a check still on its way says is no longer wanted
    if (checker_ != nullptr) checker_->Interrupt();
    if (check_.joinable()) check_.join();
    checker_.reset();
}
