// keyupgrade-cli as a station: several ports at once, each with a simulated receiver.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <poll.h>
#include <algorithm>
#include <filesystem>
#include <regex>

#include "tests/CliRunner.h"
#include "tests/ReceiverSupport.h"
#include "tests/RecordSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class StationCliTest : public ::testing::Test {
  protected:
    ImageDir files;
    std::string image = files.Write("image.bin", Release(1, true));
    std::vector<std::unique_ptr<ReceiverSim>> sims;

    // Every run's records go to the test's own folder, never to the user's.
    void SetUp() override { setenv("XDG_DATA_HOME", files.Path("data").c_str(), 1); }

    // One receiver per port, each holding the older release; `options(i)` may change port i.
    void Receivers(int count, const std::function<void(int, SimOptions&)>& change = {}) {
        for (int i = 0; i < count; ++i) {
            SimOptions options;
            options.flash = FlashOf(Release(0, true));
            if (change) change(i, options);
            sims.push_back(std::make_unique<ReceiverSim>(std::move(options)));
            ASSERT_TRUE(sims.back()->Start());
        }
    }
    std::vector<std::string> Station(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"download", "--image", image, "--type", "allcode"};
        for (auto& sim : sims) {
            arguments.push_back("--port");
            arguments.push_back(sim->SlavePath());
        }
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
};

TEST_F(StationCliTest, FourPortsLoadFourReceiversAsOnePortWould) {
    // What one port makes of the receiver, for comparison.
    SimOptions options;
    options.flash = FlashOf(Release(0, true));
    ReceiverSim single(options);
    ASSERT_TRUE(single.Start());
    Outcome alone =
        RunCli({"download", "--port", single.SlavePath(), "--image", image, "--type", "allcode"});
    ASSERT_EQ(alone.status, 0) << alone.errors;

    Receivers(4);
    Outcome outcome = RunCli(Station());
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    for (auto& sim : sims) {
        EXPECT_EQ(sim->Download().burns, 1);
        EXPECT_TRUE(RebootedTimes(*sim, 1));
        EXPECT_TRUE(sim->Flash() == single.Flash());
        const std::string name = sim->SlavePath();
        EXPECT_NE(outcome.errors.find(name + ": Collect STB information\n"), std::string::npos);
        EXPECT_NE(outcome.errors.find(name + ": loaded 1, failed 0, "), std::string::npos)
            << outcome.errors;
    }
}

// Every port of a station reads its receiver's flash back; one whose flash differs fails alone.
TEST_F(StationCliTest, EveryPortVerifiesItsReceiver) {
    Receivers(2, [](int i, SimOptions& options) {
        if (i == 1) options.download.unwrittenBlock = kIdB;
    });
    Outcome outcome = RunCli(Station({"--verify"}));
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find(sims[0]->SlavePath() + ": Receiver 1: loaded and verified, "),
              std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.errors.find(sims[1]->SlavePath() +
                                  ": Receiver 1: failed (verify: Verify flash error, block B "
                                  "(0x22DD0002) differs from the image at offset "),
              std::string::npos)
        << outcome.errors;
    EXPECT_TRUE(RebootedTimes(*sims[0], 1));
    EXPECT_EQ(sims[1]->Download().reboots, 0);
    for (auto& sim : sims)
        EXPECT_EQ(sim->Dump().dumps, 1);
}

