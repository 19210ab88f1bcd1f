#pragma once

#include "app/UiQueue.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/WizardRecords.h"
#include "core/PortNames.h"
#include "core/RunObserver.h"
#include "core/RunState.h"
#include "jobs/Station.h"

class PortWatcher;
class ProgressBeat;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class StationPortRow;
struct ListedPort;

// The station: every serial port of the bench loading receivers at once. The window lists the
// machine's ports as they come and go (the COM names of the port directory, every serial
// device, and the ones the operator adds by path). The operator chooses the image and its
// upgrade type once, ticks the ports, and presses Start; each ticked port then serves one
// receiver after another on its own, its row showing what it does and how many receivers it
// has loaded or failed. A port's trouble shows in its row and never stops the others; a port
// that stopped may be started again alone.
class StationWindow : public QWidget {
    Q_OBJECT

  public:
    // `dirs`: where the port names lead and where the machine's devices are.
    explicit StationWindow(CycleSettings settings = {},
                           PortDirectories dirs = PortDirectories::FromEnvironment(),
                           QWidget* parent = nullptr);
    ~StationWindow() override;

    // The rows in the order shown.
    int RowCount() const { return static_cast<int>(rows_.size()); }
    StationPortRow& Row(int index) { return *rows_[static_cast<size_t>(index)]; }
    // The row of the port named `name` ("COM3", "/dev/ttyUSB0"); null when none is listed.
    StationPortRow* FindRow(const std::string& name) const;
    QLineEdit* PathField() const { return path_; }
    QPushButton* OpenButton() const { return open_; }
    QComboBox* TypeList() const { return types_; }
    QCheckBox* ContinueOnDiffer() const { return continueOnDiffer_; }
    QCheckBox* KeepGoing() const { return keepGoing_; }
    QCheckBox* Verify() const { return verify_; }
    QPushButton* RecordsButton() const { return recordsButton_; }
    QLineEdit* AddField() const { return addPath_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* StartButton() const { return start_; }
    QPushButton* StopButton() const { return stop_; }
    QLabel* Status() const { return status_; }
    QLabel* Tally() const { return tally_; }
    // True from Start until every port has ended.
    bool Running() const { return station_ != nullptr; }

    // The session ends (log-out, shutdown, a termination signal): every port stops at once and
    // the window closes; a burn in progress is left to its receiver.
    void EndSession();
    // The same, asked for from any thread (a termination signal's watcher).
    void EndSessionSoon() {
        posted_.Later([this] { EndSession(); });
    }

    // The file dialog and the message boxes of the image choice; tests put their own in.
    std::function<QString()> chooseFile;
    std::function<void(const Notice&)> showMessage;
    std::function<bool(const QString& text)> askYesNo;
    // Draws the operator's eye to the window (a receiver ended, a question waits); by default
    // the desktop's own way, QApplication::alert.
    std::function<void()> askAttention;

  signals:
    // A port came into the list: plugged in, named in the port directory, or added by path.
    void rowAdded(StationPortRow* row);
    // Every port of the run has ended.
    void runEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The image's messages come up while nothing runs, on the window's thread.
    class ChoiceDisplay : public RunObserver {
      public:
        explicit ChoiceDisplay(StationWindow& window) : window_(window) {}
        void OnNotice(const Notice& message) override;

      private:
        StationWindow& window_;
    };

    void OnOpen();
    void OnStart();
    void OnStop();
    void OnAdd();
    void OnRestart(StationPortRow* row);
    // Asks every port to stop as Ctrl-C does; false when a receiver burns and its port goes on
    // until the receiver is rebooted.
    bool StopPorts();
    void OnReceiverEnded(unsigned generation, int port, const ReceiverReport& report);
    void OnPortEnded(unsigned generation, int port, CycleEnd end);
    // Takes in the machine's list of ports: new ones get a row, gone ones lose theirs unless
    // their port runs or the operator added it.
    void RefreshPorts();
    StationPortRow* MakeRow(const ListedPort& port);
    QString Label(const std::string& name) const;
    void LayOutRows();
    // Two ticked rows that lead to one device; empty when none.
    QString SameDevice(const std::vector<StationPortRow*>& chosen) const;
    void ShowChoice();
    void ReadChoice();
    void UpdateControls();
    void ShowTally();
    void Message(const Notice& message);
    void Attention();
    // Stops every port at once and joins their threads.
    void Shutdown();
    void Ended();

    const CycleSettings settings_;
    const PortDirectories dirs_;
    ChoiceDisplay choiceDisplay_{*this};
    RunState choice_{choiceDisplay_};
    std::vector<StationPortRow*> rows_;
    WizardRecords records_;
    UiQueue posted_{this};  // the ports' ends, carried to the window's thread
    std::unique_ptr<Station> station_;
    std::vector<StationPortRow*> stationRows_;  // the row of each of the station's ports
    PortTally lastTally_;                       // the last run's, kept once it has ended
    bool tallyShown_ = false;
    size_t portsEnded_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
    bool deferred_ = false;  // a receiver was burning when the stop came
    bool closeWhenStopped_ = false;
    bool sessionEnding_ = false;
    bool destroying_ = false;

    QString title_;
    PortWatcher* watcher_ = nullptr;
    ProgressBeat* beat_ = nullptr;
    QLineEdit* path_ = nullptr;
    QPushButton* open_ = nullptr;
    QComboBox* types_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* portsBox_ = nullptr;
    std::vector<QWidget*> headings_;
    QLabel* noPorts_ = nullptr;
    QLineEdit* addPath_ = nullptr;
    QPushButton* add_ = nullptr;
    QCheckBox* continueOnDiffer_ = nullptr;
    QCheckBox* keepGoing_ = nullptr;
    QCheckBox* verify_ = nullptr;
    QPushButton* recordsButton_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* tally_ = nullptr;
};
