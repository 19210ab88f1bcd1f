#pragma once

#include <string>
#include <string_view>

// Every visible effect of a stage goes through this interface: the Qt wizard, the command line
// and the tests each implement it. Controls and buttons are addressed by the ids of core/Ids.h.
// A job calls it from its own thread; an implementation carries each call over to its user
// interface before it returns, so the job sees its effects in order.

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
    // A modal yes/no question; true for Yes.
    virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;
    // Posts WM_SHOW_BURN_PAGE or WM_BURN_DONE to the front end; never waits for it.
    virtual void PostPageMessage(int messageId) = 0;
};

// Shorthand for the common "Error" box.
void ShowError(IDisplay& display, std::string text, MessageIcon icon = MessageIcon::None,
               std::string details = {});
