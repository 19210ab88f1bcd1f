#pragma once

#include <string>

// A path in `folder` that names something other than an ordinary file, which an image must
// never be read from and which must not hang whoever opens it: a named pipe that nobody writes
// on Linux, a device on Windows. Empty when it could not be made.
std::string NotAnOrdinaryFile(const std::string& folder);
