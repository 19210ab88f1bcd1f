#pragma once

#include <optional>
#include <string>

#include "records/ReceiverRecord.h"

struct RunState;
struct ReceiverReport;

// What a receiver's record tells of the image; the same for every receiver of a cycle, so it is
// read once when the cycle starts.
struct ImageSummary {
    std::string path;
    std::optional<int64_t> size;  // absent when the file could not be read
    std::string crc;              // the block checksum of the whole file
};
ImageSummary SummarizeImage(const std::string& path);

// The record of the receiver whose run `report` tells of, from what the run kept of it.
ReceiverRecord ComposeRecord(const RunState& run, const ReceiverReport& report,
                             const ImageSummary& image, const std::string& host);
