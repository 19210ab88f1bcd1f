#pragma once

#include "core/Display.h"

// A display that shows nothing and answers No: for runs without anyone watching (fuzzing,
// measurements).
class NullDisplay : public IDisplay {
  public:
    void ShowControl(int, bool) override {}
    void SetControlText(int, std::string_view) override {}
    void EnableButton(int, bool) override {}
    void SetProgressPosition(int, int) override {}
    void SetProgressRange(int, int, int) override {}
    void ShowMessage(const MessageBoxRequest&) override {}
    bool AskYesNo(std::string_view, std::string_view) override { return false; }
    void SetActivePage(int) override {}
};
