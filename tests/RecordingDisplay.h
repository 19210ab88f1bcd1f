#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/WizardView.h"

// The wizard's view of a run, remembered for tests to look at: what the stages tell becomes
// the controls the wizard would show, and the receivers' and the cycle's ends are kept. Safe
// to call from the job thread while a test reads it.
class RecordingDisplay : public WizardView {
  public:
    void ShowControl(int controlId, bool visible) override;
    void SetControlText(int controlId, std::string_view text) override;
    void EnableButton(int buttonId, bool enabled) override;
    void SetProgressPosition(int barId, int position) override;
    void SetProgressRange(int barId, int lowest, int highest) override;
    void SetActivePage(int index) override;
    void OnNotice(const Notice& message) override;
    bool Ask(const Question& question) override;
    void OnReceiverEnded(const ReceiverReport& report) override;
    void OnCycleEnded(CycleEnd end) override;

    bool Visible(int controlId) const;
    std::string Text(int controlId) const;
    bool Enabled(int buttonId) const;
    int Position(int barId) const;
    std::pair<int, int> Range(int barId) const;
    std::vector<Notice> Messages() const;
    // Every page the cycle brought up, in order.
    std::vector<int> Pages() const;
    // Every call for the pages' own controls in order, one short line each ("show 1006",
    // "text 1013 0%", ...); the lines added beside them are looked at by Visible and Text.
    std::vector<std::string> Log() const;

    // Waits until page `index` has been brought up; false when it did not come in time.
    bool WaitForPage(int index, std::chrono::milliseconds timeout);
    // Waits until a line of the log holds `part`; false when none did in time.
    bool WaitForLog(std::string_view part, std::chrono::milliseconds timeout);

    // Every receiver's report, in order.
    std::vector<ReceiverReport> Reports() const;
    void ClearReports();
    // Waits for the cycle's end; nothing when it did not end in time.
    std::optional<CycleEnd> WaitForEnd(std::chrono::milliseconds timeout);

    bool answerYes = false;

  private:
    void Note(std::string line);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, bool> visible_;
    std::map<int, std::string> texts_;
    std::map<int, bool> enabled_;
    std::map<int, int> positions_;
    std::map<int, std::pair<int, int>> ranges_;
    std::vector<Notice> messages_;
    std::vector<int> pages_;
    std::vector<std::string> log_;
    std::vector<ReceiverReport> reports_;
    std::optional<CycleEnd> end_;
};
