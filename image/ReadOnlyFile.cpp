/*
 * Opens a file through the platform's ordinary-file opener, clearing the previous handle, length
 * and error first so that a failed Open keeps nothing from an earlier one.
 */
#include "image/ReadOnlyFile.h"

bool ReadOnlyFile::Open(const std::string& path) {
    file_.Reset();
    length_ = 0;
    error_.clear();
    file_ = OpenOrdinaryFile(path, length_, error_);
    return file_.Valid();
}

size_t ReadOnlyFile::ReadAt(uint64_t offset, uint8_t* bytes, size_t count) {
    return ReadFileAt(file_.Get(), offset, bytes, count);
}
