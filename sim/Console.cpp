#include "sim/Console.h"

#include <algorithm>

Console::Console(const SimOptions& options, Line& line) : options_(options), line_(line) {}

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
    if (options_.answerDelay.count() > 0)
        line_.Delay(options_.answerDelay);
    line_.Send(&byte, 1);
}

void Console::Send(std::string_view bytes) {
    line_.Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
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
    if (pending_.empty() && byte == '\r')
        return;
    Echo(byte);
    pending_.push_back(static_cast<char>(byte));
    auto isPrefix = [this](const Command& command) {
        return command.word.compare(0, pending_.size(), pending_) == 0;
    };
    // Resynchronise on noise: keep the longest tail that can still start a command.
    while (!pending_.empty() && std::none_of(commands_.begin(), commands_.end(), isPrefix)) {
        pending_.erase(0, 1);
    }
    for (const Command& command : commands_) {
        if (command.word == pending_) {
            pending_.clear();
            command.handler();
            return;
        }
    }
}
