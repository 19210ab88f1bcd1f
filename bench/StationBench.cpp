// A bench of 32 receivers loading at once, each simulated at 115200 baud on its own
// pseudo-terminal and each taking the same 256 KiB "allcode + bootloader" image, served by the
// station window's engine (the window itself on the offscreen platform, with the observers
// its rows are) and then by keyupgrade-cli as a station. Every port should take the time of
// one: each port's end, counted from the first port's first byte, against its own line's
// minimum; the CPU time of the whole station as a share of one core; its peak resident memory.
//
// bench_station [PORTS [KIB]]: a smaller bench, or a smaller image, for a quick run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/StationPortRow.h"
#include "app/StationWindow.h"
#include "bench/BenchImages.h"
#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kByteSeconds = 11.0 / 115200.0;
// Where the line is idle by the protocol's own pauses: port test, information, address,
// transferraw, burn.
constexpr double kFixedPauses = 1.6 + 2.5 + 0.04 + 0.04 + 0.1 + 0.515;
constexpr char kWindowMode[] = "--window-engine";

// A boot chunk and one code block that end exactly at `bytes`.
std::vector<ImageChunk> Image(size_t bytes) {
    const size_t next = std::min<size_t>(0x10000, bytes / 2);
    ImageChunk boot = Chunk(0x424F4F54, "boot", std::min<size_t>(0x8000, bytes / 4));
    boot.nextOffset = static_cast<uint32_t>(next);
    return {boot, Chunk(MakeBlockId(0x21, 1), "main", bytes - next - 128)};
}

// The child: the station window offscreen, every port ticked, one receiver each.
int RunWindow(const std::string& dir, const std::string& image) {
    int argc = 1;
    char name[] = "bench_station";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    StationWindow window(
        CycleSettings{std::chrono::milliseconds(6000), std::chrono::milliseconds(8000), 1},
        PortDirectories{PortDirectories::FromEnvironment().portDir, dir + "/dev", dir + "/sys"});
    window.chooseFile = [&image] { return QString::fromStdString(image); };
    window.showMessage = [](const Notice& notice) {
        std::fprintf(stderr, "%s %s\n", notice.text.c_str(), notice.details.c_str());
    };
    window.show();
    window.OpenButton()->click();
    window.TypeList()->setCurrentIndex(window.TypeList()->findText("allcode + bootloader"));
    for (int i = 0; i < window.RowCount(); ++i)
        window.Row(i).Choice()->setChecked(true);
    QObject::connect(&window, &StationWindow::runEnded, &application, &QApplication::quit);
    window.StartButton()->click();
    if (!window.Running()) return 1;
    application.exec();
    int loaded = 0;
    for (int i = 0; i < window.RowCount(); ++i) {
        StationPortRow& row = window.Row(i);
        loaded += row.Loaded();
        if (row.Loaded() == 0) {
            std::printf("  %s: %s\n", row.Name().c_str(), row.StateText().toUtf8().constData());
        }
    }
    // The window's own thread apart from the ports' threads: what the rows cost.
    rusage self{};
    getrusage(RUSAGE_THREAD, &self);
    std::printf("  window, the window's thread: cpu %.3f s\n",
                static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                    static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6);
    return loaded == window.RowCount() ? 0 : 1;
}

struct Figures {
    int exitStatus = -1;
    double wall = 0;
    double cpu = 0;
    double peakMiB = 0;
};

// Runs `arguments` as a child with standard error to /dev/null, and measures it.
Figures Measure(std::vector<std::string> arguments) {
    // Made before the fork: the simulators' threads run, so the child only execs.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(devNull, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(devNull);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Figures figures;
    figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    figures.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    figures.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}

struct Bench {
    std::vector<std::unique_ptr<ReceiverSim>> sims;
    std::vector<Clock::time_point> born;  // when each simulator's transcript began, about
};

bool StartReceivers(Bench& bench, int ports, const std::vector<uint8_t>& image) {
    for (int i = 0; i < ports; ++i) {
        SimOptions options;
        options.baud = 115200;
        options.flash = image;
        bench.born.push_back(Clock::now());
        bench.sims.push_back(std::make_unique<ReceiverSim>(options));
        if (!bench.sims.back()->Start()) return false;
    }
    return true;
}

