#pragma once

#include <string>
#include <string_view>
#include <utility>

// Where a receiver's run stopped short, and why: what the command line prints, and what a
// record of the receiver keeps. The operator's message boxes stay as the stages show them.
enum class Stage {
    None,
    Image,
    PortTest,
    ReceiverInfo,
    Address,
    Download,
    Burn,
    Reboot,
    Dump,
    Verify,  // the flash read back after the burn
};

enum class FailureKind {
    None,
    PortOpen,      // the port could not be opened
    PortLost,      // the port went away while it was open: a pulled cable or adapter
    NoAnswer,      // the receiver did not echo, answer or go on within its limit
    BadReply,      // a reply that does not hold together (length, checksum, contents)
    Refused,       // the receiver said no: 'E', a burn error, frames refused again and again
    Incompatible,  // the receiver or its flash does not take this image
    File,          // the image or the dump file could not be read or written
    Declined,      // the operator answered No
    Cancelled,     // the operator cancelled
    Interrupted,   // the run was stopped from outside (Ctrl-C, the window closing, log-out)
    Mismatch,      // the flash read back after the burn does not hold what was loaded
};

struct Failure {
    Stage stage = Stage::None;
    FailureKind kind = FailureKind::None;
    std::string text;  // the message the operator was shown, or what went wrong on the line
    // The system's words beside the text (why a port could not be opened); empty when none.
    std::string details;

    bool Failed() const { return kind != FailureKind::None; }
};

// How a stage ended: done, stopped (the run was told to stop, or its port was taken away), or
// failed, with the reason the run recorded.
class [[nodiscard]] StageResult {
  public:
    static StageResult Done() { return StageResult{}; }
    static StageResult Stopped() {
        StageResult result;
        result.stopped_ = true;
        return result;
    }
    static StageResult Failed(Failure failure) {
        StageResult result;
        result.failure_ = std::move(failure);
        return result;
    }

    explicit operator bool() const { return !stopped_ && !failure_.Failed(); }
    bool WasStopped() const { return stopped_; }
    const Failure& Why() const { return failure_; }

  private:
    bool stopped_ = false;
    Failure failure_;
};

// The failure in its own words, for the operator under a failure page's text: the text, and
// the system's words after it when there are any.
std::string FailureReason(const Failure& failure);

// What the operator is told when the port went away under a run; `reason` is the system's.
std::string PortWentAway(const std::string& reason);

// "port test", "receiver information", ...: how a record or a summary names a stage.
std::string_view StageName(Stage stage);
std::string_view KindName(FailureKind kind);
