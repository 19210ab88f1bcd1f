#pragma once

#include <string_view>

#include "core/Failure.h"

struct RunState;

// The two texts of the handshake; the receiver's boot console echoes both byte by byte.
inline constexpr std::string_view kComtestText = "comtest";
inline constexpr std::string_view kComtestSecondText = " 04\rgzr  XCI-Z";

// One comtest exchange: true when the receiver echoed both texts.
bool ComTest(RunState& run);

// Opens the chosen port and knocks on the line until a receiver's boot console answers. Fails
// when the port cannot be opened; stopped when the job is asked to stop while it waits.
StageResult OpenAndTestPort(RunState& run);
