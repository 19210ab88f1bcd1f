/*
 * Answers the NUL device, a non-regular file; the folder argument goes unused.
 */
#include "tests/NotOrdinaryFile.h"

std::string NotAnOrdinaryFile(const std::string&) {
    return "\\\\.\\NUL";
}
