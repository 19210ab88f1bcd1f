#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "core/platform/WakeEvent.h"

// True when a person reads `stream` on a terminal that takes cursor moves, so that a progress
// line may be redrawn in place.
bool IsTerminal(std::FILE* stream);
// True when standard input is a terminal an operator types at.
bool InputIsTerminal();
// One line the operator types at the terminal (without its line end; what was typed so far at
// the end of input). Nothing when `wake` is given first.
std::optional<std::string> ReadOperatorLine(const WakeEvent& wake);

// A reader of standard output or error that goes away (a closed pipe, a dropped ssh session)
// must not end the program in the middle of a load: such writes fail instead of killing it.
void SurviveClosedOutput();
