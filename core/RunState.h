#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DumpFile.h"
#include "core/Failure.h"
#include "core/RunObserver.h"
#include "core/SerialPort.h"
#include "core/StopSignal.h"
#include "core/TransferGate.h"
#include "core/platform/Files.h"

// One row of the image's block table. Row 0 stands for the image without its boot chunk.
struct FileBlock {
    uint32_t id = 0;
    uint32_t length = 0;      // the chunk's length field
    uint32_t nextOffset = 0;  // the chunk's offset-to-next field
    uint32_t start = 0;       // file offset at which the chunk starts
    int selected = 0;         // 1 when the block is to be loaded
    std::string name;
};

// One block as the receiver describes it in its information reply.
struct ReceiverBlock {
    uint32_t id = 0;
    uint32_t length = 0;
    uint32_t nextOffset = 0;
    uint32_t crc = 0;
    char name[16] = {};
    char version[16] = {};
    char time[16] = {};
};

inline constexpr int PLAN_MOVE = 1;      // keep the receiver's block and move it
inline constexpr int PLAN_TRANSFER = 2;  // send the block from the image

// One row of the upgrade plan. Row 0 is the receiver's boot block and is never sent.
struct PlanStep {
    int kind = 0;
    int index = 0;      // a receiver block for a move, a file block for a transfer
    uint32_t size = 0;  // bytes in the new layout; 0: the block's length + 16
};

inline constexpr int kFileBlockRows = 16;
inline constexpr int kLineSpeed = 115200;

// One entry of the upgrade type list: its text and the block-table row it loads; the entry
// "allcode + bootloader" names row fileBlockCount, the whole image.
struct UpgradeTypeEntry {
    std::string text;
    int row = 0;
};

// What the operator chose: the port, the mode, the file and the upgrade type.
struct SourceChoice {
    int selectedBlock = 0;   // block-table row the chosen list entry maps to
    int keyBlockIndex = -1;  // row of the key block hidden from the list, or -1
    int baudRate = kLineSpeed;
    int maxImageSize = 0;  // largest chunk offset accepted while validating an image
    int portIndex = 0;     // entry of the COM list; the port number is portIndex + 1
    // The port as the command line names it ("COM3" or a device path); when set it is used
    // in place of portIndex. The wizard leaves it empty.
    std::string portName;
    int typeIndex = -1;
    std::string filePath;
    RunMode mode = RunMode::Download;
    int keyOnlyImage = 0;
    // Read the flash back after each good burn, before the reboot, and check it against what
    // was loaded: 0 never, 1 every receiver, N every N-th receiver of a port (a bench that
    // samples). Downloads only.
    int verifyEvery = 0;

    // The upgrade type list as the page shows it, entry typeIndex selected. Kept when a file
    // is refused, as the page keeps showing it.
    std::vector<UpgradeTypeEntry> typeList;
    // The image that fileBlocks and typeList describe; empty when none. Next starts a run only
    // when filePath is this image.
    std::string acceptedPath;
    FileStamp acceptedStamp;
};

// What the operator chose, as a value: the image, its block table and the source choice. Set
// before a run starts and copied to every port of a station; a run only reads it.
struct OperatorChoice {
    // The accepted image's bytes, read once when it was accepted: what was validated is what
    // every receiver gets, whatever happens to the file afterwards. Null when none is accepted.
    std::shared_ptr<const std::vector<uint8_t>> image;
    int wholeImage = 0;  // 1 for "allcode + bootloader": the whole image from flash offset 0
    int fileBlockCount = 0;
    std::array<FileBlock, kFileBlockRows> fileBlocks{};
    SourceChoice source;
};

// What the receiver said of itself in its information reply, kept whole for the receiver's
// record: the job frees its own lists on every way out.
struct InformationReply {
    bool received = false;  // a reply with a good checksum came
    uint8_t flashType = 0;
    uint32_t flashSize = 0;  // 0: a flash type the tool does not know
    int slaveDamaged = 0;
    std::vector<ReceiverBlock> blocks;  // the first is the boot block
};

// What one run learns about one receiver: its flash, its blocks, the plan, the counts and, when
// it failed, why. Cleared at the start of every run.
struct ReceiverRun {
    int progressPercent = 0;  // the transfer bar's last shown percent
    // Sums of sizes that the receiver reports: 64 bits, so that no size can wrap them.
    uint64_t bytesDone = 0;
    uint64_t planBytes = 0;      // size of the flash layout after the upgrade
    uint64_t progressTotal = 0;  // divisor of the move/transfer progress
    uint32_t flashSize = 0;
    int slaveDamaged = 0;
    std::vector<ReceiverBlock> receiverBlocks;
    std::vector<PlanStep> plan;
    // The burn as the receiver reported it: when it began and how far it got. A receiver whose
    // port went away mid-burn goes on burning for about the rest of that time.
    std::chrono::steady_clock::time_point burnStarted{};
    uint64_t burnWritten = 0;
    std::chrono::seconds burnMayRunFor{0};  // set when the port went away during the burn
    // The cycle's port served a receiver already: a port missing now was pulled, and is
    // waited for rather than refused.
    bool portServedBefore = false;
    // The receiver answered the knock: from here on it counts as a receiver served.
    bool answered = false;
    Failure failure;
    // Kept for the receiver's record after the port has closed and the lists are freed.
    std::string portDevice;  // the device the chosen port led to; empty when none
    InformationReply reply;

    // Drops the receiver's block list and the plan; every job does this on every way out.
    void FreeLists();
    // Forgets everything about the last receiver, before the next one.
    void ClearReceiver();
};

// Everything one run shares between the front end and the job thread. The front end (the Qt
// sheet or the command line) owns it for the whole session; the job reads the operator's
// choice and writes what it learns about the receiver.
struct RunState : OperatorChoice, ReceiverRun {
    explicit RunState(RunObserver& watcher, std::chrono::nanoseconds nominalPoll = kNominalPoll)
        : observer(watcher), port(nominalPoll) {}

    RunObserver& observer;
    SerialPort port;
    StopSignal stop;    // asks the running job to end for good
    TransferGate gate;  // whether the receiver is in a transfer, for a stop's last words

    // The front end's link between the choice and its widgets. ToControls shows the choice
    // (path, list, selections); FromControls reads back what the operator picked or typed.
    // Without it (command line, tests) the choice is all there is.
    enum class Exchange { ToControls, FromControls };
    std::function<void(Exchange)> exchangeData;

    // A protocol pause that a stop request cuts short; false when the job must end.
    bool Pause(std::chrono::milliseconds duration) { return stop.SleepFor(duration); }

    // Records why the run failed, unless a reason is there already (what follows is only its
    // consequence), and answers the failure as recorded, for the stage to return.
    StageResult Fail(FailureKind kind, std::string text);
    StageResult Fail(const Failure& why) { return Fail(why.kind, why.text); }
    // Shows the operator the "Error" notice and records its text as the reason.
    StageResult FailWithMessage(FailureKind kind, std::string text,
                                NoticeLevel level = NoticeLevel::Plain, std::string details = {});
};
