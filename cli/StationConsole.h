#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Display.h"

// The one output of a station on the command line. Every line a port prints starts with its
// name ("COM3: Collect STB information"). On a terminal the progress is one line per port at
// the bottom, redrawn in place; elsewhere a line per 10 % per port.
class StationConsole {
  public:
    StationConsole(std::FILE* out, std::vector<std::string> names);

    void PortLine(size_t port, const std::string& text);
    void Progress(size_t port, const std::string& what, int percent);
    void ResetProgress(size_t port);
    // A line of the station's own (the summary, a hint).
    void Print(const std::string& line);

  private:
    void Write(const std::string& line);
    void Redraw();

    std::FILE* out_;
    const bool terminal_;
    const std::vector<std::string> names_;
    std::mutex mutex_;
    std::vector<std::string> progress_;
    std::vector<int> lastTenth_;
    bool drawn_ = false;
};

// One port's display in a station: what its stages show becomes lines of the console; the
// block-list question is answered for the whole station at once, so that no port waits for
// the operator while the others load.
class StationPortDisplay : public IDisplay {
  public:
    enum class Answer { Yes, No, Unset };

    StationPortDisplay(StationConsole& console, size_t port, Answer answer);

    void ShowControl(int controlId, bool visible) override;
    void SetControlText(int controlId, std::string_view text) override;
    void EnableButton(int, bool) override {}
    void SetProgressPosition(int barId, int position) override;
    void SetProgressRange(int barId, int lowest, int highest) override;
    void ShowMessage(const MessageBoxRequest& message) override;
    bool AskYesNo(std::string_view text, std::string_view caption) override;
    void SetActivePage(int) override {}

  private:
    StationConsole& console_;
    const size_t port_;
    const Answer answer_;
    std::mutex mutex_;
    std::map<int, std::string> texts_;
};
