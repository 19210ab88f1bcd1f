/*
 * Turns ReceiverRecord values into the records command's text forms and checks the dates its
 * filter takes. kRecordFields pairs each column name with a member pointer. FieldText visits that
 * pointer and yields the value as text, or nullopt when the field does not apply. The CSV, JSON
 * and plain forms differ only in the quoting function they pass it. CsvCell and JsonString make
 * any bytes fit their format, the table helpers size columns over every row before one is written,
 * and SinceTime turns a loose date into a prefix to compare with stored start texts.
 */
#include "records/ReceiverRecord.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// Its order is the column order of CsvHeader, CsvLine and JsonLine, and the array's size is fixed
// at kRecordFieldCount, so adding a field here also needs that count raised.
const std::array<RecordField, kRecordFieldCount> kRecordFields = {{
    {"started", &ReceiverRecord::started},
    {"finished", &ReceiverRecord::finished},
    {"host", &ReceiverRecord::host},
    {"port", &ReceiverRecord::port},
    {"device", &ReceiverRecord::device},
    {"mode", &ReceiverRecord::mode},
    {"image", &ReceiverRecord::image},
    {"image_size", &ReceiverRecord::imageSize},
    {"image_crc", &ReceiverRecord::imageCrc},
    {"upgrade_type", &ReceiverRecord::upgradeType},
    {"output", &ReceiverRecord::output},
    {"result", &ReceiverRecord::result},
    {"stage", &ReceiverRecord::stage},
    {"message", &ReceiverRecord::message},
    {"bytes_sent", &ReceiverRecord::bytesSent},
    {"bytes_received", &ReceiverRecord::bytesReceived},
    {"seconds", &ReceiverRecord::seconds},
    {"flash_type", &ReceiverRecord::flashType},
    {"flash_size", &ReceiverRecord::flashSize},
    {"boot_version", &ReceiverRecord::bootVersion},
    {"slave_damaged", &ReceiverRecord::slaveDamaged},
    {"blocks", &ReceiverRecord::blocks},
    {"kind", &ReceiverRecord::kind},
    {"verified", &ReceiverRecord::verified},
}};

namespace {

std::string Number(int64_t value) {
    return std::to_string(value);
}

// Always three decimals: 1.5 seconds is written "1.500".
std::string Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// A field as text; nullopt when it does not apply. `quoteText` is applied to texts only.
template <typename Quote>
std::optional<std::string> FieldText(const ReceiverRecord& record, const RecordField& field,
                                     Quote quoteText) {
    return std::visit(
        [&](auto member) -> std::optional<std::string> {
            const auto& value = record.*member;
            using Value = std::decay_t<decltype(value)>;
            // An empty text and an absent optional both mean the field does not apply. Plain
            // int64_t and double fields always have a value, so a zero is written as "0".
            if constexpr (std::is_same_v<Value, std::string>) {
                if (value.empty()) return std::nullopt;
                return quoteText(value);
            } else if constexpr (std::is_same_v<Value, std::optional<int64_t>>) {
                if (!value) return std::nullopt;
                return Number(*value);
            } else if constexpr (std::is_same_v<Value, int64_t>) {
                return Number(value);
            } else {
                return Seconds(value);
            }
        },
        field.member);
}

// A text that a spreadsheet would take for a formula (a receiver's block name, an image's
// path) is written with a leading apostrophe, so that it is shown, never run.
bool LooksLikeAFormula(const std::string& text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

std::string CsvCell(const std::string& raw) {
    // Only the first character matters: "=SUM(A1)" becomes "'=SUM(A1)", while "a=b" is left as it
    // is.
    const std::string text = LooksLikeAFormula(raw) ? "'" + raw : raw;
    // Quoting is needed for a comma, a quote or a line break, and for a leading or trailing space
    // that a reader might trim. a,b is written as "a,b", and say "hi" becomes "say ""hi""" with
    // each quote doubled.
    if (text.find_first_of(",\"\r\n") == std::string::npos && !text.starts_with(' ') &&
        !text.ends_with(' ')) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
size_t Utf8Sequence(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads from 0xF5 up would
    // lie past U+10FFFF. Stray continuation bytes 0x80 to 0xBF are no lead either. All of these
    // give length 0, as does a sequence cut off by the end of the text.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    // The length is at least 2 here, so a second byte exists, and it alone settles these cases: E0
    // 80 80 is rejected as an overlong form.
    const unsigned char second = byte(at + 1);
    // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

// A JSON string: always valid UTF-8, whatever bytes a file name or a receiver brought (a byte
// that is not part of a well-formed sequence becomes U+FFFD).
std::string JsonString(const std::string& raw) {
    std::string text;
    for (size_t at = 0; at < raw.size();) {
        const size_t length = Utf8Sequence(raw, at);
        // An ill-formed byte is replaced on its own and the scan moves one byte on, so the bytes
        // after it get their own chance to start a valid sequence.
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            ++at;
        } else {
            text.append(raw, at, length);
            at += length;
        }
    }
    std::string quoted = "\"";
    // Escaping runs over the repaired text byte by byte, unsigned, so the bytes of multi-byte
    // sequences (all 0x80 and up) pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    quoted += escaped;
                } else {
                    quoted += static_cast<char>(c);
                }
        }
    }
    return quoted + "\"";
}

// Whether `count` digits at `at` form a number from `lowest` to `highest`. False when the text is
// too short or a character is not a digit: ("2024-13", 5, 2, 1, 12) reads 13 and fails.
bool Digits(std::string_view text, size_t at, size_t count, int lowest, int highest) {
    if (text.size() < at + count) return false;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= lowest && value <= highest;
}

}  // namespace

