#pragma once

#include <windows.h>

#include <optional>

// Builds the line settings of the receiver's console from the port's current ones: binary,
// 8 data bits, even parity, one stop bit, no flow control of any kind, DTR and RTS off, no byte
// replaced or dropped, no stop on a line error. Empty for a speed that the line cannot run at.
std::optional<DCB> MakeLineSettings(const DCB& current, int baudRate);

// True when the settings read back from the port are the ones asked for, in everything the
// receiver's line depends on. Parity checking (fParity) is left to the driver: this tool never
// reads line errors, and drivers report that flag their own way.
bool LineSettingsTaken(const DCB& want, const DCB& got);
