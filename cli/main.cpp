// keyupgrade-cli: the headless command line. It drives the same jobs as the wizard.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliDisplay.h"
#include "cli/RecordsCommand.h"
#include "cli/StationCommand.h"
#include "cli/Summary.h"
#include "core/LineTrace.h"
#include "core/PortNames.h"
#include "core/RunState.h"
#include "core/platform/Interrupts.h"
#include "core/platform/Terminal.h"
#include "image/UpgradeType.h"
#include "jobs/ReceiverCycle.h"
#include "records/RecordSink.h"

namespace {

// "COM1", "COM12", ...: as many as the bench has.
bool IsComName(const std::string& port) {
    return ComNumber(port) > 0 && port == FormatPortName(ComNumber(port));
}

// The list entry by its text or its 0-based number; -1 when it names none.
int FindEntry(const RunState& run, const std::string& entry) {
    const auto& list = run.source.typeList;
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
    const auto& list = run.source.typeList;
    for (size_t i = 0; i < list.size(); ++i) {
        std::fprintf(out, "  %zu  %s\n", i, list[i].text.c_str());
    }
}

struct Options {
    std::string port;                // upload's port
    std::vector<std::string> ports;  // download's ports: one, or a station of several
    std::string image;
    std::string entry;
    std::string output;
    std::string trace;
    int receivers = 1;
    bool yes = false;
    bool no = false;
    bool overwrite = false;
    RunRecordsOptions records;
    bool keepGoing = false;
    bool verify = false;
    int verifyEvery = 0;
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

// The part both receiving commands share: the port, the trace, the receiver cycle, and the
// loop that passes Ctrl-C on to the cycle.
class Session {
  public:
    Session(const Options& options, CliDisplay::Answer answer)
        : display_(stderr, answer),
          observer_(*this),
          run_(observer_),
          watcher_([this] { display_.Post(CliEvent{CliEvent::Kind::Interrupted}); }) {
        run_.source.portName = options.ports.empty() ? options.port : options.ports.front();
        settings_.receivers = options.receivers;
        settings_.keepGoing = options.keepGoing;
        if (!options.trace.empty()) {
            trace_.emplace(options.trace);
            if (trace_->IsOpen()) run_.port.SetTrace(&*trace_);
        }
    }
    ~Session() {
        if (cycle_) {
            cycle_->RequestStop(StopKind::Now);
            cycle_->Join();
        }
        run_.port.Close();
    }

    RunState& Run() { return run_; }
    CliDisplay& Display() { return display_; }
    void KeepRecords(RecordSink* records) { records_ = records; }

    // Serves receivers in page 1's mode until the cycle ends; answers the exit status.
    int Serve(DumpFile dumpTarget = {}) {
        cycle_.emplace(run_, settings_);
        cycle_->SetRecordSink(records_);
        cycle_->Start(std::move(dumpTarget));
        bool deferred = false;
        for (;;) {
            CliEvent event = display_.WaitEvent();
            if (event.kind == CliEvent::Kind::CycleEnded) {
                cycle_->Join();
                return Ended(static_cast<CycleEnd>(event.value));
            }
            // Ctrl-C: during the burn the receiver cannot be stopped, so the burn completes
            // and the receiver is rebooted first; a second Ctrl-C leaves it burning.
            if (PassOnInterrupt(*cycle_, deferred)) {
                display_.Print(
                    "The receiver is burning its flash and cannot be stopped: the burn is "
                    "completing, then the receiver is rebooted. Press Ctrl-C again to leave "
                    "the burn running.");
            }
        }
    }

  private:
    // What the run tells goes to the display; each receiver's end is summed up, and the
    // cycle's end wakes the main loop.
    class Observer : public ForwardingObserver {
      public:
        explicit Observer(Session& session)
            : ForwardingObserver(session.display_), session_(session) {}
        void OnReceiverEnded(const ReceiverReport& report) override { session_.Summary(report); }
        void OnCycleEnded(CycleEnd end) override {
            session_.display_.Post(CliEvent{CliEvent::Kind::CycleEnded, static_cast<int>(end)});
        }

      private:
        Session& session_;
    };

    int Ended(CycleEnd end) {
        if (end == CycleEnd::BurnAbandoned) {
            display_.Print(
                "Interrupted: the receiver's burn was left running and the receiver was not "
                "rebooted. Let the burn end before you switch it off.");
        } else if (end == CycleEnd::Cancelled || end == CycleEnd::Interrupted) {
            display_.Print("Interrupted.");
        }
        return ExitStatus(end);
    }

    void Summary(const ReceiverReport& report) {
        display_.Print(ReceiverLine(report, run_.source.mode == RunMode::Upload));
        if (!report.recordWarning.empty()) display_.Print("Warning: " + report.recordWarning);
        if (report.result == ReceiverResult::Loaded &&
            (settings_.receivers == 0 || report.number < settings_.receivers)) {
            display_.Print("Waiting for the next receiver: switch it off and on.");
        }
    }

