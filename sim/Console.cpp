/*
 * Runs the receiver's boot console a byte at a time. Receive passes each byte to an exchange that
 * has taken the line, or else to CommandByte, which echoes it and gathers it in pending_ until the
 * bytes spell a registered command word, then runs that command's handler. Handlers reply through
 * Send, Echo and Answer, and may take the following bytes with TakeBytes or ReadArguments until
 * BackToCommands hands the line back. Download faults are keyed through Once, so each one strikes
 * once for the life of the console.
 */
#include "sim/Console.h"

#include <algorithm>
#include <memory>

Console::Console(const SimOptions& options, ReceiverModel& model, Line& line)
    : options_(options), model_(model), line_(line) {}

void Console::AddCommand(std::string word, CommandHandler handler) {
    commands_.push_back(Command{std::move(word), std::move(handler)});
}

void Console::TakeBytes(ByteHandler handler) {
    taken_ = std::move(handler);
}

void Console::BackToCommands() {
    taken_ = nullptr;
    pending_.clear();
}

void Console::Echo(uint8_t byte) {
    if (options_.answerDelay.count() > 0) line_.Delay(options_.answerDelay);
    line_.Send(&byte, 1);
}

void Console::Send(std::string_view bytes) {
    line_.Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Console::EchoCommandByte(const std::string& word, size_t position, uint8_t byte) {
    const DownloadFaults& faults = options_.download;
    if (word == faults.garbleCommand && static_cast<int>(position) == faults.garbleByte &&
        Once("garble " + word)) {
        // XOR with 0x20 flips one bit, so an 'a' echoes as 'A'. Once records the fault, so only
        // the first echo at this command and position is garbled.
        Echo(static_cast<uint8_t>(byte ^ 0x20));
        return;
    }
    Echo(byte);
}

void Console::ReadArguments(const std::string& word, std::function<void(const std::string&)> done) {
    auto line = std::make_shared<std::string>();
    TakeBytes([this, word, line, done](uint8_t byte) {
        // The position is 1-based over the whole command line. For "burn", the word held bytes 1
        // to 4, so the first argument byte is 5. The closing '\r' is echoed and counted too.
        EchoCommandByte(word, word.size() + line->size() + 1, byte);
        if (byte != '\r') {
            line->push_back(static_cast<char>(byte));
            return;
        }
        std::string arguments = *line;
        // The console is back in command mode before done runs, so done may call TakeBytes or
        // ReadArguments again and keep the line.
        BackToCommands();
        done(arguments);
    });
}

bool Console::Answer(const std::string& word) {
    const DownloadFaults& faults = options_.download;
    // Silence and 'X' are keyed apart in Once, so each strikes its command once. Both return
    // false.
    if (word == faults.noAnswer && Once("silent " + word)) return false;
    if (word == faults.answerX && Once("x " + word)) {
        Send("X");
        return false;
    }
    Send("O");
    return true;
}

void Console::Receive(uint8_t byte) {
    if (taken_) {
        // The handler may hand the line back and so replace itself: keep it alive meanwhile.
        ByteHandler handler = taken_;
        handler(byte);
        return;
    }
    CommandByte(byte);
}

void Console::CommandByte(uint8_t byte) {
    // A lone carriage return between tries needs no answer.
    if (pending_.empty() && byte == '\r') return;
    pending_.push_back(static_cast<char>(byte));
    auto isPrefix = [this](const Command& command) {
        return command.word.compare(0, pending_.size(), pending_) == 0;
    };
    auto command = std::find_if(commands_.begin(), commands_.end(), isPrefix);
    // The echo uses the first command that the bytes so far could begin, or no word when none
    // could.
    EchoCommandByte(command != commands_.end() ? command->word : std::string(), pending_.size(),
                    byte);
    // Resynchronise on noise: keep the longest tail that can still start a command.
    while (!pending_.empty() && std::none_of(commands_.begin(), commands_.end(), isPrefix)) {
        pending_.erase(0, 1);
    }
    for (const Command& candidate : commands_) {
        // pending_ is cleared before the handler runs, because the handler may take the line at
        // once.
        if (candidate.word == pending_) {
            pending_.clear();
            candidate.handler();
            return;
        }
    }
}
