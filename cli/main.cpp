// keyupgrade-cli: the headless command line. It drives the same jobs as the wizard.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "cli/CliDisplay.h"
#include "core/Ids.h"
#include "core/LineTrace.h"
#include "core/RunState.h"
#include "image/UpgradeType.h"
#include "jobs/Jobs.h"
#include "protocol/BurnRebootCancel.h"
#include "resources/PageTexts.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Between two receivers the wizard waits as long before it knocks again.
constexpr auto kNextReceiverPause = 6000ms;

// Ctrl-C and friends arrive here, on a thread of their own, and become an event of the main
// loop; no job thread ever sees a signal.
class SignalWatcher {
  public:
    explicit SignalWatcher(CliDisplay& display) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        sigaddset(&signals_, SIGUSR1);  // our own, to end the watcher
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        thread_ = std::thread([this, &display] {
            for (;;) {
                int received = 0;
                if (sigwait(&signals_, &received) != 0 || received == SIGUSR1) return;
                display.Post(CliEvent{CliEvent::Kind::Interrupted, received});
            }
        });
    }
    ~SignalWatcher() {
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    sigset_t signals_;
    std::thread thread_;
};

bool IsDevicePath(const std::string& port) {
    return port.find('/') != std::string::npos;
}

bool IsComName(const std::string& port) {
    for (std::string_view name : texts::kPortList) {
        if (port == name) return true;
    }
    return false;
}

// The list entry by its text or its 0-based number; -1 when it names none.
int FindEntry(const RunState& run, const std::string& entry) {
    const auto& list = run.page1.typeList;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].text == entry) return static_cast<int>(i);
    }
    if (!entry.empty() && entry.find_first_not_of("0123456789") == std::string::npos &&
        entry.size() < 4) {
        int number = std::stoi(entry);
        if (number < static_cast<int>(list.size())) return number;
    }
    return -1;
}

void PrintTypeList(std::FILE* out, const RunState& run) {
    const auto& list = run.page1.typeList;
    for (size_t i = 0; i < list.size(); ++i) {
        std::fprintf(out, "  %zu  %s\n", i, list[i].text.c_str());
    }
}

std::string Seconds(Clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
    return text;
}

struct Options {
    std::string port;
    std::string image;
    std::string entry;
    std::string output;
    std::string trace;
    int receivers = 1;
    bool yes = false;
    bool no = false;
};

int Info(const Options& options) {
    CliDisplay display(stderr, CliDisplay::Answer::No);
    RunState run(display);
    if (!AcceptImageFile(run, options.image)) return kExitFailed;
    std::printf("%-5s %-10s %-10s %-10s %-10s %s\n", "row", "id", "length", "nextOffset", "start",
                "name");
    for (int i = 0; i < run.fileBlockCount; ++i) {
        const FileBlock& row = run.fileBlocks[i];
        std::printf("%-5d 0x%08X %-10u %-10u %-10u %s\n", i, row.id, row.length, row.nextOffset,
                    row.start, row.name.c_str());
    }
    std::printf("upgrade types:\n");
    PrintTypeList(stdout, run);
    return kExitOk;
}

// The part both receiving commands share: the port, the trace and the loop of events.
class Session {
  public:
    Session(const Options& options, CliDisplay::Answer answer)
        : display_(stderr, answer), run_(display_), watcher_(display_) {
        display_.Attach(&run_);
        run_.page1.portName = options.port;
        if (!options.trace.empty()) {
            trace_.emplace(options.trace);
            if (trace_->IsOpen()) run_.port.SetTrace(&*trace_);
        }
    }
    ~Session() {
        runner_.Stop();
        run_.port.Close();
    }

    RunState& Run() { return run_; }
    CliDisplay& Display() { return display_; }

    int Interrupted() {
        // A transfer in progress is told to end on the receiver's side as well.
        if (run_.page2.transferring == 1) OnCancelJob(run_);
        runner_.Stop();
        run_.port.Close();
        display_.Print("Interrupted.");
        return kExitInterrupted;
    }

    // Serves receivers until `count` have been loaded (0: until interrupted).
    int Download(int count) {
        for (int served = 0; count == 0 || served < count; ++served) {
            const auto start = Clock::now();
            const uint64_t sentBefore = run_.port.BytesSent();
            runner_.OnStartJob();
            for (;;) {
                CliEvent event = display_.WaitEvent();
                if (event.kind == CliEvent::Kind::Interrupted) return Interrupted();
                if (event.kind == CliEvent::Kind::JobEnded) {
                    if (event.value == static_cast<int>(JobResult::Succeeded)) continue;
                    Summary(served, "failed", run_.port.BytesSent() - sentBefore, start);
                    return kExitFailed;
                }
                if (event.value == ids::WM_SHOW_BURN_PAGE) {
                    display_.ShowControl(ids::kBurnHeading, true);
                    runner_.burnFlashEvent.Set();
                } else if (event.value == ids::WM_BURN_DONE) {
                    break;
                }
            }
            runner_.Join();
            RebootReceiver(run_);
            Summary(served, "loaded and burned", run_.port.BytesSent() - sentBefore, start);
            if (count != 0 && served + 1 == count) break;
            display_.Print("Waiting for the next receiver: switch it off and on.");
            CliEvent event{};
            if (display_.WaitEvent(kNextReceiverPause, event) &&
                event.kind == CliEvent::Kind::Interrupted) {
                return Interrupted();
            }
        }
        return kExitOk;
    }

