// The station window on Qt's offscreen platform, driven as an operator would, against
// simulated receivers linked as COM1, COM2, ...
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <filesystem>
#include <map>

#include "app/StationPortRow.h"
#include "app/StationWindow.h"
#include "tests/ReceiverSupport.h"
#include "tests/RecordSupport.h"
#include "tests/gui/GuiSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using State = StationPortRow::State;

namespace {

fs::path Link(int port) {
    return PortDir() / ("COM" + std::to_string(port));
}

// Whole station runs take longer than a wizard page.
bool WaitLong(const std::function<bool()>& condition) {
    return WaitFor(condition, 60s);
}

// Whether `seen` holds `wanted` in this order, with anything in between.
bool InOrder(const std::vector<State>& seen, const std::vector<State>& wanted) {
    size_t next = 0;
    for (State state : seen) {
        if (next < wanted.size() && state == wanted[next]) ++next;
    }
    return next == wanted.size();
}

class StationWindowTest : public ::testing::Test {
  protected:
    // Pauses shortened; each port serves one receiver and ends, unless a test says otherwise.
    std::unique_ptr<StationWindow> window;
    std::vector<Notice> messages;
    std::map<int, std::unique_ptr<ReceiverSim>> sims;
    std::map<int, std::vector<State>> seen;
    ImageDir files;

    void SetUp() override {
        // The records go to the test's own folder, never to the user's.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(files.Path("data")));
        Open(1);
    }
    void TearDown() override {
        window.reset();
        for (int port = 1; port <= StationWindow::kPorts; ++port)
            fs::remove(Link(port));
    }

    void Open(int receivers) {
        window = std::make_unique<StationWindow>(CycleSettings{60ms, 80ms, receivers});
        window->showMessage = [this](const Notice& message) { messages.push_back(message); };
        seen.clear();
        for (int i = 0; i < StationWindow::kPorts; ++i) {
            QObject::connect(&window->Row(i), &StationPortRow::stateChanged,
                             [this, i](State state, const QString&) { seen[i].push_back(state); });
        }
        window->show();
    }
    StationPortRow& Row(int port) { return window->Row(port - 1); }

    // A receiver holding the older release, linked as COM<port> and ticked.
    void Receiver(int port, SimOptions options = {}) {
        if (options.flash.empty()) options.flash = FlashOf(Release(0));
        sims[port] = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sims[port]->Start());
        fs::remove(Link(port));
        ASSERT_TRUE(sims[port]->MakeLink(Link(port).string()));
        Row(port).Choice()->setChecked(true);
    }
    void Start(const QString& type = "allcode",
               const std::vector<ImageChunk>& chunks = Release(1)) {
        std::string image = files.Write("image.bin", chunks);
        window->chooseFile = [image] { return QString::fromStdString(image); };
        window->OpenButton()->click();
        window->TypeList()->setCurrentIndex(window->TypeList()->findText(type));
        window->StartButton()->click();
        ASSERT_TRUE(window->Running());
    }
    bool Ended() {
        return WaitLong([this] { return !window->Running(); });
    }
    bool NoBox() const { return window->findChild<QMessageBox*>() == nullptr; }
};

TEST_F(StationWindowTest, TwoPortsLoadAndBurnTheirReceivers) {
    Receiver(1);
    Receiver(2);
    Start();
    // What a run's choices are is fixed until it ends.
    EXPECT_FALSE(window->OpenButton()->isEnabled());
    EXPECT_FALSE(window->StartButton()->isEnabled());
    EXPECT_FALSE(Row(3).Choice()->isEnabled());
    EXPECT_TRUE(window->StopButton()->isEnabled());
    ASSERT_TRUE(Ended());
    for (int port : {1, 2}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(sims[port]->Download().burns, 1);
        EXPECT_EQ(sims[port]->Download().reboots, 1);
        EXPECT_EQ(Row(port).Loaded(), 1);
        EXPECT_EQ(Row(port).Failed(), 0);
        EXPECT_EQ(Row(port).CurrentState(), State::Loaded);
        EXPECT_TRUE(InOrder(seen[port - 1],
                            {State::Opening, State::Waiting, State::PortTested, State::Information,
                             State::Downloading, State::Burning, State::Rebooting, State::Loaded}));
    }
    EXPECT_EQ(sims[1]->Flash(), sims[2]->Flash()) << "both took the same image";
    EXPECT_NE(sims[1]->Flash(), FlashOf(Release(0)));
    EXPECT_EQ(seen[2], std::vector<State>{State::Idle}) << "COM3 was not ticked";
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(window->StartButton()->isEnabled());
}

TEST_F(StationWindowTest, APortThatCannotBeOpenedSaysWhyWhileTheOtherLoads) {
    Receiver(1);
    // A link to an adapter that is not plugged in.
    fs::create_symlink(files.Path("unplugged"), Link(2));
    Row(2).Choice()->setChecked(true);
    Start();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Row(2).CurrentState(), State::Failed);
    const std::string text = Row(2).StateText().toStdString();
    EXPECT_NE(text.find("Can not open serial port!"), std::string::npos) << text;
    EXPECT_NE(text.find("no such device"), std::string::npos) << text;
    EXPECT_EQ(Row(2).Failed(), 1);
    EXPECT_EQ(Row(1).Loaded(), 1);
    EXPECT_EQ(sims[1]->Download().burns, 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(NoBox());
}

