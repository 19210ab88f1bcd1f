// The command line of a build without the records file (no SQLite for the system it is built
// for): no records command, no --records, and runs that keep no record.
#include "cli/RecordsCommand.h"

#include "records/RecordSink.h"

CLI::App* AddRecordsCommand(CLI::App&, RecordsCommandOptions&) {
    return nullptr;
}

int RunRecordsCommand(const RecordsCommandOptions&) {
    return 2;
}

void AddRecordsOptions(CLI::App*, RunRecordsOptions&) {}

bool OpenRunRecords(const RunRecordsOptions&, std::unique_ptr<RecordSink>& sink) {
    sink.reset();
    return true;
}