// A bench of more ports than the wizard's COM list: device paths and COM names past COM8 (from
// the port directory) side by side, and the progress lines with their figures.
TEST_F(StationCliTest, TwelvePortsOfABenchLoadTheirReceivers) {
    constexpr int kPorts = 12;
    Receivers(kPorts);
    const std::string config = files.Path("config");
    std::filesystem::create_directories(config + "/keyupgrade/ports");
    std::vector<std::string> names;
    for (int i = 0; i < kPorts; ++i) {
        if (i < 6) {
            names.push_back(sims[i]->SlavePath());
            continue;
        }
        names.push_back("COM" + std::to_string(i + 3));  // COM9 to COM14
        ASSERT_TRUE(sims[i]->MakeLink(config + "/keyupgrade/ports/" + names.back()));
    }
    std::vector<std::string> arguments = {"download", "--image", image, "--type", "allcode"};
    for (const std::string& name : names) {
        arguments.push_back("--port");
        arguments.push_back(name);
    }
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    Outcome outcome = RunCli(arguments, 120s);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    for (int i = 0; i < kPorts; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(sims[i]->Download().burns, 1);
        EXPECT_NE(outcome.errors.find(names[i] + ": loaded 1, failed 0, "), std::string::npos)
            << outcome.errors;
        // Not a terminal: a line a tenth, with the bytes done of the total.
        EXPECT_NE(outcome.errors.find(names[i] + ": data 100%  "), std::string::npos);
    }
    EXPECT_NE(outcome.errors.find("\nLoaded 12, failed 0.\n"), std::string::npos);
    const std::regex figures(R"(COM14: data \d+%  [0-9.]+ (bytes|KiB|MiB) of [0-9.]+ (KiB|MiB))");
    EXPECT_TRUE(std::regex_search(outcome.errors, figures)) << outcome.errors;
}

// The progress lines of one port and of a station, when standard error is not a terminal: a
// line a tenth with the bytes done of the total and, once a second of figures is in, the rate
// and the time left.
TEST_F(StationCliTest, ProgressLinesGiveTheBytesTheRateAndTheTimeLeft) {
    std::vector<ImageChunk> chunks = {Chunk(kBootId, "boot", 500), Chunk(kIdA, "A", 40000),
                                      Chunk(kIdB, "B", 1000)};
    image = files.Write("paced.bin", chunks);
    Receivers(2, [](int, SimOptions& options) { options.baud = 115200; });
    const std::regex figures(
        R"(data \d+%  [0-9.]+ KiB of [0-9.]+ KiB, [0-9.]+ (bytes|KiB)/s, \d+ s left\n)");
    Outcome alone = RunCli(
        {"download", "--port", sims[0]->SlavePath(), "--image", image, "--type", "allcode"}, 120s);
    ASSERT_EQ(alone.status, 0) << alone.errors;
    EXPECT_TRUE(std::regex_search(alone.errors, figures)) << alone.errors;
    EXPECT_NE(alone.errors.find("\ndata 100%  "), std::string::npos) << alone.errors;

    Outcome station = RunCli(Station(), 120s);
    ASSERT_EQ(station.status, 0) << station.errors;
    for (auto& sim : sims) {
        const std::regex line(sim->SlavePath() + ": " +
                              R"(data \d+%  [0-9.]+ KiB of [0-9.]+ KiB, )");
        EXPECT_TRUE(std::regex_search(station.errors, line)) << station.errors;
    }
}

TEST_F(StationCliTest, AFailingPortLeavesTheOthersAndKeepGoingServesItsNextReceiver) {
    Receivers(4, [](int i, SimOptions& options) {
        if (i == 2) options.download.burnScript = {"B0001\r\n", "E:0A1B2C\r"};
    });
    Outcome outcome = RunCli(Station({"--receivers", "2", "--keep-going"}), 120s);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string name = sims[i]->SlavePath();
        if (i == 2) {
            EXPECT_EQ(sims[i]->Download().burns, 0);
            auto sent = sims[i]->LineTranscript().Bytes(Transcript::Direction::FromHost);
            std::string host(sent.begin(), sent.end());
            size_t first = host.find("burn\r");
            ASSERT_NE(first, std::string::npos);
            EXPECT_NE(host.find("burn\r", first + 1), std::string::npos)
                << "the failed port served its next receiver";
            EXPECT_NE(outcome.errors.find(name + ": Burn Flash error, error address:0A1B2C"),
                      std::string::npos);
            EXPECT_NE(outcome.errors.find(name + ": loaded 0, failed 2, "), std::string::npos);
        } else {
            EXPECT_EQ(sims[i]->Download().burns, 2);
            EXPECT_NE(outcome.errors.find(name + ": loaded 2, failed 0, "), std::string::npos);
        }
    }
}

