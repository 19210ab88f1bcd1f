#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What was loaded into which receiver, when, and how it ended: one per receiver served. An empty
// text or an absent number is a field that does not apply (the output of a download, the stage
// of a good load, the flash of a receiver that never answered).
struct ReceiverRecord {
    std::string started;   // UTC, ISO 8601 with milliseconds
    std::string finished;  // the same
    std::string host;      // the machine's name
    std::string port;      // as chosen: "COM2" or a device path
    std::string device;    // the device that port led to
    std::string mode;      // "download" or "upload"
    std::string image;     // the image's path
    std::optional<int64_t> imageSize;
    std::string imageCrc;  // the block checksum of the whole image, 8 hex digits
    std::string upgradeType;
    std::string output;  // the dump file
    std::string result;  // "loaded", "dumped", "failed" or "cancelled"
    std::string stage;   // where a failed or cancelled run stopped
    std::string message;
    std::string kind;  // what kind of failure: "no answer", "refused", ...; empty for a good run
    int64_t bytesSent = 0;
    int64_t bytesReceived = 0;
    double seconds = 0;
    // What the receiver said of itself.
    std::optional<int64_t> flashType;
    std::optional<int64_t> flashSize;
    std::string bootVersion;
    std::optional<int64_t> slaveDamaged;
    std::string blocks;  // its block list: "0x21DE0001 v1.0; ..."
    // Whether the flash read back after the burn held what was loaded: "yes" or "no"; empty
    // when no verify was asked for, or it came to no verdict.
    std::string verified;

    bool operator==(const ReceiverRecord&) const = default;
};

// The fields by name, in the order the records command and the database give them. A new field
// goes last, so that the columns of a spreadsheet made from older CSV stay where they were.
struct RecordField {
    using Member =
        std::variant<std::string ReceiverRecord::*, std::optional<int64_t> ReceiverRecord::*,
                     int64_t ReceiverRecord::*, double ReceiverRecord::*>;
    std::string_view name;
    Member member;
};
inline constexpr size_t kRecordFieldCount = 24;
extern const std::array<RecordField, kRecordFieldCount> kRecordFields;

inline constexpr std::array<std::string_view, 4> kRecordResults = {"loaded", "dumped", "failed",
                                                                   "cancelled"};

// "2024-05-01T12:34:56.789Z".
std::string FormatUtc(std::chrono::system_clock::time_point when);
// A text from the receiver (at most `size` bytes, NUL-ended or not) as printable ASCII.
std::string PrintableText(const char* text, size_t size);
// "%08X" of a block checksum.
std::string CrcText(uint32_t crc);

// The records command's three forms of output. Each writes one line per record (the table and
// the CSV after a header line).
std::string CsvHeader();
std::string CsvLine(const ReceiverRecord& record);
std::string JsonLine(const ReceiverRecord& record);
// The table: its heading and a record's cells, each column as wide as its widest cell, which a
// pass over the cells with FitTable finds before the first line is written.
std::vector<std::string> TableHeading();
std::vector<std::string> TableCells(const ReceiverRecord& record);
void FitTable(std::vector<size_t>& widths, const std::vector<std::string>& cells);
std::string TableLine(const std::vector<std::string>& cells, const std::vector<size_t>& widths);

// A field as text, as the records command writes it (a time as it is, seconds to the
// millisecond); empty when it does not apply.
std::string FieldValue(const ReceiverRecord& record, const RecordField& field);
// Whether the field is a text (rather than a number).
bool IsTextField(const RecordField& field);

// Which records to read back; empty fields select all.
struct RecordFilter {
    std::string since;   // the earliest start, a prefix of an ISO 8601 UTC time
    std::string port;    // the port as chosen, or the device
    std::string result;  // one of kRecordResults

    bool operator==(const RecordFilter&) const = default;
};

// "2024-05-01", "2024-05-01T12:00", "2024-05-01 12:00:30.5Z", ... as the start of a UTC time
// to compare records' starts with; nullopt when it is no such date.
std::optional<std::string> SinceTime(std::string_view date);