std::string FormatUtc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Flooring keeps the time of day non-negative even before 1970, since the day start is never
    // later than the time itself.
    const auto ms = floor<milliseconds>(when);
    const auto day = floor<days>(ms);
    const year_month_day date(day);
    const hh_mm_ss time(ms - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
}

std::string PrintableText(const char* text, size_t size) {
    // strnlen stops at the first NUL or after `size` bytes, so a field that fills its buffer
    // without a NUL is read no further than `size`.
    std::string printable(text, strnlen(text, size));
    for (char& c : printable) {
        // Where char is signed, bytes 0x80 and above are negative and caught by the first test.
        // Each such byte becomes one '?'.
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return printable;
}

std::string CrcText(uint32_t crc) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

std::string CsvHeader() {
    std::string line;
    for (const RecordField& field : kRecordFields) {
        if (!line.empty()) line += ',';
        line += field.name;
    }
    return line + "\n";
}

std::string CsvLine(const ReceiverRecord& record) {
    std::string line;
    // A flag rather than line.empty(). A first field that does not apply adds nothing, so testing
    // the line would drop the next field's comma and shift every column left.
    bool first = true;
    for (const RecordField& field : kRecordFields) {
        if (!first) line += ',';
        first = false;
        line += FieldText(record, field, CsvCell).value_or("");
    }
    return line + "\n";
}

std::string JsonLine(const ReceiverRecord& record) {
    std::string line = "{";
    for (const RecordField& field : kRecordFields) {
        if (line.size() > 1) line += ',';
        line += JsonString(std::string(field.name)) + ':';
        // Absent fields are written as null and numbers bare, so each JSON line holds every key.
        // The comma test works because "{" alone is one character.
        line += FieldText(record, field, JsonString).value_or("null");
    }
    return line + "}\n";
}

std::vector<std::string> TableHeading() {
    // The columns an operator looks for first; --csv and --json give every field.
    return {"started", "port", "mode", "result", "file", "type", "bytes", "s", "boot", "reason"};
}

std::vector<std::string> TableCells(const ReceiverRecord& record) {
    // An upload fills output and counts bytes received; a download fills image and counts bytes
    // sent. The file and bytes columns take whichever applies.
    const bool upload = record.mode == "upload";
    std::string reason = record.stage;
    // Stage "write" with message "timeout" gives "write: timeout", and either alone stands without
    // the colon. Line breaks become spaces so a row stays on one line.
    if (!record.message.empty()) reason += (reason.empty() ? "" : ": ") + record.message;
    std::string oneLine;
    for (char c : reason)
        oneLine += c == '\n' || c == '\r' ? ' ' : c;
    return {record.started,
            record.port,
            record.mode,
            record.result,
            upload ? record.output : record.image,
            record.upgradeType,
            Number(upload ? record.bytesReceived : record.bytesSent),
            Seconds(record.seconds),
            record.bootVersion,
            oneLine};
}

void FitTable(std::vector<size_t>& widths, const std::vector<std::string>& cells) {
    // Widths only grow, so fitting the heading first and then every row leaves each column as wide
    // as its widest cell.
    widths.resize(std::max(widths.size(), cells.size()), 0);
    for (size_t i = 0; i < cells.size(); ++i)
        widths[i] = std::max(widths[i], cells[i].size());
}

std::string TableLine(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        line += cells[i];
        const size_t width = i < widths.size() ? std::max(widths[i], cells[i].size()) : 0;
        // Each cell but the last is padded to its column's width plus two spaces: with width 6,
        // "COM2" is followed by four spaces.
        if (i + 1 < cells.size()) line += std::string(width - cells[i].size() + 2, ' ');
    }
    // Empty trailing cells leave only padding behind, which is trimmed.
    while (line.ends_with(' '))
        line.pop_back();
    return line + "\n";
}

std::string FieldValue(const ReceiverRecord& record, const RecordField& field) {
    return FieldText(record, field, [](const std::string& text) { return text; }).value_or("");
}

bool IsTextField(const RecordField& field) {
    return std::holds_alternative<std::string ReceiverRecord::*>(field.member);
}

std::optional<std::string> SinceTime(std::string_view date) {
    // The result is compared as a text prefix with stored starts, which carry their own Z.
    if (date.ends_with('Z')) date.remove_suffix(1);
    if (!Digits(date, 0, 4, 0, 9999) || date.size() < 10 || date[4] != '-' ||
        !Digits(date, 5, 2, 1, 12) || date[7] != '-' || !Digits(date, 8, 2, 1, 31)) {
        return std::nullopt;
    }
    // Each step returns as soon as the text ends. "2024-05-01 12:00:30.5Z" loses its Z and keeps
    // the date. Its space becomes T with "12:00", then ":30" and ".5" follow, giving
    // "2024-05-01T12:00:30.5".
    std::string since(date.substr(0, 10));
    if (date.size() == 10) return since;
    if ((date[10] != 'T' && date[10] != ' ') || !Digits(date, 11, 2, 0, 23) || date.size() < 16 ||
        date[13] != ':' || !Digits(date, 14, 2, 0, 59)) {
        return std::nullopt;
    }
    since += "T" + std::string(date.substr(11, 5));
    if (date.size() == 16) return since;
    // Seconds may be 60.
    if (date[16] != ':' || !Digits(date, 17, 2, 0, 60)) return std::nullopt;
    since += date.substr(16, 3);
    if (date.size() == 19) return since;
    if (date[19] != '.' || date.size() < 21 || date.size() > 23 ||
        !Digits(date, 20, date.size() - 20, 0, 999))
        return std::nullopt;
    return since + std::string(date.substr(19));
}
