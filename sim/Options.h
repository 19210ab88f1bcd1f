#pragma once

#include <chrono>
#include <string>

// How the simulated receiver behaves, and which faults it shows.
struct SimOptions {
    // Pace every byte sent and received at this line speed (11 bits a byte); 0 does not pace.
    int baud = 0;
    // Start switched off; PowerOn() switches it on. An off receiver hears nothing.
    bool startOff = false;
    // Stay silent for this long after start, as a receiver that is still powering up.
    std::chrono::milliseconds powerOnDelay{0};
    // Wait this long before each echo, as a console that answers late.
    std::chrono::microseconds answerDelay{0};
    // Echo byte k (1-based) of the second comtest text wrongly, for the first `garbleTimes`
    // handshakes. 0: never.
    int garbleSecondTextByte = 0;
    int garbleTimes = 1;
    // Write every byte on the line to this file; empty: none.
    std::string transcriptPath;
};
