/*
 * Creates a pseudo-terminal pair. It opens the master, unlocks the slave and sets the line raw,
 * then keeps its own descriptor of the slave. It returns the pair, or nullopt with the failing
 * step and errno's text in `error`.
 */
#include "sim/Pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

std::optional<PseudoTerminal> PseudoTerminal::Create(std::string* error) {
    auto fail = [error](const char* what) -> std::optional<PseudoTerminal> {
        // errno is read when fail is called, right after the step that failed.
        if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
        return std::nullopt;
    };
    PseudoTerminal pty;
    pty.master_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pty.master_.Valid()) return fail("posix_openpt");
    // The slave cannot be opened by its name until grantpt and unlockpt have both succeeded.
    if (grantpt(pty.master_.Get()) != 0 || unlockpt(pty.master_.Get()) != 0) {
        return fail("unlockpt");
    }
    char name[128] = {};
    // ptsname_r writes into this buffer rather than a shared static one.
    if (ptsname_r(pty.master_.Get(), name, sizeof name) != 0) return fail("ptsname");
    pty.slavePath_ = name;
    // Raw from the start: until the tool sets the line, the slave must not echo or translate
    // what the simulator writes.
    termios settings{};
    if (tcgetattr(pty.master_.Get(), &settings) != 0) return fail("tcgetattr");
    cfmakeraw(&settings);
    if (tcsetattr(pty.master_.Get(), TCSANOW, &settings) != 0) return fail("tcsetattr");
    pty.slaveHold_.Reset(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pty.slaveHold_.Valid()) return fail("open slave");
    return pty;
}
