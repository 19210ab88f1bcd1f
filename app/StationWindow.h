#pragma once

#include "app/UiQueue.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/WizardRecords.h"
#include "core/RunObserver.h"
#include "core/RunState.h"
#include "jobs/Station.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class StationPortRow;

// The station: up to eight ports loading receivers at once. The operator chooses the image and
// its upgrade type once, ticks the ports, and presses Start; each ticked port then serves one
// receiver after another on its own, its row showing what it does and how many receivers it
// has loaded or failed. A port's trouble shows in its row and never stops the others.
class StationWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kPorts = 8;

    explicit StationWindow(CycleSettings settings = {}, QWidget* parent = nullptr);
    ~StationWindow() override;

    StationPortRow& Row(int index) { return *rows_[static_cast<size_t>(index)]; }
    QLineEdit* PathField() const { return path_; }
    QPushButton* OpenButton() const { return open_; }
    QComboBox* TypeList() const { return types_; }
    QCheckBox* ContinueOnDiffer() const { return continueOnDiffer_; }
    QCheckBox* KeepGoing() const { return keepGoing_; }
    QPushButton* StartButton() const { return start_; }
    QPushButton* StopButton() const { return stop_; }
    QLabel* Status() const { return status_; }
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

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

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
    // Asks every port to stop as Ctrl-C does; false when a receiver burns and its port goes on
    // until the receiver is rebooted.
    bool StopPorts();
    void OnReceiverEnded(unsigned generation, int port, const ReceiverReport& report);
    void OnPortEnded(unsigned generation, int port, CycleEnd end);
    void ShowChoice();
    void ReadChoice();
    void UpdateControls();
    void Message(const Notice& message);
    // Stops every port at once and joins their threads.
    void Shutdown();

    const CycleSettings settings_;
    ChoiceDisplay choiceDisplay_{*this};
    RunState choice_{choiceDisplay_};
    std::vector<StationPortRow*> rows_;
    WizardRecords records_;
    UiQueue posted_{this};  // the ports' ends, carried to the window's thread
    std::unique_ptr<Station> station_;
    std::vector<int> stationRows_;  // the row of each of the station's ports
    size_t portsEnded_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
    bool deferred_ = false;  // a receiver was burning when the stop came
    bool closeWhenStopped_ = false;
    bool sessionEnding_ = false;

    QLineEdit* path_ = nullptr;
    QPushButton* open_ = nullptr;
    QComboBox* types_ = nullptr;
    QCheckBox* continueOnDiffer_ = nullptr;
    QCheckBox* keepGoing_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* status_ = nullptr;
};
