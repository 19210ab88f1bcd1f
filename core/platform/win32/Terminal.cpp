#include "core/platform/Terminal.h"

#include <io.h>
#include <windows.h>

namespace {

// True once the operator has pressed a key that types something; what else the console
// queued (key releases, focus and mouse events) is taken away.
bool TypingStarted(HANDLE input) {
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!PeekConsoleInputA(input, &record, 1, &count) || count == 0) return false;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.uChar.AsciiChar != 0) {
        return true;
    }
    ReadConsoleInputA(input, &record, 1, &count);
    return false;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    // The progress lines are redrawn with cursor moves, which older consoles do not take.
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool InputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<std::string> ReadOperatorLine(const WakeEvent& wake) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) {
        char byte = 0;
        DWORD got = 0;
        while (ReadFile(input, &byte, 1, &got, nullptr) && got == 1 && byte != '\n') {
            if (byte != '\r') line.push_back(byte);
        }
        return line;
    }
    HANDLE handles[2] = {reinterpret_cast<HANDLE>(wake.Native()), input};
    for (;;) {
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            return std::nullopt;
        }
        if (TypingStarted(input)) break;
    }
    // The console gathers the line, with its own editing, until Enter; Ctrl-C ends it early.
    char buffer[256];
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleA(input, buffer, sizeof buffer, &got, nullptr) || got == 0) {
            return std::nullopt;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == '\n') return line;
            if (buffer[i] != '\r') line.push_back(buffer[i]);
        }
    }
}

void SurviveClosedOutput() {
    // Windows has no SIGPIPE: a write to a closed pipe fails with an error.
}
