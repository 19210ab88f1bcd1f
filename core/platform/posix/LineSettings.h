#pragma once

#include <termios.h>

#include <optional>

// Builds the line settings of the receiver's console from the port's current ones: raw bytes,
// 8 data bits, even parity, one stop bit, no flow control of any kind. Empty for a speed that
// the line cannot run at.
std::optional<termios> MakeLineSettings(const termios& current, int baudRate);
