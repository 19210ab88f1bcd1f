#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Options.h"

// The simulator's side of the line, as the console's exchanges see it.
class Line {
  public:
    virtual ~Line() = default;
    virtual void Send(const uint8_t* bytes, size_t length) = 0;
    // Waits on the receiver's side (a late answer); cut short when the simulator stops.
    virtual void Delay(std::chrono::microseconds duration) = 0;
};

// The receiver's boot console. In command mode it echoes every byte and runs the exchange
// whose command word the bytes spell; an exchange may then take the following bytes itself
// (a second text, a binary frame) until it hands the line back.
class Console {
  public:
    using ByteHandler = std::function<void(uint8_t)>;
    using CommandHandler = std::function<void()>;

    Console(const SimOptions& options, Line& line);

    void Receive(uint8_t byte);

    // For the exchanges.
    void AddCommand(std::string word, CommandHandler handler);
    void TakeBytes(ByteHandler handler);
    void BackToCommands();
    void Echo(uint8_t byte);
    void Send(std::string_view bytes);
    const SimOptions& Options() const { return options_; }

  private:
    void CommandByte(uint8_t byte);

    struct Command {
        std::string word;
        CommandHandler handler;
    };

    const SimOptions& options_;
    Line& line_;
    std::vector<Command> commands_;
    std::string pending_;
    ByteHandler taken_;
};
