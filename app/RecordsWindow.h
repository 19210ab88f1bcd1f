#pragma once

#include "app/UiQueue.h"

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "records/RecordStore.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class RecordsModel;

// The records of the receivers served, newest first: sorted by any column, filtered by the
// start's day, the port, the result and a text in any field, exported as the command line's
// CSV. Records written while it is open come into the table; a file that cannot be read says
// why.
class RecordsWindow : public QWidget {
    Q_OBJECT

  public:
    explicit RecordsWindow(std::string path = DefaultRecordsPath(), QWidget* parent = nullptr);
    ~RecordsWindow() override;

    RecordsModel& Model() const { return *model_; }
    QTableView* Table() const { return table_; }
    QCheckBox* FromBox() const { return fromBox_; }
    QDateEdit* FromDate() const { return from_; }
    QCheckBox* ToBox() const { return toBox_; }
    QDateEdit* ToDate() const { return to_; }
    QComboBox* PortList() const { return port_; }
    QComboBox* ResultList() const { return result_; }
    QLineEdit* SearchField() const { return search_; }
    QPushButton* ExportButton() const { return export_; }
    QPushButton* CloseButton() const { return close_; }
    QLabel* Status() const { return status_; }
    QLabel* ProblemText() const { return problem_; }

    // Writes the records the window selects, in its order, to `file` as the command line's CSV,
    // on a thread of its own; the status says when it is done.
    void ExportTo(const QString& file);
    bool Exporting() const { return exporting_; }
    // The session ends (log-out, shutdown, a termination signal).
    void EndSession() { close(); }
    // The same, asked for from any thread (a termination signal's watcher).
    void EndSessionSoon() {
        posted_.Later([this] { EndSession(); });
    }

    // The save dialog of the export; tests put their own in.
    std::function<QString()> chooseFile;

  private:
    void ApplyFilters();
    void UpdatePorts();
    void UpdateStatus();
    void ShowProblem();
    void OnExport();
    // Columns as wide as their first rows, within reason; once, so that the operator's widths
    // stay.
    void FitColumns();
    void StopExport();

    UiQueue posted_{this};  // the export's end, to this thread
    RecordsModel* model_ = nullptr;
    QCheckBox* fromBox_ = nullptr;
    QDateEdit* from_ = nullptr;
    QCheckBox* toBox_ = nullptr;
    QDateEdit* to_ = nullptr;
    QComboBox* port_ = nullptr;
    QComboBox* result_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* problem_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer typing_;  // a filter being typed is applied once the typing pauses
    bool fitted_ = false;

    std::thread exporter_;
    std::atomic<bool> stopExport_ = false;
    bool exporting_ = false;
    QString exportMessage_;
};

// Opens the records window of the default records file over `parent` (a window of its own,
// not modal; closed with it), or brings it to the front when it is open already.
void OpenRecordsWindow(QWidget* parent);
