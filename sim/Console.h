#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Options.h"
#include "sim/Receiver.h"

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
// (arguments, a second text, binary frames) until it hands the line back.
class Console {
  public:
    using ByteHandler = std::function<void(uint8_t)>;
    using CommandHandler = std::function<void()>;

    Console(const SimOptions& options, ReceiverModel& model, Line& line);

    void Receive(uint8_t byte);

    // For the exchanges.
    void AddCommand(std::string word, CommandHandler handler);
    void TakeBytes(ByteHandler handler);
    void BackToCommands();
    void Echo(uint8_t byte);
    void Send(std::string_view bytes);
    // Echoes the rest of the command line up to its "\r", then hands it over without the "\r".
    void ReadArguments(const std::string& word, std::function<void(const std::string&)> done);
    // The one-byte answer to a command: 'O', unless a fault says 'X' or silence. True for 'O'.
    bool Answer(const std::string& word);
    // True the first time it is asked with `fault`: most faults strike once.
    bool Once(const std::string& fault) { return used_.insert(fault).second; }

    const SimOptions& Options() const { return options_; }
    ReceiverModel& Model() { return model_; }

  private:
    void CommandByte(uint8_t byte);
    // Echoes byte `position` (1-based) of a `word` command line, garbled if a fault says so.
    void EchoCommandByte(const std::string& word, size_t position, uint8_t byte);

    struct Command {
        std::string word;
        CommandHandler handler;
    };

    const SimOptions& options_;
    ReceiverModel& model_;
    Line& line_;
    std::vector<Command> commands_;
    std::string pending_;
    ByteHandler taken_;
    std::set<std::string> used_;
};
