/*
 * Adds the records subcommand and the --records and --no-records options of runs to a CLI11 app,
 * and carries them out. RunRecordsCommand opens the file with a whole check and filters by start
 * time, port and result. It writes each record to standard output as a table, CSV or JSON Lines as
 * soon as it is read. OpenRunRecords decides whether a run may start: a ready store or an
 * unwritable one becomes the run's sink, while a refused one stops the run with a hint.
 */
#include "cli/RecordsCommand.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "records/RecordListing.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// This text appears in help only; the path actually used comes from DefaultRecordsPath.
const char* const kDefaultFile =
    "$XDG_DATA_HOME/keyupgrade/records.sqlite, or ~/.local/share/keyupgrade/records.sqlite";

// An empty name means no --records was given.
std::string FileOrDefault(const std::string& file) {
    return file.empty() ? DefaultRecordsPath() : file;
}

}  // namespace

CLI::App* AddRecordsCommand(CLI::App& app, RecordsCommandOptions& options) {
    CLI::App* records =
        app.add_subcommand("records", "List the records of the receivers served, oldest first");
    records->add_option("--records", options.file,
                        std::string("The records file; by default ") + kDefaultFile);
    records
        ->add_option("--since", options.since,
                     "Only receivers started at or after this UTC date or time "
                     "(2024-05-01, 2024-05-01T14:30)")
        ->check([](const std::string& date) -> std::string {
            // The check runs SinceTime on the text: an empty string accepts it, and any other
            // string is CLI11's error message.
            if (SinceTime(date)) return {};
            return "DATE must be YYYY-MM-DD, optionally followed by THH:MM[:SS], not \"" + date +
                   "\"";
        });
    records->add_option("--port", options.port, "Only receivers on this port (or device)");
    records
        ->add_option("--result", options.result,
                     "Only receivers with this result: loaded, dumped, failed or cancelled")
        ->check(CLI::IsMember({"loaded", "dumped", "failed", "cancelled"}));
    auto* csv = records->add_flag("--csv", options.csv,
                                  "Comma-separated values with a header row, for spreadsheets");
    // Through excludes, CLI11 rejects --csv and --json given together.
    records->add_flag("--json", options.json, "One JSON object a line, for scripts")->excludes(csv);
    return records;
}

int RunRecordsCommand(const RecordsCommandOptions& options) {
    const std::string path = FileOrDefault(options.file);
    RecordQuery query;
    // The --since check already accepted any non-empty text, so SinceTime yields a value when it
    // is dereferenced here.
    query.filter = {options.since.empty() ? "" : *SinceTime(options.since), options.port,
                    options.result};
    const RecordFormat format = options.csv    ? RecordFormat::Csv
                                : options.json ? RecordFormat::Json
                                               : RecordFormat::Table;
    // Each record is written as it is read: a year of a busy bench is too much to hold.
    const auto write = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Once writing to stdout fails, the lambda returns false, which is passed to ListRecords
        // with each record.
        return std::ferror(stdout) == 0;  // a reader that went away wants no more
    };
    std::string problem;
    size_t count = 0;
    RecordReader reader(path);
    // ListRecords runs only when Open succeeds; either call fills `problem` when it fails.
    const bool read = reader.Open(RecordReader::Check::Whole, problem) &&
                      ListRecords(reader, query, format, write, count, problem);
    // Flushed before any message on standard error, so the records already listed are out first.
    std::fflush(stdout);
    if (!read) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return kExitFailed;
    }
    // Only the table gets this message, and it goes to standard error, so CSV and JSON output
    // carry no extra text.
    if (format == RecordFormat::Table && count == 0)
        std::fprintf(stderr, "No records in %s.\n", path.c_str());
    return kExitOk;
}

void AddRecordsOptions(CLI::App* command, RunRecordsOptions& options) {
    auto* file = command->add_option(
        "--records", options.file,
        std::string("Write a record of each receiver to this file; by default ") + kDefaultFile);
    command->add_flag("--no-records", options.none, "Keep no record of the receivers")
        ->excludes(file);
}

bool OpenRunRecords(const RunRecordsOptions& options, std::unique_ptr<RecordSink>& sink) {
    // The reset leaves the sink null on every path that does not assign it, --no-records included.
    sink.reset();
    if (options.none) return true;
    auto store = std::make_unique<RecordStore>(FileOrDefault(options.file));
    // A record that waits for another program says so, rather than pausing the bench unsaid.
    store->SetWaitingNotice(
        [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    switch (store->Open()) {
        case RecordStore::Status::Ready: sink = std::move(store); return true;
        case RecordStore::Status::Unwritable:
            // The receivers are served all the same; each record that is lost is said so.
            std::fprintf(stderr, "Warning: the receivers' records cannot be written: %s\n",
                         store->Problem().c_str());
            // An unwritable store still becomes the sink, and the run starts all the same.
            sink = std::move(store);
            return true;
        // A refused store falls through to the message and a false return, so the run does not
        // start.
        case RecordStore::Status::Refused: break;
    }
    std::fprintf(stderr,
                 "%s\nGive --records with another file, or --no-records to go on without "
                 "records.\n",
                 store->Problem().c_str());
    return false;
}