// An adapter pulled mid-transfer on one port of a station: that receiver's failure names the
// port, the other ports go on, and the pulled port waits for its adapter and serves the receiver
// behind it once it is back.
TEST_F(StationCliTest, APulledAdapterFailsOnlyItsReceiverAndIsWaitedFor) {
    Receivers(2, [](int, SimOptions& options) {
        options.baud = 115200;
        options.freshAfterReboot = true;
    });
    const std::string link = files.Path("COM5");
    ASSERT_TRUE(sims[0]->MakeLink(link));
    std::vector<std::string> arguments = Station({"--receivers", "2", "--keep-going"});
    std::replace(arguments.begin(), arguments.end(), sims[0]->SlavePath(), link);
    std::unique_ptr<ReceiverSim> replacement;
    Outcome outcome = RunCli(arguments, 120s, [&](pid_t, const ErrorsSoFar& errors) {
        sims[0]->WaitUntil([&] { return sims[0]->Download().framesAccepted >= 2; }, 60s);
        sims[0]->Unplug();
        errors.WaitFor(link + ": The serial port went away");
        // Another adapter under the same name, and a receiver behind it.
        SimOptions options;
        options.flash = FlashOf(Release(0, true));
        replacement = std::make_unique<ReceiverSim>(options);
        ASSERT_TRUE(replacement->Start());
        ASSERT_TRUE(replacement->MakeLink(link));
    });
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find(link + ": The serial port went away: check the cable or adapter"),
              std::string::npos)
        << outcome.errors;
    ASSERT_TRUE(replacement);
    EXPECT_EQ(replacement->Download().burns, 1) << "the port was waited for, then served";
    EXPECT_EQ(sims[0]->Download().burns, 0);
    EXPECT_EQ(sims[1]->Download().burns, 2) << "the other port never noticed";
    EXPECT_NE(outcome.errors.find(link + ": loaded 1, failed 1, "), std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.errors.find("\nLoaded 3, failed 1.\n"), std::string::npos);
}

TEST_F(StationCliTest, CtrlCTellsEveryReceiverInATransfer) {
    // A block long enough at line speed for all four transfers to be under way at once.
    std::vector<ImageChunk> big = {Chunk(kBootId, "boot", 500), Chunk(kIdA, "A", 100000),
                                   Chunk(kIdB, "B", 1000)};
    image = files.Write("big.bin", big);
    Receivers(4, [](int, SimOptions& options) { options.baud = 115200; });
    Outcome outcome = RunCli(Station(), 120s, [this](pid_t pid, const ErrorsSoFar&) {
        for (auto& sim : sims)
            sim->WaitUntil([&] { return sim->Download().framesAccepted >= 2; }, 60s);
        kill(pid, SIGINT);
    });
    EXPECT_EQ(outcome.status, 130) << outcome.errors;
    for (auto& sim : sims) {
        EXPECT_TRUE(sim->WaitUntil([&] { return sim->Download().abandoned == 1; }, 5s));
        EXPECT_EQ(sim->Download().burns, 0);
    }
}

TEST_F(StationCliTest, PortsThatCannotServe) {
    Receivers(2);
    // The same port twice is a usage error, before anything is sent.
    Outcome twice = RunCli({"download", "--image", image, "--type", "allcode", "--port",
                            sims[0]->SlavePath(), "--port", sims[0]->SlavePath()});
    EXPECT_EQ(twice.status, 2) << twice.errors;
    EXPECT_EQ(sims[0]->CountFromHost('c'), 0);

    // A port that cannot be opened fails alone; the others load their receivers.
    std::vector<std::string> arguments = Station({"--port", "/dev/no-such-port"});
    Outcome outcome = RunCli(arguments);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find("/dev/no-such-port: Can not open serial port!"),
              std::string::npos)
        << outcome.errors;
    for (auto& sim : sims)
        EXPECT_EQ(sim->Download().burns, 1);
}

// The ports of a station write their records to one file at once, and none is lost.
TEST_F(StationCliTest, EveryPortsReceiverIsRecorded) {
    Receivers(4);
    Outcome outcome = RunCli(Station());
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("Warning"), std::string::npos) << outcome.errors;
    auto records = AllRecords(DefaultRecordsPath());
    ASSERT_EQ(records.size(), 4u);
    for (const auto& sim : sims) {
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const ReceiverRecord& record) {
                                    return record.port == sim->SlavePath() &&
                                           record.result == "loaded" &&
                                           record.upgradeType == "allcode";
                                }),
                  1)
            << sim->SlavePath();
    }
}

}  // namespace
