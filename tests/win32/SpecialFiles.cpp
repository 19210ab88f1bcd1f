/*
 * Answers the NUL device as a non-regular file and ignores the folder.
 */
#include "tests/SpecialFiles.h"

std::string NotAnOrdinaryFile(const std::string&) {
    return "\\\\.\\NUL";
}
