#pragma once

#include <string>
#include <string_view>

// Every visible effect of a stage goes through this interface: the Qt wizard, the command line
// and the tests each implement it. Controls and buttons are addressed by the ids of core/Ids.h.
// A job calls it from its own thread; an implementation carries each call over to its user
// interface in order, without making the job wait for that interface (a window's thread may
// itself be waiting for the job). Only a question waits, for its answer or a stop.

enum class MessageIcon { None, Stop, Exclamation, Information };

// The caption of the application's own message boxes.
inline constexpr std::string_view kApplicationName = "keyupgrade";

// Who owns a message box: the wizard sheet (caption given by the stage) or the application
// (caption is the application's name).
enum class MessageOwner { Sheet, Application };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
    MessageOwner owner = MessageOwner::Sheet;
    // Why it happened, in the system's words (for example why a port could not be opened);
    // shown beside the text, never in place of it. Empty when there is nothing more to say.
    std::string details;
};

class IDisplay {
  public:
    virtual ~IDisplay() = default;

    virtual void ShowControl(int controlId, bool visible) = 0;
    virtual void SetControlText(int controlId, std::string_view text) = 0;
    virtual void EnableButton(int buttonId, bool enabled) = 0;
    virtual void SetProgressPosition(int barId, int position) = 0;
    virtual void SetProgressRange(int barId, int lowest, int highest) = 0;
    virtual void ShowMessage(const MessageBoxRequest& message) = 0;
    // A modal yes/no question; true for Yes. A question that AbandonQuestions() ends answers
    // No.
    virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;
    // Makes page `index` (0, 1, 2: source, transfer, burn) the one the operator sees; the
    // receiver cycle calls it before it shows that page's lines.
    virtual void SetActivePage(int index) = 0;
    // The run is being stopped: a question or message waiting for the operator ends at once
    // (a question as No), now and until the next run starts. Callable from any thread.
    virtual void AbandonQuestions() {}
    virtual void ResumeQuestions() {}
};

// Shorthand for the common "Error" box.
void ShowError(IDisplay& display, std::string text, MessageIcon icon = MessageIcon::None,
               std::string details = {});
