/*
 * Adds the fixed "Error" caption and sheet ownership, then shows the message.
 */
#include "core/Display.h"

#include <utility>

void ShowError(IDisplay& display, std::string text, MessageIcon icon, std::string details) {
    display.ShowMessage(
        MessageBoxRequest{std::move(text), "Error", icon, MessageOwner::Sheet, std::move(details)});
}
