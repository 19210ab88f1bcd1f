/*
 * Tests streams for terminals and reads an operator's line one byte at a time, polling stdin
 * together with the wake descriptor so that another thread can end a waiting read.
 */
#include "core/platform/Terminal.h"

#include <csignal>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool InputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

std::optional<std::string> ReadOperatorLine(const WakeEvent& wake) {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {static_cast<int>(wake.Native()), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // The wake is checked first, so it wins when both are ready at once.
        if (fds[1].revents != 0) return std::nullopt;
        char byte = 0;
        ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of input returns whatever was typed so far.
        if (n <= 0 || byte == '\n') return line;
        line.push_back(byte);
    }
}

void SurviveClosedOutput() {
    std::signal(SIGPIPE, SIG_IGN);
}
