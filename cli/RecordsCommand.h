#pragma once

#include <memory>
#include <string>

namespace CLI {
class App;
}
class RecordSink;

// The records command: the records of a file, oldest first, as a table, CSV or JSON Lines.
struct RecordsCommandOptions {
    std::string file;
    std::string since;
    std::string port;
    std::string result;
    bool csv = false;
    bool json = false;
};
// Null in a build without records, which has no records command.
CLI::App* AddRecordsCommand(CLI::App& app, RecordsCommandOptions& options);
int RunRecordsCommand(const RecordsCommandOptions& options);

// --records FILE and --no-records, as download and upload take them; neither in a build without
// records.
struct RunRecordsOptions {
    std::string file;
    bool none = false;
};
void AddRecordsOptions(CLI::App* command, RunRecordsOptions& options);
// Opens the file a run writes its records to into `sink` (left null with --no-records and in a
// build without records). False, with the message printed, when the run must not start: the
// file is not a records file or is of a newer version, and --no-records was not given.
bool OpenRunRecords(const RunRecordsOptions& options, std::unique_ptr<RecordSink>& sink);
