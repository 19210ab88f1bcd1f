#pragma once

#include <windows.h>

#include <string>

// The system's own words for an error code, without the line end it puts after them.
std::string SystemText(DWORD error);
