/*
 * Builds the records window: a row of filters, a problem line, a table over a RecordsModel, a
 * status line and the export and close buttons. Every filter control leads to ApplyFilters, which
 * turns the controls into a RecordQuery and hands it to the model. The boxes, dates and result
 * list apply at once; the port and search fields wait for a pause in typing. The model's signals
 * drive the status text, the port list, the problem line and the single fit of the columns. An
 * export runs on a thread of its own and posts its end back here through posted_, which joins the
 * thread and shows the outcome.
 */
#include "app/RecordsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "app/RecordsModel.h"
#include "records/RecordListing.h"

namespace {

// A cell of a long text (a message, a block list) is cut at this width; its tip shows it whole.
constexpr int kWidestColumn = 320;

// A From or To date: today's date in UTC, disabled until its box is checked, at least as wide as a
// whole date beside the calendar's button.
QDateEdit* DateField(QWidget* parent) {
    auto* field = new QDateEdit(parent);
    field->setCalendarPopup(true);
    field->setDisplayFormat("yyyy-MM-dd");
    field->setDate(QDateTime::currentDateTimeUtc().date());
    // The whole date beside the calendar's button, whatever the style's hint says.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("8888-88-88")) +
                           2 * field->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 12);
    // Both boxes start unchecked; their toggled handlers enable the field.
    field->setEnabled(false);
    field->setToolTip(QObject::tr("A day in UTC, as the table's times are"));
    return field;
}

}  // namespace

