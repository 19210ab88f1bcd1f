#pragma once

#include <optional>
#include <string>
#include <vector>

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
// The image the receivers are loaded from: the bytes that were accepted, named by their path.
ImageSummary SummarizeImage(const std::string& path, const std::vector<uint8_t>& image);

// The record of the receiver whose run `report` tells of, from what the run kept of it.
ReceiverRecord ComposeRecord(const RunState& run, const ReceiverReport& report,
                             const ImageSummary& image, const std::string& host);
