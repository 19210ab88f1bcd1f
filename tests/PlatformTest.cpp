// What the core asks of the operating system, tested the same way on every system it builds
// for: wake-ups, the files of a run, port names, a port that is not open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/PortNames.h"
#include "core/SerialPort.h"
#include "core/platform/Files.h"
#include "core/platform/WakeEvent.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A folder of its own for one test, removed with it.
class Folder {
  public:
    // The name joins the steady clock's tick count with a counter shared by all Folders in the
    // process, so two Folders made in the same tick still get different paths. The non-error_code
    // overload of create_directories throws on failure, so a test never runs without its folder.
    Folder() {
        static std::atomic<int> count{0};
        root_ = fs::temp_directory_path() /
                ("keyupgrade-platform-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                 std::to_string(count++));
        fs::create_directories(root_);
    }
    // The error_code overload of remove_all reports a failure instead of throwing, and a throw out
    // of a destructor would end the program.
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // root_ / "" gives the folder with a trailing separator, so Path("") names the folder itself,
    // as the folder test needs.
    std::string Path(const std::string& name) const { return (root_ / name).string(); }
    // The temporary ofstream is flushed and closed at the end of the full expression, so the bytes
    // are on disk before the path is returned. An existing file is truncated, which the stamp test
    // uses to rewrite a file in place.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }

  private:
    fs::path root_;
};

// Reads through OpenOrdinaryFile and ReadFileAt rather than an ifstream, so each comparison also
// checks those calls. A failed open comes back as the error text in angle brackets, and the string
// is cut to the count ReadFileAt reports, so a short read shows up as shorter text.
std::string ReadAll(const std::string& path) {
    uint64_t length = 0;
    std::string error;
    UniqueFile file = OpenOrdinaryFile(path, length, error);
    if (!file.Valid()) return "<" + error + ">";
    std::string bytes(length, '\0');
    bytes.resize(ReadFileAt(file.Get(), 0, reinterpret_cast<uint8_t*>(bytes.data()), length));
    return bytes;
}

// The event is a latch: a wait does not use it up, so both waits after one Signal succeed, and
// only Clear makes the 10 ms wait time out again.
TEST(WakeEvent, StaysGivenUntilCleared) {
    WakeEvent event;
    ASSERT_TRUE(event.Valid());
    EXPECT_FALSE(WaitForWake({&event}, 10ms));
    event.Signal();
    EXPECT_TRUE(WaitForWake({&event}, 10ms));
    EXPECT_TRUE(WaitForWake({&event}, 10ms)) << "every wait sees it, not just the first";
    event.Clear();
    EXPECT_FALSE(WaitForWake({&event}, 10ms));
}

// Only the second of the two events is signalled, after 20 ms, so a true result shows that any
// event in the list ends the wait, not just the first.
TEST(WakeEvent, AnotherThreadEndsALongWait) {
    WakeEvent first;
    WakeEvent second;
    std::thread giver([&second] {
        std::this_thread::sleep_for(20ms);
        second.Signal();
    });
    // Without the wake-up this would wait a minute and the test would time out.
    EXPECT_TRUE(WaitForWake({&first, &second}, 60s));
    giver.join();
}

// With replace false, an existing file gives Exists, no handle and untouched bytes. With true, it
// is truncated to empty. A path under a missing folder gives Failed, and the folder is not
// created.
TEST(Files, ADumpFileIsNeverReplacedUnasked) {
    Folder folder;
    const std::string path = folder.Write("dump.bin", "kept");
    UniqueFile file;
    EXPECT_EQ(CreateOutputFile(path, false, file), CreateResult::Exists);
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(ReadAll(path), "kept");
    EXPECT_EQ(CreateOutputFile(path, true, file), CreateResult::Created);
    ASSERT_TRUE(file.Valid());
    EXPECT_TRUE(SyncAndClose(file));
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(ReadAll(path), "") << "replacing empties it";
    EXPECT_EQ(CreateOutputFile(folder.Path("no-such-folder/dump.bin"), true, file),
              CreateResult::Failed);
}

// The blocks are written at offsets 8, then 0, then 4, so writes that only appended would give
// CCCCAAAABBBB instead. Reading 8 bytes from offset 6 of the 12-byte file returns 6, the bytes up
// to the end.
TEST(Files, BlocksWrittenInAnyOrderLandAtTheirOffsets) {
    Folder folder;
    const std::string path = folder.Path("dump.bin");
    UniqueFile file;
    ASSERT_EQ(CreateOutputFile(path, false, file), CreateResult::Created);
    const std::string last = "CCCC";
    const std::string first = "AAAA";
    const std::string middle = "BBBB";
    auto put = [&file](const std::string& bytes, uint64_t offset) {
        return WriteFileAt(file.Get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           offset);
    };
    ASSERT_TRUE(put(last, 8));
    ASSERT_TRUE(put(first, 0));
    ASSERT_TRUE(put(middle, 4));
    ASSERT_TRUE(SyncAndClose(file));
    EXPECT_EQ(ReadAll(path), "AAAABBBBCCCC");

    uint64_t length = 0;
    std::string error;
    UniqueFile reading = OpenOrdinaryFile(path, length, error);
    ASSERT_TRUE(reading.Valid()) << error;
    EXPECT_EQ(length, 12u);
    uint8_t bytes[8] = {};
    EXPECT_EQ(ReadFileAt(reading.Get(), 6, bytes, sizeof bytes), 6u) << "fewer at the end";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6), "BBCCCC");
}

