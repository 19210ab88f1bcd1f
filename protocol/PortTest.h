#pragma once

#include <string_view>

struct RunState;

// The two texts of the handshake; the receiver's boot console echoes both byte by byte.
inline constexpr std::string_view kComtestText = "comtest";
inline constexpr std::string_view kComtestSecondText = " 04\rgzr  XCI-Z";

// One comtest exchange: 1 when the receiver echoed both texts.
int ComTest(RunState& run);

// Opens the chosen port and knocks on the line until a receiver's boot console answers. 0 when
// the port cannot be opened, or when the job is asked to stop while it waits.
int OpenAndTestPort(RunState& run);
