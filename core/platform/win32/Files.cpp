/*
 * Does the program's file work through Win32 handles: opening an existing ordinary file for
 * reading along with its length, creating an output file, reading and writing at absolute offsets,
 * flushing and closing, and moving one path over another. Handles travel as NativeFile values,
 * with INVALID_HANDLE_VALUE turned into kNoFile by FileOf, and are owned by UniqueFile.
 * LastFileError reads the thread's last error, so it belongs right after the call that failed.
 */
#include "core/platform/Files.h"

#include <windows.h>

#include <algorithm>

#include "core/platform/win32/SystemText.h"

namespace {

HANDLE HandleOf(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

NativeFile FileOf(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeFile>(handle);
}

// Reads and writes at a position go in pieces a single call can take.
constexpr size_t kMostPerCall = 1u << 30;

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED position{};
    // Splits the 64-bit offset into the two halves the call takes: 0x100000010 gives Offset 0x10
    // and OffsetHigh 1.
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

}  // namespace

void CloseNativeFile(NativeFile file) {
    CloseHandle(HandleOf(file));
}

FileStamp StampOf(const std::string& path) {
    // Looked at without being opened for reading, so that a file in use still has a stamp.
    HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A path that cannot be opened or queried gets an empty stamp.
    if (handle == INVALID_HANDLE_VALUE) return FileStamp{};
    // Owns the handle, so every return below closes it.
    UniqueFile file(FileOf(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return FileStamp{};
    const uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime;
    return FileStamp{info.dwVolumeSerialNumber,
                     (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                     (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     static_cast<int64_t>(written) * 100};
}

UniqueFile OpenOrdinaryFile(const std::string& path, uint64_t& length, std::string& error) {
    // Zeroed first, so every failure reports a length of 0.
    length = 0;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = SystemText(GetLastError());
        return {};
    }
    // Folders are turned away before any open, with words of their own.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "it is a folder";
        return {};
    }
    UniqueFile file(
        FileOf(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file.Valid()) {
        error = SystemText(GetLastError());
        return {};
    }
    // Pipes and character devices open too; only a disk file passes.
    if (GetFileType(HandleOf(file.Get())) != FILE_TYPE_DISK) {
        error = "it is not an ordinary file";
        return {};
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HandleOf(file.Get()), &size)) {
        error = SystemText(GetLastError());
        return {};
    }
    length = static_cast<uint64_t>(size.QuadPart);
    return file;
}

size_t ReadFileAt(NativeFile file, uint64_t offset, uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        OVERLAPPED position = At(offset + done);
        DWORD got = 0;
        // At most 1 GiB per call, so a 3 GiB read takes three rounds.
        const DWORD piece = static_cast<DWORD>(std::min(count - done, kMostPerCall));
        // An error or end of file (0 bytes read) stops the loop, so the result can fall short of
        // count.
        if (!ReadFile(HandleOf(file), bytes + done, piece, &got, &position) || got == 0) break;
        done += got;
    }
    return done;
}

CreateResult CreateOutputFile(const std::string& path, bool replace, UniqueFile& file) {
    file.Reset(
        FileOf(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (file.Valid()) return CreateResult::Created;
    const DWORD error = GetLastError();
    // With replace false, CREATE_NEW fails on an existing file, and that failure is told apart
    // from the others.
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::Exists
                                                                       : CreateResult::Failed;
}

bool WriteFileAt(NativeFile file, const uint8_t* bytes, size_t length, uint64_t offset) {
    while (length > 0) {
        OVERLAPPED position = At(offset);
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min(length, kMostPerCall));
        // A write that takes no bytes counts as a failure, so the loop cannot spin.
        if (!WriteFile(HandleOf(file), bytes, piece, &written, &position) || written == 0) {
            return false;
        }
        bytes += written;
        length -= written;
        offset += written;
    }
    return true;
}

bool SyncAndClose(UniqueFile& file) {
    const bool good = FlushFileBuffers(HandleOf(file.Get())) != 0;
    // Release hands the handle over so that UniqueFile does not close it again. The handle is
    // closed even when the flush failed, and either failure makes the result false.
    return CloseHandle(HandleOf(file.Release())) != 0 && good;
}

std::string LastFileError() {
    const DWORD error = GetLastError();
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "the disk is full";
        case ERROR_ACCESS_DENIED: return "permission denied";
        case ERROR_WRITE_PROTECT: return "the disk is read-only";
        default: return SystemText(error);
    }
}

bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const std::string& path) {
    if (DeleteFileA(path.c_str())) return true;
    const DWORD error = GetLastError();
    // A file that is already gone counts as removed.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool PutFileInPlace(const std::string& from, const std::string& to) {
    // Replaces an existing target. With write-through, the call returns only after the move has
    // reached the disk.
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
