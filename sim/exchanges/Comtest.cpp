/*
 * Registers "comtest" on the console. After the command, each byte goes to a handler that matches
 * it against kSecondText and echoes it when it matches. A full match counts a handshake and
 * returns to commands. Options can garble the echo of one byte position, up to garbleTimes over
 * the life of the stats.
 */
#include "sim/exchanges/Comtest.h"

#include <memory>
#include <string_view>

#include "sim/Console.h"

namespace {

constexpr std::string_view kSecondText = " 04\rgzr  XCI-Z";

}  // namespace

void AddComtestExchange(Console& console, ComtestStats& stats) {
    console.AddCommand("comtest", [&console, &stats] {
        // Each "comtest" gets its own position starting at 0; it is held by shared_ptr because the
        // byte handler outlives this call.
        auto position = std::make_shared<size_t>(0);
        console.TakeBytes([&console, &stats, position](uint8_t byte) {
            if (byte != static_cast<uint8_t>(kSecondText[*position])) {
                // Not the second text: the host has started over.
                console.BackToCommands();
                // The byte that broke the match goes back to the command parser, so it can begin
                // the next command.
                console.Receive(byte);
                return;
            }
            ++*position;
            const SimOptions& options = console.Options();
            // The position is already advanced here, so garbleSecondTextByte counts from 1. The
            // limit uses stats.garbled, which persists across sessions.
            bool garble = static_cast<int>(*position) == options.garbleSecondTextByte &&
                          stats.garbled < options.garbleTimes;
            if (garble) {
                ++stats.garbled;
                // XOR with 0x20 flips one bit, for example 0x67 becomes 0x47. The session then
                // ends without a handshake.
                console.Echo(static_cast<uint8_t>(byte ^ 0x20));
                console.BackToCommands();
                return;
            }
            console.Echo(byte);
            if (*position == kSecondText.size()) {
                ++stats.handshakes;
                console.BackToCommands();
            }
        });
    });
}