// length starts at 1 to show that a failed open sets it to 0. A folder gives the fixed text, while
// a missing file gives whatever the system reports, so only that text's presence is checked.
TEST(Files, OnlyOrdinaryFilesAreOpenedForReading) {
    Folder folder;
    uint64_t length = 1;
    std::string error;
    EXPECT_FALSE(OpenOrdinaryFile(folder.Path(""), length, error).Valid());
    EXPECT_EQ(error, "it is a folder");
    EXPECT_EQ(length, 0u);
    error.clear();
    EXPECT_FALSE(OpenOrdinaryFile(folder.Path("missing.bin"), length, error).Valid());
    EXPECT_FALSE(error.empty()) << "the system says why";
}

// The stamp changes when the file is rewritten in place, growing from 13 bytes to 22. It also
// changes when rename puts another 22-byte file in its place, so it holds more than the size. A
// missing file gives the default FileStamp, which the first check requires a real file's stamp to
// differ from.
TEST(Files, AStampTellsARewrittenOrReplacedFile) {
    Folder folder;
    const std::string path = folder.Write("image.bin", "first version");
    const FileStamp accepted = StampOf(path);
    EXPECT_NE(accepted, FileStamp{});
    EXPECT_EQ(StampOf(path), accepted);
    EXPECT_EQ(accepted.size, 13u);

    folder.Write("image.bin", "second, longer version");
    EXPECT_NE(StampOf(path), accepted) << "rewritten in place";

    const FileStamp rewritten = StampOf(path);
    const std::string other = folder.Write("other.bin", "second, longer version");
    fs::rename(other, path);
    EXPECT_NE(StampOf(path), rewritten) << "another file of the same size put in its place";

    EXPECT_EQ(StampOf(folder.Path("missing.bin")), FileStamp{});
}

// Only "COM" in any letter case followed by nothing but digits, with a value above zero, gives a
// number. A missing number, a zero, trailing letters or anything before COM all give 0.
TEST(PortNames, ComNumbers) {
    EXPECT_EQ(ComNumber("COM1"), 1);
    EXPECT_EQ(ComNumber("com12"), 12);
    EXPECT_EQ(ComNumber("COM"), 0);
    EXPECT_EQ(ComNumber("COMx"), 0);
    EXPECT_EQ(ComNumber("COM0"), 0);
    EXPECT_EQ(ComNumber("COM1x"), 0);
    EXPECT_EQ(ComNumber("XCOM1"), 0);
    EXPECT_FALSE(NamesADevice("COMx"));
}

// On a closed port, Write, Read and a one-byte counted read give 0, while a counted read of zero
// bytes gives 1. Close gives 1 even when repeated, and Open with port 0 fails and records
// NoPortSelected.
TEST(ClosedPort, AnswersWithoutTouchingTheSystem) {
    SerialPort port;
    uint8_t byte = 0;
    EXPECT_EQ(port.Write("x", 1), 0);
    EXPECT_EQ(port.Read(&byte, 1), 0);
    EXPECT_EQ(port.ReadCounted(&byte, 0, 10), 1);
    EXPECT_EQ(port.ReadCounted(&byte, 1, 10), 0);
    EXPECT_EQ(port.SendEchoed("x", 0, 10), 0);
    port.Drain();
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.Open(0, 115200), 0);
    EXPECT_EQ(port.LastOpenError().failure, PortOpenFailure::NoPortSelected);
}

}  // namespace
