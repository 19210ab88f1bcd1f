/*
 * Registers the download commands on the console. "address" starts a new layout; "move" copies a
 * block already in the flash into it. "transfer" takes bytes in 1024-byte frames, each followed by
 * a big-endian checksum and answered "O" or "E", and places them in the layout. "burn" reports
 * progress and commits the layout to the flash. "reboot" restarts the model. The faults in the
 * options' download section shape refusals, silence and spoiled burns.
 */
#include "sim/exchanges/Download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "core/BigEndian.h"
#include "image/BlockCrc.h"
#include "sim/Console.h"

namespace {

constexpr size_t kFrame = 1024;
constexpr std::string_view kExitMarker = "TIXE_DMC";

// One counter is created per registration and shared by every transfer, so fault frame numbers
// count frames across all transfers, not within one.
struct FrameCounter {
    int position = 0;  // frames taken over the receiver's life
    int refusals = 0;  // refusals of the frame at `position`
};

bool Contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Takes `total` bytes in frames of 1024 and their checksums, answering each; hands the bytes
// over when all are in. "TIXE_DMC" where a frame should start abandons the transfer.
void ReceiveFrames(Console& console, DownloadStats& stats, std::shared_ptr<FrameCounter> counter,
                   uint64_t total, std::function<void(std::vector<uint8_t>)> done) {
    struct Transfer {
        std::vector<uint8_t> data;
        std::vector<uint8_t> frame;
        bool silent = false;
    };
    auto transfer = std::make_shared<Transfer>();
    if (total == 0) {
        // With nothing to receive, done runs at once and no byte handler is installed.
        done({});
        return;
    }
    console.TakeBytes([&console, &stats, counter, total, done, transfer](uint8_t byte) {
        // Once silent, this handler ignores every later byte and never calls BackToCommands.
        if (transfer->silent) return;
        std::vector<uint8_t>& frame = transfer->frame;
        frame.push_back(byte);
        // The marker is recognised only as the first eight bytes of a frame; inside a frame the
        // same bytes are ordinary data.
        if (frame.size() == kExitMarker.size() &&
            std::memcmp(frame.data(), kExitMarker.data(), kExitMarker.size()) == 0) {
            ++stats.abandoned;
            console.BackToCommands();
            return;
        }
        // The last frame carries only what remains. For example, a total of 2500 gives frames of
        // 1024, 1024 and 452 bytes, each complete only after 4 more checksum bytes.
        size_t size = std::min<uint64_t>(kFrame, total - transfer->data.size());
        if (frame.size() < size + 4) return;
        const DownloadFaults& faults = console.Options().download;
        int position = counter->position;
        // Silence is checked before the checksum, so the frame at silentFromFrame gets no answer
        // and is not counted.
        if (faults.silentFromFrame >= 0 && position >= faults.silentFromFrame) {
            transfer->silent = true;  // the cable is pulled
            return;
        }
        bool good = BlockCrc(kCrcStart, frame.data(), static_cast<int32_t>(size)) ==
                    ReadBigEndian32(frame.data() + size);
        std::vector<uint8_t> bytes(frame.begin(), frame.begin() + static_cast<long>(size));
        frame.clear();
        // The frame's data is dropped and position is not advanced, so the next frame taken is
        // again number xFrame.
        if (position == faults.xFrame) {
            console.Send("X");
            console.BackToCommands();
            return;
        }
        // A good frame is refused while its refusals stay below refuseTimes. With refuseTimes 2 it
        // gets "E", "E", then "O" on its third arrival; real checksum failures also add to
        // refusals.
        if (good && Contains(faults.refuseFrames, position) &&
            counter->refusals < faults.refuseTimes) {
            good = false;
        }
        if (!good) {
            ++counter->refusals;
            ++stats.framesRefused;
            console.Send("E");
            return;
        }
        // Resetting here makes refuseTimes apply separately to each frame position.
        counter->refusals = 0;
        ++counter->position;
        ++stats.framesAccepted;
        transfer->data.insert(transfer->data.end(), bytes.begin(), bytes.end());
        console.Send("O");
        if (transfer->data.size() == total) {
            console.BackToCommands();
            done(std::move(transfer->data));
        }
    });
}

// Reads unsigned decimal numbers separated by whitespace and stops at the first token that is not
// one, so "12 x 5" yields just {12}.
std::vector<uint64_t> Numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<uint64_t> numbers;
    uint64_t value = 0;
    while (in >> value)
        numbers.push_back(value);
    return numbers;
}

// The burn's faults: the new layout goes into the flash wrong, though the burn reports "F".
void SpoilLayout(Console& console) {
    ReceiverModel& model = console.Model();
    const DownloadFaults& faults = console.Options().download;
    std::vector<uint8_t>& layout = model.layout;
    if (faults.flipByteInBlock && console.Once("flip byte")) {
        // BlockOffset is negative when the block is absent. For example, a block at 0x100 with
        // flipByteAt 4 inverts byte 0x104, but only inside the layout.
        const long at = BlockOffset(layout, *faults.flipByteInBlock);
        const uint64_t flipped = static_cast<uint64_t>(at) + faults.flipByteAt;
        if (at >= 0 && flipped < layout.size()) layout[flipped] ^= 0xFF;
    }
    if (faults.unwrittenBlock && console.Once("unwritten block")) {
        const long at = BlockOffset(layout, *faults.unwrittenBlock);
        if (at >= 0) {
            const uint64_t start = static_cast<uint64_t>(at);
            // The block spans its 16 header bytes plus the length word at offset 4, cut off at the
            // layout's end, and is set to 0xFF.
            const uint64_t end = std::min<uint64_t>(
                start + 16 + ReadBigEndian32(layout.data() + start + 4), layout.size());
            std::fill(layout.begin() + static_cast<long>(start),
                      layout.begin() + static_cast<long>(end), uint8_t{0xFF});
        }
    }
}

