#pragma once

#include <string>
#include <vector>

#include "cli/StationConsole.h"

struct OperatorChoice;
class RecordSink;

struct StationOptions {
    std::vector<std::string> ports;
    int receivers = 1;  // per port; 0: until interrupted
    bool keepGoing = false;
    RecordSink* records = nullptr;  // where each receiver's record goes; null: none
    StationPortDisplay::Answer answer = StationPortDisplay::Answer::Unset;
};

// Loads the accepted image into receivers on every port at once until each port has served
// its receivers; answers the exit status (0 all served, 1 a receiver failed, 130 interrupted).
int RunStation(const OperatorChoice& choice, const StationOptions& options);
