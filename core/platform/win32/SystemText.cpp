/*
 * Turns a Windows error code into the system's message with trailing line ends and spaces trimmed,
 * or into "system error N" when no text comes back.
 */
#include "core/platform/win32/SystemText.h"

std::string SystemText(DWORD error) {
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    if (words.empty()) words = "system error " + std::to_string(error);
    return words;
}
