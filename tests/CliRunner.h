#pragma once

// keyupgrade-cli run as a process, the way an operator or a script runs it.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli_runner {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Outcome {
    int status = -1;  // the exit status; -1 when it had to be killed
    std::string errors;
};

// What the command line has printed to standard error so far, for a watcher to wait on.
class ErrorsSoFar {
  public:
    void Append(const char* bytes, size_t length) {
        std::lock_guard lock(mutex_);
        text_.append(bytes, length);
    }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // Waits until `text` has been printed; false when it was not within `limit`.
    bool WaitFor(const std::string& text, std::chrono::seconds limit = 30s) const {
        auto deadline = Clock::now() + limit;
        while (Text().find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Runs the command line, gathering its standard error, within `limit`. `whileRunning` is
// called once the process has started, with its pid and what it has printed so far. With
// `terminal`, standard input is a pseudo-terminal, as an operator's would be. With
// `asOperator`, a test run as root runs it without root's right to write where nobody may.
inline Outcome RunCli(std::vector<std::string> arguments, std::chrono::seconds limit = 60s,
                      const std::function<void(pid_t, const ErrorsSoFar&)>& whileRunning = {},
                      bool terminal = false, bool asOperator = false) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    // Everything the child needs is made before the fork: this process has other threads, and
    // the child may only call what is safe after a fork.
    std::string program = KEYUPGRADE_CLI;
    std::vector<char*> argv = {program.data()};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int terminalFd = -1;
    if (terminal) {
        terminalFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(terminalFd);
        unlockpt(terminalFd);
        close(devNull);
        devNull = open(ptsname(terminalFd), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        dup2(devNull, STDIN_FILENO);
        if (asOperator) {
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(devNull);
    close(pipeFds[1]);
    ErrorsSoFar soFar;
    std::thread watcher;
    if (whileRunning) watcher = std::thread([&] { whileRunning(pid, soFar); });
    Outcome outcome;
    auto deadline = Clock::now() + limit;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        soFar.Append(buffer, static_cast<size_t>(n));
    }
    outcome.errors = soFar.Text();
    close(pipeFds[0]);
    if (terminalFd >= 0) close(terminalFd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (watcher.joinable()) watcher.join();
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace cli_runner

using cli_runner::ErrorsSoFar;
using cli_runner::Outcome;
using cli_runner::RunCli;
