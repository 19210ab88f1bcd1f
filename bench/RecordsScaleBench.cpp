// The records at a factory's scale: a file of a million receivers (a bench serving one every
// 90 s for almost three years), listed by `keyupgrade-cli records --csv` (under 10 s and 50 MiB)
// and opened by the records window's model: its first page, and the first page of one port's
// failures (each under 1 s, the model under 100 MiB), and a search through every record. Each is
// measured in a process of its own, for its peak memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/RecordsModel.h"
#include "bench/BigRecords.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kListSeconds = 10.0;
constexpr double kListMiB = 50.0;
constexpr double kPageSeconds = 1.0;
constexpr double kModelMiB = 100.0;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs `argv` with its standard output to `output`: its wall time and peak resident memory.
Run Measure(std::vector<std::string> arguments, const char* output) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);  // else the child writes out what this one has not yet
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen(output, "w", stdout) == nullptr) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = Seconds(Clock::now() - start);
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The child that opens the model: prints the two times.
int OpenModel(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The pages are read on the model's own thread; their answers come as events.
    const auto read = [](const RecordsModel& model) {
        while (model.Reading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    auto start = Clock::now();
    RecordsModel model(argv[2]);
    read(model);
    const double first = Seconds(Clock::now() - start);
    const int firstRows = model.rowCount();
    RecordQuery query = model.Query();
    query.filter.port = "COM3";
    query.filter.result = "failed";
    start = Clock::now();
    model.SetQuery(query);
    read(model);
    const double filtered = Seconds(Clock::now() - start);
    const int filteredRows = model.rowCount();
    // A text that no record holds: a read of every record, on the model's thread.
    query = model.Query();
    query.text = "no such text";
    start = Clock::now();
    model.SetQuery(query);
    read(model);
    const double searched = Seconds(Clock::now() - start);
    std::printf("%f %d %f %d %f\n", first, firstRows, filtered, filteredRows, searched);
    return model.Problem().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--model") return OpenModel(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // On the disk the build is on: a file this size is no memory file system's.
    const fs::path folder = self.parent_path().parent_path() / "bench-records-scale";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string file = (folder / "records.sqlite").string();
    auto start = Clock::now();
    std::string problem;
    if (!MakeBigRecords(file, count, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    std::printf("a records file of %d receivers (%.0f MiB) made in %.1f s\n", count,
                static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0),
                Seconds(Clock::now() - start));

    const std::string cli = (self.parent_path() / "keyupgrade-cli").string();
    const Run list = Measure({cli, "records", "--csv", "--records", file}, "/dev/null");
    std::printf("records --csv: %.2f s, peak %.1f MiB%s\n", list.seconds, list.peakMiB,
                list.ok ? "" : " (it failed)");

    const std::string times = (folder / "model.txt").string();
    const Run model = Measure({self.string(), "--model", file}, times.c_str());
    double first = 0, filtered = 0, searched = 0;
    int firstRows = 0, filteredRows = 0;
    std::FILE* in = std::fopen(times.c_str(), "r");
    const bool read = in != nullptr && std::fscanf(in, "%lf %d %lf %d %lf", &first, &firstRows,
                                                   &filtered, &filteredRows, &searched) == 5;
    if (in != nullptr) std::fclose(in);
    std::printf(
        "the window's model: first page %.3f s (%d rows), COM3's failures %.3f s (%d rows), "
        "peak %.1f MiB%s\n",
        first, firstRows, filtered, filteredRows, model.peakMiB,
        model.ok && read ? "" : " (it failed)");
    std::printf("  a search that no record answers: %.2f s, read on the model's own thread\n",
                searched);
    fs::remove_all(folder);

    const bool listPass = list.ok && list.seconds < kListSeconds && list.peakMiB < kListMiB;
    const bool modelPass = model.ok && read && first < kPageSeconds && filtered < kPageSeconds &&
                           model.peakMiB < kModelMiB;
    std::printf("%s: records --csv of %d records under %.0f s and %.0f MiB\n",
                listPass ? "PASS" : "FAIL", count, kListSeconds, kListMiB);
    std::printf("%s: the model's first pages under %.0f s each, under %.0f MiB\n",
                modelPass ? "PASS" : "FAIL", kPageSeconds, kModelMiB);
    return listPass && modelPass ? 0 : 1;
}
