#pragma once

#include <string>
#include <vector>

#include "core/RunObserver.h"

// The lines the command line prints for a stage's event: the texts the wizard's pages show at
// that moment, one line each; none for an event the pages show no text for.
std::vector<std::string> StageLines(const StageEvent& event, RunMode mode);

// Whether a stage's start begins a progress figure; `what` says which.
bool StartsProgress(const StageEvent& event, ProgressOf& what);

// "data", "burn" or "verify": what a progress line is about.
const char* ProgressName(ProgressOf what);