    CliDisplay display_;
    Observer observer_;
    RunState run_;
    std::optional<LineTrace> trace_;
    CycleSettings settings_;
    InterruptWatcher watcher_;
    RecordSink* records_ = nullptr;
    std::optional<ReceiverCycle> cycle_;
};

// The same port named twice would have two receivers' runs fight over one line.
std::string TwicePort(const std::vector<std::string>& ports) {
    std::vector<std::string> devices;
    for (const std::string& port : ports)
        devices.push_back(PortIdentity(port, PortDirectories::FromEnvironment()));
    for (size_t i = 0; i < ports.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (ports[i] == ports[j] || devices[i] == devices[j]) return ports[i];
        }
    }
    return {};
}

// Accepts the image and turns --type into the block table's flags, as page 1's Next does.
int ChooseImage(RunState& run, const Options& options) {
    run.source.mode = RunMode::Download;
    if (!AcceptImageFile(run, options.image)) return kExitFailed;
    int entry = FindEntry(run, options.entry);
    if (entry < 0) {
        std::fprintf(stderr, "No upgrade type \"%s\" in this image. The image offers:\n",
                     options.entry.c_str());
        PrintTypeList(stderr, run);
        return kExitUsage;
    }
    run.source.typeIndex = entry;
    // Every port of a station takes it with the rest of the choice.
    run.source.verifyEvery = options.verify ? 1 : options.verifyEvery;
    return ApplyUpgradeType(run) ? kExitOk : kExitFailed;
}

int Download(const Options& options) {
    if (std::string twice = TwicePort(options.ports); !twice.empty()) {
        std::fprintf(stderr, "--port: %s is named twice (or leads to the same device).\n",
                     twice.c_str());
        return kExitUsage;
    }
    if (options.ports.size() > 1 && !options.trace.empty()) {
        std::fprintf(stderr, "--trace: a station of several ports has no single line to trace.\n");
        return kExitUsage;
    }
    CliDisplay::Answer answer = options.yes  ? CliDisplay::Answer::Yes
                                : options.no ? CliDisplay::Answer::No
                                             : CliDisplay::Answer::Ask;
    std::unique_ptr<RecordSink> records;
    if (!OpenRunRecords(options.records, records)) return kExitUsage;
    if (options.ports.size() == 1) {
        Session session(options, answer);
        session.KeepRecords(records.get());
        RunState& run = session.Run();
        if (int status = ChooseImage(run, options); status != kExitOk) return status;
        return session.Serve();
    }
    // A station: the image is validated and its block table loaded once, for every port.
    CliDisplay display(stderr, answer);
    RunState run(display);
    if (int status = ChooseImage(run, options); status != kExitOk) return status;
    StationOptions station;
    station.ports = options.ports;
    station.receivers = options.receivers;
    station.keepGoing = options.keepGoing;
    station.records = records.get();
    station.answer = options.yes  ? StationPortDisplay::Answer::Yes
                     : options.no ? StationPortDisplay::Answer::No
                                  : StationPortDisplay::Answer::Unset;
    return RunStation(run, station);
}

int Upload(const Options& options) {
    std::unique_ptr<RecordSink> records;
    if (!OpenRunRecords(options.records, records)) return kExitUsage;
    Session session(options, CliDisplay::Answer::No);
    session.KeepRecords(records.get());
    RunState& run = session.Run();
    run.source.mode = RunMode::Upload;
    run.source.filePath = options.output;
    // A dump never replaces a file unless the operator said so, and then only once it is
    // whole: until then it is written beside it.
    DumpFile dump;
    CreateResult created = dump.Create(options.output, options.overwrite);
    if (created == CreateResult::Exists) {
        std::fprintf(stderr, "%s exists already; give --overwrite to replace it.\n",
                     options.output.c_str());
        return kExitUsage;
    }
    if (created != CreateResult::Created) {
        session.Display().OnNotice(Notice{"Can not open file!", "Warning", NoticeLevel::Warning,
                                          MessageOwner::Sheet,
                                          options.output + ".part: " + LastFileError()});
        return kExitFailed;
    }
    return session.Serve(std::move(dump));
}

// A COM name, or a device as this system names it.
std::string CheckPort(const std::string& port) {
    if (IsComName(port) || NamesADevice(port)) return {};
    return "PORT must be a COM name (COM1, COM12, ...) or a device path, not \"" + port + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    // A log reader that goes away (`| tee log` ended, ssh dropped) must not stop a load halfway:
    // what cannot be written is lost, the load goes on to its end and its record.
    SurviveClosedOutput();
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
    download
        ->add_option("--port", options.ports,
                     "COM1, COM2, ..., or a device path; several --port options (any number) load "
                     "a receiver on each port at once")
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
                     "Receivers to serve one after another (on each port); 0: until interrupted")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    download->add_flag("--keep-going", options.keepGoing,
                       "After a failed receiver, wait for the next one instead of ending");
    auto* verify = download->add_flag(
        "--verify", options.verify,
        "After each good burn, read the flash back and check it before the reboot");
    download
        ->add_option("--verify-every", options.verifyEvery,
                     "Verify only every N-th receiver of a port (1: every one, as --verify)")
        ->check(CLI::PositiveNumber)
        ->excludes(verify);
    auto* yes = download->add_flag("--yes", options.yes, "Answer Yes when the block lists differ");
    download->add_flag("--no", options.no, "Answer No when the block lists differ")->excludes(yes);
    download->add_option("--trace", options.trace, "Write every byte on the line to this file");
    AddRecordsOptions(download, options.records);

    CLI::App* upload = app.add_subcommand("upload", "Read a receiver's whole flash into a file");
    upload->add_option("--port", options.port, "COM1, COM2, ..., or a device path")
        ->required()
        ->check(CheckPort);
    upload->add_option("--output", options.output, "The dump file to create")->required();
    upload->add_flag("--overwrite", options.overwrite, "Replace the dump file if it exists");
    upload->add_option("--trace", options.trace, "Write every byte on the line to this file");
    AddRecordsOptions(upload, options.records);

    RecordsCommandOptions recordsOptions;
    CLI::App* records = AddRecordsCommand(app, recordsOptions);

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
    if (records != nullptr && *records) return RunRecordsCommand(recordsOptions);
    return Upload(options);
}
