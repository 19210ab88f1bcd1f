/*
 * Makes a named pipe in `folder` as a non-regular file; empty when mkfifo fails.
 */
#include "tests/NotOrdinaryFile.h"

#include <sys/stat.h>

std::string NotAnOrdinaryFile(const std::string& folder) {
    const std::string pipe = folder + "/pipe.bin";
    return mkfifo(pipe.c_str(), 0600) == 0 ? pipe : std::string();
}
