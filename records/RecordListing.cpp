#include "records/RecordListing.h"

#include <vector>

#include "records/RecordReader.h"

namespace {

// A first pass finds the columns' widths, a second writes the lines; both see one moment of
// the file.
bool ListTable(RecordReader& reader, const RecordQuery& query,
               const std::function<bool(const std::string& text)>& write, size_t& count,
               std::string& problem) {
    if (!reader.Hold(problem)) return false;
    std::vector<size_t> widths;
    FitTable(widths, TableHeading());
    bool read = reader.ForEach(
        query,
        [&](const ReceiverRecord& record) {
            FitTable(widths, TableCells(record));
            ++count;
            return true;
        },
        problem);
    if (read && count > 0 && write(TableLine(TableHeading(), widths))) {
        read = reader.ForEach(
            query,
            [&](const ReceiverRecord& record) {
                return write(TableLine(TableCells(record), widths));
            },
            problem);
    }
    reader.Release();
    return read;
}

}  // namespace

bool ListRecords(RecordReader& reader, const RecordQuery& query, RecordFormat format,
                 const std::function<bool(const std::string& text)>& write, size_t& count,
                 std::string& problem) {
    count = 0;
    if (format == RecordFormat::Table) return ListTable(reader, query, write, count, problem);
    if (format == RecordFormat::Csv && !write(CsvHeader())) return true;
    return reader.ForEach(
        query,
        [&](const ReceiverRecord& record) {
            ++count;
            return write(format == RecordFormat::Csv ? CsvLine(record) : JsonLine(record));
        },
        problem);
}