// Prints the engine's figures against the targets; true when it meets them.
bool Report(const char* engine, const Bench& bench, const Figures& figures, size_t imageBytes) {
    const auto ports = static_cast<int>(bench.sims.size());
    std::optional<Clock::time_point> first;
    for (size_t i = 0; i < bench.sims.size(); ++i) {
        auto entries = bench.sims[i]->LineTranscript().Entries();
        if (entries.empty()) continue;
        const auto at = bench.born[i] + entries.front().at;
        if (!first || at < *first) first = at;
    }
    // Each port's end, from the first byte on any line, against its own line's minimum:
    // a port that started late or ran slow shows alike.
    double worst = 0;
    int burned = 0;
    std::printf("  %s, ports' ends against their minimum:", engine);
    for (size_t i = 0; i < bench.sims.size(); ++i) {
        const ReceiverSim& sim = *bench.sims[i];
        burned += sim.Download().burns;
        auto entries = sim.LineTranscript().Entries();
        const size_t bytes = sim.LineTranscript().Bytes(Transcript::Direction::FromHost).size() +
                             sim.LineTranscript().Bytes(Transcript::Direction::ToHost).size();
        const double minimum = static_cast<double>(bytes) * kByteSeconds + kFixedPauses;
        if (entries.empty() || !first) {
            worst = 1e9;
            continue;
        }
        const double end =
            std::chrono::duration<double>(bench.born[i] + entries.back().lastAt - *first).count();
        worst = std::max(worst, end / minimum);
        std::printf(" %.3f", end / minimum);
    }
    std::printf("\n");
    const double cpuShare = 100.0 * figures.cpu / figures.wall;
    const bool good = figures.exitStatus == 0 && burned == ports && worst <= 1.03 && cpuShare < 5.0;
    std::printf(
        "%s, station of %d ports, %zu KiB each: exit %d, %d burned, wall %.1f s, worst port "
        "%.4f of its minimum (target <= 1.03), cpu %.3f s = %.2f%% of one core (target < 5%%), "
        "peak memory %.1f MiB: %s\n",
        engine, ports, imageBytes / 1024, figures.exitStatus, burned, figures.wall, worst,
        figures.cpu, cpuShare, figures.peakMiB, good ? "PASS" : "FAIL");
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == kWindowMode) return RunWindow(argv[2], argv[3]);
    const int ports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
    const size_t imageBytes =
        argc > 2 ? std::max<size_t>(8, std::strtoul(argv[2], nullptr, 10)) * 1024 : 256 * 1024;
    const std::string self = fs::absolute(argv[0]).string();
    const std::string cli = (fs::path(self).parent_path() / "keyupgrade-cli").string();
    fs::path dir = fs::temp_directory_path() / ("keyupgrade-station-" + std::to_string(getpid()));
    fs::create_directories(dir / "config" / "keyupgrade" / "ports");
    fs::create_directories(dir / "dev");
    fs::create_directories(dir / "sys");
    // The runs' records and port names go with the rest of the bench's files.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    std::vector<uint8_t> image = BuildImage(Image(imageBytes));
    const std::string imagePath = (dir / "image.bin").string();
    WriteFileBytes(imagePath, image);

    bool good = true;
    {
        // The window lists the port directory's COM names: one per receiver.
        Bench bench;
        if (!StartReceivers(bench, ports, image)) return 1;
        for (int i = 0; i < ports; ++i) {
            const fs::path link =
                dir / "config" / "keyupgrade" / "ports" / ("COM" + std::to_string(i + 1));
            if (!bench.sims[static_cast<size_t>(i)]->MakeLink(link.string())) return 1;
        }
        Figures figures = Measure({self, kWindowMode, dir.string(), imagePath});
        good = Report("window", bench, figures, image.size()) && good;
    }
    {
        Bench bench;
        if (!StartReceivers(bench, ports, image)) return 1;
        std::vector<std::string> arguments = {cli,       "download", "--image",
                                              imagePath, "--type",   "allcode + bootloader"};
        for (auto& sim : bench.sims) {
            arguments.push_back("--port");
            arguments.push_back(sim->SlavePath());
        }
        Figures figures = Measure(arguments);
        good = Report("command line", bench, figures, image.size()) && good;
    }
    fs::remove_all(dir);
    return good ? 0 : 1;
}
