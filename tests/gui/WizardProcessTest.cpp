// The wizard and the station window as the programs an operator starts: a termination (a
// shutdown, kill, Ctrl-C in the terminal it was started from) ends either cleanly, whenever it
// comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "records/RecordStore.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Ending {
    const char* window;  // "" for the wizard
    int signal;
    std::chrono::milliseconds after;  // from the start; 0: before the window is up
};

class WizardProcessTest : public ::testing::TestWithParam<Ending> {};

TEST_P(WizardProcessTest, EndsCleanlyOnATermination) {
    const Ending ending = GetParam();
    const fs::path home =
        fs::temp_directory_path() / ("keyupgrade-process-" + std::to_string(getpid()) + "-" +
                                     std::to_string(ending.signal) + "-" + ending.window);
    fs::create_directories(home / "keyupgrade" / "ports");
    std::string program = KEYUPGRADE_WIZARD_PROGRAM;
    std::string window = ending.window;
    std::vector<char*> argv = {program.data()};
    if (!window.empty()) argv.push_back(window.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"QT_QPA_PLATFORM=offscreen",
                                          "XDG_CONFIG_HOME=" + home.string(),
                                          "XDG_DATA_HOME=" + (home / "data").string()};
    for (char** variable = environ; *variable != nullptr; ++variable)
        variables.emplace_back(*variable);
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);

    // The signal is held from the start (the child inherits this thread's mask), as the
    // program itself holds it once it runs: one sent before the program has reached its main
    // waits for it instead of ending it as the system ends any program, which no operator could
    // tell from a crash.
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    sigaddset(&held, ending.signal);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        execve(program.c_str(), argv.data(), env.data());
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(ending.after);
    kill(pid, ending.signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the program did not end after the signal";
        }
        std::this_thread::sleep_for(20ms);
    }
    fs::remove_all(home);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WizardProcessTest,
    ::testing::Values(Ending{"", SIGTERM, 1500ms}, Ending{"", SIGINT, 1500ms},
                      Ending{"", SIGHUP, 1500ms}, Ending{"", SIGTERM, 0ms},
                      Ending{"--station", SIGTERM, 1500ms}, Ending{"--station", SIGINT, 0ms},
                      Ending{"--history", SIGTERM, 1500ms}, Ending{"--history", SIGINT, 0ms}),
    [](const ::testing::TestParamInfo<Ending>& param) {
        const Ending& ending = param.param;
        const std::string window = ending.window;
        std::string name = window.empty()          ? "Wizard"
                           : window == "--station" ? "Station"
                                                   : "History";
        name += ending.signal == SIGTERM ? "Term" : ending.signal == SIGINT ? "Int" : "Hup";
        name += ending.after.count() == 0 ? "AtStart" : "WhenShown";
        return name;
    });

// What the program prints to its standard output given `argument`.
std::string ProgramOutput(const std::string& argument) {
    std::string text;
    std::FILE* pipe = popen((std::string(KEYUPGRADE_WIZARD_PROGRAM) + " " + argument).c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

// Whether the process holds the file open.
bool HoldsOpen(pid_t pid, const fs::path& file) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        if (fs::read_symlink(fd.path(), gone) == file) return true;
    }
    return false;
}

// keyupgrade --history is the records window alone: it reads the default records file, and
// stays until it is closed.
TEST(HistoryProcessTest, OpensTheRecordsWindowOnTheDefaultFile) {
    EXPECT_NE(ProgramOutput("--help").find("--history"), std::string::npos);
    const fs::path home =
        fs::temp_directory_path() / ("keyupgrade-history-" + std::to_string(getpid()));
    const fs::path records = home / "data" / "keyupgrade" / "records.sqlite";
    {
        RecordStore store(records.string());
        ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
        ReceiverRecord record;
        record.started = record.finished = "2024-05-02T08:00:00.000Z";
        record.port = "COM1";
        record.mode = "download";
        record.result = "loaded";
        ASSERT_EQ(store.Write(record), "");
    }
    // Made before the fork: the child may only call what is safe after one.
    std::string program = KEYUPGRADE_WIZARD_PROGRAM;
    std::string history = "--history";
    std::vector<char*> argv = {program.data(), history.data(), nullptr};
    std::vector<std::string> variables = {"QT_QPA_PLATFORM=offscreen",
                                          "XDG_CONFIG_HOME=" + home.string(),
                                          "XDG_DATA_HOME=" + (home / "data").string()};
    for (char** variable = environ; *variable != nullptr; ++variable)
        variables.emplace_back(*variable);
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execve(program.c_str(), argv.data(), env.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool opened = false;
    int status = 0;
    while (!(opened = HoldsOpen(pid, records)) && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(opened) << "the window reads the records file";
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    fs::remove_all(home);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
