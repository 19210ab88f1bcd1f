#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/Pty.h"

// The far end of a pseudo-terminal, driven by hand: what a test writes here arrives at the port
// under test, and what the port sends can be read back.
class PtyLine {
  public:
    PtyLine() : pty_(*PseudoTerminal::Create(nullptr)) {}

    const std::string& Path() const { return pty_.SlavePath(); }

    void Put(const std::string& bytes) const {
        ssize_t n = write(pty_.Master(), bytes.data(), bytes.size());
        (void)n;
        // Let the line discipline pass the bytes to the slave side.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Everything the port has sent so far.
    std::string Taken() const {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            pollfd fd{pty_.Master(), POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0 || !(fd.revents & POLLIN)) break;
            ssize_t n = read(pty_.Master(), buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    // The cable pulled: the far end goes away.
    void HangUp() { pty_ = PseudoTerminal(); }

  private:
    PseudoTerminal pty_;
};