RecordsWindow::RecordsWindow(std::string path, QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Records of the receivers served - %1").arg(QString::fromStdString(path)));
    // The title above reads path before it is moved here; after the move the string is valid but
    // its value is unspecified, so the two lines keep this order.
    model_ = new RecordsModel(std::move(path), this);

    fromBox_ = new QCheckBox(tr("&From"), this);
    from_ = DateField(this);
    toBox_ = new QCheckBox(tr("&To"), this);
    to_ = DateField(this);
    port_ = new QComboBox(this);
    // Editable, so a port that is not listed yet can be typed; NoInsert keeps typed text out of
    // the items, which only UpdatePorts adds.
    port_->setEditable(true);
    port_->setInsertPolicy(QComboBox::NoInsert);
    port_->lineEdit()->setPlaceholderText(tr("Any port"));
    port_->setMinimumContentsLength(10);
    result_ = new QComboBox(this);
    // ApplyFilters sends an entry's data, not its words: this first entry carries an empty text,
    // and each result after it carries its own name.
    result_->addItem(tr("Any result"), QString());
    for (std::string_view result : kRecordResults) {
        const QString text =
            QString::fromUtf8(result.data(), static_cast<qsizetype>(result.size()));
        result_->addItem(text, text);
    }
    search_ = new QLineEdit(this);
    search_->setClearButtonEnabled(true);
    search_->setPlaceholderText(tr("Any text in any field: an image, a message, a block"));
    auto* portLabel = new QLabel(tr("&Port:"), this);
    portLabel->setBuddy(port_);
    auto* resultLabel = new QLabel(tr("&Result:"), this);
    resultLabel->setBuddy(result_);
    auto* searchLabel = new QLabel(tr("&Search:"), this);
    searchLabel->setBuddy(search_);

    auto* filters = new QHBoxLayout;
    filters->addWidget(fromBox_);
    filters->addWidget(from_);
    filters->addSpacing(8);
    filters->addWidget(toBox_);
    filters->addWidget(to_);
    filters->addSpacing(8);
    filters->addWidget(portLabel);
    filters->addWidget(port_);
    filters->addSpacing(8);
    filters->addWidget(resultLabel);
    filters->addWidget(result_);
    filters->addSpacing(8);
    filters->addWidget(searchLabel);
    filters->addWidget(search_, 1);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until ShowProblem has a text to show.
    problem_->hide();

    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Turning sorting on makes the view call the model's sort with this indicator at once;
    // SetQuery returns without touching the rows when the query it gets equals the one the model
    // already has.
    table_->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    table_->setSortingEnabled(true);

    status_ = new QLabel(this);
    export_ = new QPushButton(tr("&Export CSV..."), this);
    export_->setToolTip(
        tr("The records shown, in their order, as keyupgrade-cli records --csv "
           "writes them"));
    close_ = new QPushButton(tr("&Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(export_);
    buttons->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(problem_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    QWidget* order[] = {fromBox_, from_,   toBox_, to_,     port_,
                        result_,  search_, table_, export_, close_};
    // Each widget is linked to the next, so Tab moves through the list from the From box to Close.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Single-shot and restarted by each change, so typing four letters quickly sends one query 250
    // ms after the last of them, not four.
    typing_.setSingleShot(true);
    typing_.setInterval(250);
    connect(&typing_, &QTimer::timeout, this, &RecordsWindow::ApplyFilters);
    // A box applies the filters when it is checked and when it is unchecked, and enables or
    // disables its date to match.
    connect(fromBox_, &QCheckBox::toggled, this, [this](bool on) {
        from_->setEnabled(on);
        ApplyFilters();
    });
    connect(toBox_, &QCheckBox::toggled, this, [this](bool on) {
        to_->setEnabled(on);
        ApplyFilters();
    });
    connect(from_, &QDateEdit::dateChanged, this, &RecordsWindow::ApplyFilters);
    connect(to_, &QDateEdit::dateChanged, this, &RecordsWindow::ApplyFilters);
    connect(result_, &QComboBox::currentIndexChanged, this, &RecordsWindow::ApplyFilters);
    // currentTextChanged also fires for a chosen item; UpdatePorts blocks the list's signals, so
    // its own edits never start the timer.
    connect(port_, &QComboBox::currentTextChanged, this, [this] { typing_.start(); });
    connect(search_, &QLineEdit::textChanged, this, [this] { typing_.start(); });
    connect(export_, &QPushButton::clicked, this, &RecordsWindow::OnExport);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    // The ports are re-read along with the problem, because Ports comes from the model's reader,
    // which exists only while the file can be read.
    connect(model_, &RecordsModel::problemChanged, this, [this] {
        ShowProblem();
        UpdatePorts();
    });
    connect(model_, &RecordsModel::recordsAdded, this, &RecordsWindow::UpdatePorts);
    connect(model_, &QAbstractItemModel::modelReset, this, &RecordsWindow::UpdateStatus);
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
        FitColumns();
        UpdateStatus();
    });
    // A page read with no rows still changes the status, from reading to a count.
    connect(model_, &RecordsModel::pageRead, this, &RecordsWindow::UpdateStatus);

    // The model's constructor has already read the file's checks and asked for a first page, so
    // the window starts from what the model holds now.
    ShowProblem();
    UpdatePorts();
    FitColumns();
    UpdateStatus();
    resize(1100, 600);
}

// The export thread captures this; it is joined here, before the members it uses are destroyed.
RecordsWindow::~RecordsWindow() {
    StopExport();
}

// Starts from the model's query, so the sort column and order chosen in the header stay. An
// unchecked box sends an empty date; a checked one sends the date as yyyy-MM-dd. Stopping the
// timer first keeps a call made directly from being followed by the same query once the timer
// fires.
void RecordsWindow::ApplyFilters() {
    typing_.stop();
    RecordQuery query = model_->Query();
    query.filter.since =
        fromBox_->isChecked() ? from_->date().toString(Qt::ISODate).toStdString() : std::string();
    query.until =
        toBox_->isChecked() ? to_->date().toString(Qt::ISODate).toStdString() : std::string();
    query.filter.port = port_->currentText().trimmed().toStdString();
    query.filter.result = result_->currentData().toString().toStdString();
    query.text = search_->text().toStdString();
    // SetQuery ignores a query equal to the current one, so repeated calls cost nothing.
    model_->SetQuery(query);
    UpdateStatus();
}

void RecordsWindow::UpdatePorts() {
    // New ports are added; what the operator typed or chose stays.
    const std::vector<std::string> ports = model_->Ports();
    // Blocked, so addItem and setEditText neither restart the typing timer nor change the query.
    const QSignalBlocker quiet(port_);
    const QString typed = port_->currentText();
    // An empty first item lets the operator pick no port again.
    if (port_->count() == 0) port_->addItem(QString());
    for (const std::string& port : ports) {
        const QString name = QString::fromStdString(port);
        // Only exact, case-sensitive matches count as present: each port is added once, and none
        // is ever removed.
        if (port_->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
            port_->addItem(name);
    }
    port_->setEditText(typed);
}

// One text at a time, in this order: nothing while an export runs; then its message, shown once
// and cleared; then the count. After a first full page of 200 rows with more to read, it shows
// "200 records, more as you scroll".
void RecordsWindow::UpdateStatus() {
    if (exporting_) return;  // the export's progress is shown until it ends
    if (!exportMessage_.isEmpty()) {
        status_->setText(exportMessage_);
        exportMessage_.clear();
        return;
    }
    const int rows = model_->rowCount();
    // Zero rows while a page is being read is a wait, not an empty result.
    if (rows == 0 && model_->Reading()) {
        status_->setText(tr("Reading the records..."));
        return;
    }
    QString text = rows == 1 ? tr("1 record") : tr("%1 records").arg(rows);
    if (model_->canFetchMore({})) text += tr(", more as you scroll");
    status_->setText(text);
}

void RecordsWindow::ShowProblem() {
    const std::string& problem = model_->Problem();
    problem_->setText(QString::fromStdString(problem));
    problem_->setVisible(!problem.empty());
    // Export stays disabled while the file has a problem or an export is running; the end of an
    // export calls this again to enable it.
    export_->setEnabled(problem.empty() && !exporting_);
}

void RecordsWindow::FitColumns() {
    // Only the first time rows exist, so widths the operator sets later are never undone.
    if (fitted_ || model_->rowCount() == 0) return;
    fitted_ = true;
    table_->resizeColumnsToContents();
    QHeaderView* header = table_->horizontalHeader();
    for (int column = 0; column < header->count(); ++column)
        header->resizeSection(column, std::min(header->sectionSize(column), kWidestColumn));
}

void RecordsWindow::OnExport() {
    if (exporting_) return;
    // A test's chooseFile replaces the dialog; an empty name means the choice was cancelled.
    const QString file = chooseFile
                             ? chooseFile()
                             : QFileDialog::getSaveFileName(this, tr("Export the records"),
                                                            "records.csv", tr("CSV files (*.csv)"));
    if (!file.isEmpty()) ExportTo(file);
}

void RecordsWindow::ExportTo(const QString& file) {
    if (exporting_) return;
    // With exporting_ false, any earlier thread has already ended; StopExport only joins it.
    // stopExport_ is cleared after it, because StopExport sets it.
    StopExport();
    exporting_ = true;
    stopExport_ = false;
    export_->setEnabled(false);
    status_->setText(tr("Exporting to %1...").arg(file));
    // The path, query and file name are copied into the thread, so filters changed during the
    // export do not change what it writes.
    exporter_ = std::thread([this, path = model_->Path(), query = model_->Query(),
                             target = file.toStdString()] {
        size_t count = 0;
        std::string problem;
        const bool done =
            ListRecordsToFile(path, query, RecordFormat::Csv, target, stopExport_, count, problem);
        posted_.Post([this, done, count, problem, target] {
            // The thread posted this as its last act, so the join here waits only for it to
            // return.
            if (exporter_.joinable()) exporter_.join();
            exporting_ = false;
            // UpdateStatus shows this message once, then clears it; the next update shows the
            // count again.
            exportMessage_ = done ? tr("%1 records exported to %2.")
                                        .arg(count)
                                        .arg(QString::fromStdString(target))
                                  : QString::fromStdString(problem);
            ShowProblem();
            UpdateStatus();
        });
    });
}

void RecordsWindow::StopExport() {
    // The flag is the one ListRecordsToFile was given, so a running export can end early before
    // the join.
    stopExport_ = true;
    if (exporter_.joinable()) exporter_.join();
}

void OpenRecordsWindow(QWidget* parent) {
    // The QPointer turns null once WA_DeleteOnClose deletes the window, so the next call makes a
    // new one; while it exists the same window is raised.
    static QPointer<RecordsWindow> open;
    if (open == nullptr) {
        open = new RecordsWindow(DefaultRecordsPath(), parent);
        // A top-level window of its own, although it has a parent.
        open->setWindowFlag(Qt::Window);
        open->setAttribute(Qt::WA_DeleteOnClose);
    }
    open->show();
    open->raise();
    open->activateWindow();
}
