/*
 * Writes selected records through a caller's writer, either as a plain stream of lines or, for the
 * table, in two passes within one transaction. ListRecordsToFile wraps this with a whole-file
 * check on opening, an output file, write-error tracking and a stop flag that removes the output.
 */
#include "records/RecordListing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "records/RecordReader.h"

namespace {

// A first pass finds the columns' widths, a second writes the lines; both see one moment of
// the file.
bool ListTable(RecordReader& reader, const RecordQuery& query,
               const std::function<bool(const std::string& text)>& write, size_t& count,
               std::string& problem) {
    // Hold begins a transaction that spans both passes, so a record written in between cannot
    // widen a row past its fitted column. Release ends it.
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
    // No heading is written for zero records. A refused write ends the listing without making it a
    // failure.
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
    // A refused header is no read failure: nothing more is wanted.
    if (format == RecordFormat::Csv && !write(CsvHeader())) return true;
    return reader.ForEach(
        query,
        [&](const ReceiverRecord& record) {
            ++count;
            return write(format == RecordFormat::Csv ? CsvLine(record) : JsonLine(record));
        },
        problem);
}

bool ListRecordsToFile(const std::string& path, const RecordQuery& query, RecordFormat format,
                       const std::string& file, const std::atomic<bool>& stop, size_t& count,
                       std::string& problem) {
    count = 0;
    RecordReader reader(path);
    if (!reader.Open(RecordReader::Check::Whole, problem)) return false;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        problem = file + ": " + std::strerror(errno);
        return false;
    }
    int error = 0;
    const auto write = [&](const std::string& text) {
        // Only the first write error is kept. Answering false once stop is set also ends the
        // reading.
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) error = errno;
        return error == 0 && !stop;
    };
    bool listed = ListRecords(reader, query, format, write, count, problem);
    if (std::fclose(out) != 0 && error == 0) error = errno;
    if (listed && error != 0) {
        problem = file + ": " + std::strerror(error);
        listed = false;
    }
    // A failed or stopped listing leaves no partial file behind; a failed removal is ignored.
    if (!listed || stop) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    return listed && !stop;
}