TEST_F(StationWindowTest, StopDuringTransfersTellsEveryReceiver) {
    Open(0);
    SimOptions paced;
    paced.baud = 115200;
    Receiver(1, paced);
    Receiver(2, paced);
    // Seconds of data at the line's speed: both ports are in their transfers when Stop comes.
    auto chunks = Release(1);
    chunks[1].data.resize(60000);
    Start("allcode", chunks);
    ASSERT_TRUE(WaitLong([&] {
        return sims[1]->Download().framesAccepted >= 2 && sims[2]->Download().framesAccepted >= 2;
    }));
    window->StopButton()->click();
    EXPECT_FALSE(window->StopButton()->isEnabled());
    ASSERT_TRUE(Ended());
    for (int port : {1, 2}) {
        SCOPED_TRACE(port);
        EXPECT_TRUE(
            sims[port]->WaitUntil([&] { return sims[port]->Download().abandoned == 1; }, 5s));
        EXPECT_EQ(sims[port]->Download().burns, 0);
        EXPECT_EQ(Row(port).CurrentState(), State::Stopped);
    }
    EXPECT_TRUE(window->StartButton()->isEnabled());
}

// A burn long enough to close the window in the middle of it.
SimOptions LongBurn() {
    SimOptions options;
    options.baud = 115200;
    options.download.burnScript.assign(3000, "B0001\r\n");
    options.download.burnScript.push_back("F");
    return options;
}

TEST_F(StationWindowTest, ClosingDuringABurnWaitsForTheReboot) {
    Open(0);
    Receiver(1, LongBurn());
    Start();
    ASSERT_TRUE(WaitLong([&] { return Row(1).CurrentState() == State::Burning; }));
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(Row(1).StateText().toStdString().find("stops after the reboot"), std::string::npos);
    ASSERT_TRUE(WaitLong([&] { return !window->isVisible(); })) << "it closes by itself";
    EXPECT_FALSE(window->Running());
    EXPECT_EQ(sims[1]->Download().burns, 1);
    EXPECT_EQ(sims[1]->Download().reboots, 1);
}

TEST_F(StationWindowTest, EndOfSessionDuringABurnEndsAtOnce) {
    Open(0);
    Receiver(1, LongBurn());
    Start();
    ASSERT_TRUE(WaitLong([&] { return Row(1).CurrentState() == State::Burning; }));
    window->EndSession();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Running());
    EXPECT_EQ(sims[1]->Download().reboots, 0);
}

TEST_F(StationWindowTest, TheStationAnswersTheBlockListQuestion) {
    // Block A is longer in the receivers: B starts elsewhere, and the lists do not match.
    auto chunks = Release(0);
    chunks[1].data.resize(7000);
    SimOptions options;
    options.flash = FlashOf(chunks);
    Receiver(1, options);
    Receiver(2, options);
    Start("A");
    ASSERT_TRUE(Ended());
    for (int port : {1, 2}) {
        EXPECT_EQ(Row(port).CurrentState(), State::Failed);
        EXPECT_NE(Row(port).StateText().toStdString().find("Block list not match"),
                  std::string::npos);
    }
    EXPECT_TRUE(NoBox());

    window->ContinueOnDiffer()->setChecked(true);
    window->StartButton()->click();
    ASSERT_TRUE(Ended());
    for (int port : {1, 2}) {
        EXPECT_EQ(Row(port).Loaded(), 1);
        EXPECT_EQ(sims[port]->Download().burns, 1);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(StationWindowTest, StartWantsAnImageAndAPort) {
    window->StartButton()->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.back().text, "Please enter file!");
    window->chooseFile = [this] {
        return QString::fromStdString(files.Write("i.bin", Release(1)));
    };
    window->OpenButton()->click();
    EXPECT_EQ(window->TypeList()->currentText(), "allcode + bootloader");
    window->StartButton()->click();
    EXPECT_EQ(messages.back().text, "Please choose a port!");
    EXPECT_FALSE(window->Running());
}

// Every port's receiver leaves its record in the default file, as the wizard's do.
TEST_F(StationWindowTest, EachPortsReceiverIsRecorded) {
    Receiver(1);
    Receiver(3);
    Start();
    ASSERT_TRUE(Ended());
    auto records = AllRecords(DefaultRecordsPath());
    ASSERT_EQ(records.size(), 2u);
    for (const char* port : {"COM1", "COM3"}) {
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const ReceiverRecord& record) {
                                    return record.port == port && record.result == "loaded";
                                }),
                  1)
            << port;
    }
}

// A records file that is not one is never written: No leaves the ports idle.
TEST_F(StationWindowTest, ARecordsFileThatIsNotOneIsAskedAbout) {
    const std::string records = DefaultRecordsPath();
    fs::create_directories(fs::path(records).parent_path());
    RefusedFiles()[0].make(records);
    const std::string before = FileText(records);
    std::vector<QString> questions;
    window->askYesNo = [&](const QString& text) {
        questions.push_back(text);
        return false;
    };
    Receiver(1);
    std::string image = files.Write("image.bin", Release(1));
    window->chooseFile = [image] { return QString::fromStdString(image); };
    window->OpenButton()->click();
    window->StartButton()->click();
    EXPECT_FALSE(window->Running());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(QString::fromStdString(records)));
    EXPECT_EQ(sims[1]->Comtest().handshakes, 0);
    EXPECT_EQ(FileText(records), before);
}

}  // namespace
