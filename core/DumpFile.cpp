#include "core/DumpFile.h"

#include <utility>

DumpFile::DumpFile(DumpFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)) {
    other.path_.clear();
}

DumpFile& DumpFile::operator=(DumpFile&& other) noexcept {
    if (this != &other) {
        Discard();
        path_ = std::exchange(other.path_, {});
        file_ = std::move(other.file_);
    }
    return *this;
}

CreateResult DumpFile::Create(const std::string& path, bool replace) {
    Discard();
    if (!replace && PathExists(path)) return CreateResult::Exists;
    path_ = path;
    // A .part left by a run that was killed is only ever an unfinished dump. It is removed
    // first, so that the new one never writes through a link someone put in its place.
    const std::string part = PartPath();
    if (!RemoveFile(part) || CreateOutputFile(part, false, file_) != CreateResult::Created) {
        path_.clear();
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

bool DumpFile::WriteAt(const uint8_t* bytes, size_t length, uint64_t offset, std::string& error) {
    if (!file_.Valid()) {
        error = "the dump file is not open";
        return false;
    }
    if (WriteFileAt(file_.Get(), bytes, length, offset)) return true;
    error = LastFileError();
    return false;
}

bool DumpFile::Commit(std::string& error) {
    if (!file_.Valid()) {
        error = "the dump file is not open";
        return false;
    }
    const bool synced = SyncAndClose(file_);
    if (!synced) error = LastFileError();
    if (synced && !PutFileInPlace(PartPath(), path_)) {
        error = LastFileError();
    } else if (synced) {
        path_.clear();
        return true;
    }
    Discard();
    return false;
}

void DumpFile::Discard() {
    file_.Reset();
    if (!path_.empty()) RemoveFile(PartPath());
    path_.clear();
}
