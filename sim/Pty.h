#pragma once

#include <optional>
#include <string>

#include "core/UniqueFd.h"

// A pseudo-terminal pair standing in for a serial cable: the simulator talks on the master, the
// tool opens the slave as its port. The simulator keeps a descriptor of the slave itself, so
// that the tool closing and reopening its port (the next receiver, the next test) never hangs
// the line up.
class PseudoTerminal {
  public:
    static std::optional<PseudoTerminal> Create(std::string* error);

    int Master() const { return master_.Get(); }
    const std::string& SlavePath() const { return slavePath_; }

  private:
    UniqueFd master_;
    UniqueFd slaveHold_;
    std::string slavePath_;
};