// The new layout becomes the flash, as the faults leave it.
void Commit(Console& console, DownloadStats& stats) {
    // The faults apply only to a started layout; CommitLayout and the burn count happen either
    // way.
    if (console.Model().layoutStarted) SpoilLayout(console);
    console.Model().CommitLayout();
    ++stats.burns;
}

// "B", the kilobytes written as four digits, "\r\n" per step; "F" at the end.
void Burn(Console& console, DownloadStats& stats) {
    ReceiverModel& model = console.Model();
    const auto& script = console.Options().download.burnScript;
    // A script replaces the default output. The layout is committed at each "F" piece, so a script
    // without "F" never commits.
    if (!script.empty()) {
        for (const std::string& piece : script) {
            console.Send(piece);
            if (piece == "F") Commit(console, stats);
        }
        return;
    }
    // Kilobytes round up, and a step is reported every 64 below that. For example, layoutEnd
    // 200000 gives 196, so the steps are B0064, B0128, B0192.
    uint64_t kilobytes = (model.layoutEnd + 1023) / 1024;
    for (uint64_t written = 64; written < kilobytes; written += 64) {
        char step[16];
        std::snprintf(step, sizeof step, "B%04u\r\n", static_cast<unsigned>(written % 10000));
        console.Send(step);
    }
    // The commit comes before "F", so a host that has seen "F" finds the flash already committed.
    Commit(console, stats);
    console.Send("F");
}

}  // namespace

void AddDownloadExchanges(Console& console, DownloadStats& stats) {
    auto counter = std::make_shared<FrameCounter>();

    console.AddCommand("address", [&console, &stats] {
        console.ReadArguments("address", [&console, &stats](const std::string& arguments) {
            stats.AddCommand("address" + arguments);
            auto numbers = Numbers(arguments);
            // Anything but exactly one number is refused with "E".
            if (numbers.size() != 1) {
                console.Send("E");
                return;
            }
            // The layout starts only when Answer("address") returns true.
            if (console.Answer("address")) {
                console.Model().StartLayout(static_cast<uint32_t>(numbers[0]));
            }
        });
    });

    console.AddCommand("move", [&console, &stats] {
        console.ReadArguments("move", [&console, &stats](const std::string& arguments) {
            stats.AddCommand("move" + arguments);
            ReceiverModel& model = console.Model();
            auto numbers = Numbers(arguments);
            long from =
                numbers.size() == 2 ? model.FindBlock(static_cast<uint32_t>(numbers[0])) : -1;
            if (from < 0 || !model.layoutStarted) {
                console.Send("E");
                return;
            }
            if (!console.Answer("move")) return;
            // The block is its header's words and the bytes its length counts.
            const uint8_t* header = model.flash.data() + from;
            // The length word plus the 16 header bytes. For example, a length of 1000 copies 1016
            // bytes, and a second argument of 0 advances the position by those 1016.
            uint64_t length = uint64_t{ReadBigEndian32(header + 4)} + 16;
            std::vector<uint8_t> block(header, header + length);
            model.Place(block, model.position, numbers[1] != 0 ? numbers[1] : length);
        });
    });

    console.AddCommand("transfer", [&console, &stats, counter] {
        console.ReadArguments("transfer", [&console, &stats,
                                           counter](const std::string& arguments) {
            stats.AddCommand("transfer" + arguments);
            // The "transfer" command also matches "transferraw", whose arguments then begin with
            // "raw"; rfind at 0 is a prefix test.
            bool raw = arguments.rfind("raw", 0) == 0;
            auto numbers = Numbers(raw ? arguments.substr(3) : arguments);
            if (numbers.size() != 1 || !console.Model().layoutStarted) {
                console.Send("E");
                return;
            }
            if (!console.Answer("transfer")) return;
            ReceiveFrames(
                console, stats, counter, numbers[0], [&console, raw](std::vector<uint8_t> data) {
                    ReceiverModel& model = console.Model();
                    if (raw) {
                        model.Place(data, 0, data.size());
                        return;
                    }
                    // A chunk says itself where the next one starts.
                    uint32_t next = data.size() >= 12 ? ReadBigEndian32(data.data() + 8) : 0;
                    uint64_t advance = next != 0 ? next : data.size();
                    model.Place(data, model.position, advance);
                });
        });
    });

    console.AddCommand("burn\r", [&console, &stats] {
        if (!console.Answer("burn")) return;
        Burn(console, stats);
    });

    console.AddCommand("reboot\r", [&console, &stats] {
        ++stats.reboots;
        // Restart receives freshAfterReboot from the options; the reboot is counted first, and
        // this command sends nothing.
        console.Model().Restart(console.Options().freshAfterReboot);
    });
}
