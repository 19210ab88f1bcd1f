/*
 * Exchange runs one console command: it sends each piece and checks its echo, with a stoppable
 * pause between pieces, then, if an answer is awaited, waits, reads it and compares its first byte
 * with the command's `yes`. Failed turns a status into a failure text that names the command. With
 * a gate, the last piece first waits on Await, and its echo failure or the answer goes to Settle,
 * so a stop cannot fall between the carriage return and the answer.
 */
#include "protocol/Exchange.h"

#include <thread>

#include "core/RunState.h"
#include "core/TransferGate.h"

namespace {

// Stopped and Done get no failure text: a stop is not a failure.
Exchanged Failed(ExchangeStatus status, const std::string& name) {
    Exchanged result;
    result.status = status;
    switch (status) {
        case ExchangeStatus::NoEcho:
            result.failure = {Stage::None,
                              FailureKind::NoAnswer,
                              "The receiver did not echo \"" + name + "\".",
                              {}};
            break;
        case ExchangeStatus::NoAnswer:
            result.failure = {Stage::None,
                              FailureKind::NoAnswer,
                              "The receiver did not answer \"" + name + "\".",
                              {}};
            break;
        case ExchangeStatus::Refused:
            result.failure = {
                Stage::None, FailureKind::Refused, "The receiver refused \"" + name + "\".", {}};
            break;
        case ExchangeStatus::Stopped:
        case ExchangeStatus::Done: break;
    }
    return result;
}

}  // namespace

Exchanged Exchange(RunState& run, const Command& command) {
    for (size_t i = 0; i < command.pieces.size(); ++i) {
        const std::string& piece = command.pieces[i];
        const bool last = i + 1 == command.pieces.size();
        // Only the last piece waits on the gate: a false Await means the job was stopped before
        // the receiver could enter the transfer, so nothing more is sent.
        if (last && command.gate != nullptr && !command.gate->Await())
            return Failed(ExchangeStatus::Stopped, command.name);
        if (!run.port.SendEchoed(piece.data(), static_cast<int>(piece.size()), command.echoPolls)) {
            // The last piece's echo failed, so the gate learns the receiver is not in a transfer.
            if (last && command.gate != nullptr) command.gate->Settle(false);
            return Failed(ExchangeStatus::NoEcho, command.name);
        }
        if (!last && !run.Pause(command.betweenPieces))
            return Failed(ExchangeStatus::Stopped, command.name);
    }
    Exchanged result;
    if (command.answerLength == 0) return result;
    if (command.gate != nullptr) {
        // The answer is on its way whatever happens: no stop cuts this wait short.
        std::this_thread::sleep_for(command.beforeAnswer);
    } else if (command.beforeAnswer.count() > 0 && !run.Pause(command.beforeAnswer)) {
        return Failed(ExchangeStatus::Stopped, command.name);
    }
    result.answer.resize(static_cast<size_t>(command.answerLength));
    const bool answered =
        run.port.ReadCounted(result.answer.data(), command.answerLength, command.answerPolls) != 0;
    // A `yes` of 0 accepts any answer; with 'O', an answer "E" is read but refused.
    const bool yes = answered && (command.yes == 0 || result.answer[0] == command.yes);
    // A true Settle means a stop came meanwhile: the job ends as Stopped, whatever the answer.
    if (command.gate != nullptr && command.gate->Settle(yes))
        return Failed(ExchangeStatus::Stopped, command.name);
    if (!answered) return Failed(ExchangeStatus::NoAnswer, command.name);
    if (!yes) return Failed(ExchangeStatus::Refused, command.name);
    return result;
}