    int Upload() {
        const auto start = Clock::now();
        runner_.OnStartJob();
        for (;;) {
            CliEvent event = display_.WaitEvent();
            if (event.kind == CliEvent::Kind::Interrupted) return Interrupted();
            if (event.kind != CliEvent::Kind::JobEnded) continue;
            bool good = event.value == static_cast<int>(JobResult::Succeeded);
            char line[160];
            std::snprintf(line, sizeof line, "Receiver 1: %s, %llu bytes received in %s",
                          good ? "flash dumped" : "failed",
                          static_cast<unsigned long long>(run_.port.BytesReceived()),
                          Seconds(Clock::now() - start).c_str());
            display_.Print(line);
            return good ? kExitOk : kExitFailed;
        }
    }

  private:
    void Summary(int served, const char* result, uint64_t bytes, Clock::time_point start) {
        char line[160];
        std::snprintf(line, sizeof line, "Receiver %d: %s, %llu bytes sent in %s", served + 1,
                      result, static_cast<unsigned long long>(bytes),
                      Seconds(Clock::now() - start).c_str());
        display_.Print(line);
    }

    CliDisplay display_;
    RunState run_;
    std::optional<LineTrace> trace_;
    SignalWatcher watcher_;
    JobRunner runner_{
        run_, [this](JobResult result) {
            display_.Post(CliEvent{CliEvent::Kind::JobEnded, static_cast<int>(result)});
        }};
};

int Download(const Options& options) {
    CliDisplay::Answer answer = options.yes  ? CliDisplay::Answer::Yes
                                : options.no ? CliDisplay::Answer::No
                                             : CliDisplay::Answer::Ask;
    Session session(options, answer);
    RunState& run = session.Run();
    run.page1.downloadMode = 1;
    run.page1.uploadMode = 0;
    if (!AcceptImageFile(run, options.image)) return kExitFailed;
    int entry = FindEntry(run, options.entry);
    if (entry < 0) {
        std::fprintf(stderr, "No upgrade type \"%s\" in this image. The image offers:\n",
                     options.entry.c_str());
        PrintTypeList(stderr, run);
        return kExitUsage;
    }
    run.page1.typeIndex = entry;
    if (!ApplyUpgradeType(run)) return kExitFailed;
    return session.Download(options.receivers);
}

int Upload(const Options& options) {
    Session session(options, CliDisplay::Answer::No);
    RunState& run = session.Run();
    run.page1.downloadMode = 0;
    run.page1.uploadMode = 1;
    run.page1.filePath = options.output;
    run.page1.imageFile.Reset(
        open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (!run.page1.imageFile.Valid()) {
        session.Display().ShowMessage(MessageBoxRequest{"Can not open file!", "Warning",
                                                        MessageIcon::Exclamation,
                                                        MessageOwner::Sheet, options.output});
        return kExitFailed;
    }
    return session.Upload();
}

// COM1 to COM8 as the wizard lists them, or a device path.
std::string CheckPort(const std::string& port) {
    if (IsComName(port) || IsDevicePath(port)) return {};
    return "PORT must be COM1 to COM8 or a device path, not \"" + port + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "keyupgrade: load flash images into satellite receivers over a serial line, or "
        "read a receiver's flash into a file"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "keyupgrade-cli " KEYUPGRADE_VERSION);
    Options options;

    CLI::App* info =
        app.add_subcommand("info", "Check an image and list its blocks and upgrade types");
    info->add_option("IMAGE", options.image, "The image file")->required();

    CLI::App* download =
        app.add_subcommand("download", "Load an image into receiver after receiver");
    download->add_option("--port", options.port, "COM1 to COM8, or a device path")
        ->required()
        ->check(CheckPort);
    download->add_option("--image", options.image, "The image file")->required();
    download
        ->add_option("--type", options.entry,
                     "Upgrade type: its text (\"allcode\", a block's name, \"allcode + "
                     "bootloader\") or its number in the list")
        ->required();
    download
        ->add_option("--receivers", options.receivers,
                     "Receivers to serve one after another; 0: until interrupted")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    auto* yes = download->add_flag("--yes", options.yes, "Answer Yes when the block lists differ");
    download->add_flag("--no", options.no, "Answer No when the block lists differ")->excludes(yes);
    download->add_option("--trace", options.trace, "Write every byte on the line to this file");

    CLI::App* upload = app.add_subcommand("upload", "Read a receiver's whole flash into a file");
    upload->add_option("--port", options.port, "COM1 to COM8, or a device path")
        ->required()
        ->check(CheckPort);
    upload->add_option("--output", options.output, "The dump file to create")->required();
    upload->add_option("--trace", options.trace, "Write every byte on the line to this file");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {  // --help, --version
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return kExitUsage;
    }
    if (*info) return Info(options);
    if (*download) return Download(options);
    return Upload(options);
}
