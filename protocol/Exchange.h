#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Failure.h"
#include "protocol/Polls.h"

struct RunState;
class TransferGate;

// One command on the receiver's boot console: its pieces, each echoed byte by byte, and the
// answer that follows the last one.
struct Command {
    std::string name;                 // what a failure calls it: "version", "burn", ...
    std::vector<std::string> pieces;  // "move", " ", "1234", "\r": sent one after the other
    int echoPolls = kEchoPolls;
    std::chrono::milliseconds betweenPieces{10};
    std::chrono::milliseconds beforeAnswer{0};
    int answerLength = 0;  // bytes of the answer; 0: none is awaited
    int answerPolls = kReplyPolls;
    char yes = 0;  // the answer's first byte when the receiver goes on ('O'); 0: any answer
    // Set for "transfer" and "transferraw": from the last piece to the answer only the answer
    // tells whether the receiver waits for frames, so a stop lets it come.
    TransferGate* gate = nullptr;
};

enum class ExchangeStatus { Done, NoEcho, NoAnswer, Refused, Stopped };

// What came of a command: its answer, or what went wrong, described.
struct Exchanged {
    ExchangeStatus status = ExchangeStatus::Done;
    std::vector<uint8_t> answer;
    Failure failure;  // kind and text when it failed; no stage (the stage adds its own)

    explicit operator bool() const { return status == ExchangeStatus::Done; }
};

// The one road of every console command: sends the pieces and checks each echo, waits before
// the answer, reads it within its limit and checks it. Nothing is recorded in the run: the
// stage decides what a failure means.
Exchanged Exchange(RunState& run, const Command& command);
