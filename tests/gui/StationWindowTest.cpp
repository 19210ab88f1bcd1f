// The station window on Qt's offscreen platform, driven as an operator would, against
// simulated receivers linked as COM1, COM2, ... in the port directory, or as devices of a
// made-up /dev.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "app/StationPortRow.h"
#include "app/StationWindow.h"
#include "tests/ReceiverSupport.h"
#include "tests/RecordSupport.h"
#include "tests/gui/GuiSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using State = StationPortRow::State;

namespace {

constexpr int kMostPorts = 16;

fs::path Link(int port) {
    return PortDir() / ("COM" + std::to_string(port));
}

std::string ComName(int port) {
    return "COM" + std::to_string(port);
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

// A label whose words all show: as high as its width needs, and not cut at the side.
bool Unclipped(const QLabel* label) {
    if (!label->isVisible()) return false;
    const int wanted = label->heightForWidth(label->width());
    return label->wordWrap() && label->height() >= wanted &&
           label->width() >= label->minimumSizeHint().width();
}

// Green over red for a loaded row, red over green for a failed one.
bool Tinted(const StationPortRow& row, bool loaded) {
    const QColor color = row.Tint();
    if (!color.isValid()) return false;
    return loaded ? color.green() > color.red() : color.red() > color.green();
}

class StationWindowTest : public ::testing::Test {
  protected:
    // Pauses shortened; each port serves one receiver and ends, unless a test says otherwise.
    std::unique_ptr<StationWindow> window;
    std::vector<Notice> messages;
    std::map<int, std::unique_ptr<ReceiverSim>> sims;
    std::map<std::string, std::vector<State>> seen;
    int attention = 0;
    ImageDir files;

    void SetUp() override {
        // The records go to the test's own folder, never to the user's.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(files.Path("data")));
        // A machine of the test's own, with no serial device until a test plugs one in.
        fs::create_directories(files.Path("dev"));
        fs::create_directories(files.Path("sys"));
        Open(1);
    }
    void TearDown() override {
        window.reset();
        for (int port = 1; port <= kMostPorts; ++port)
            fs::remove(Link(port));
    }

    void Open(int receivers) {
        window.reset();
        window = std::make_unique<StationWindow>(
            CycleSettings{60ms, 80ms, receivers},
            PortDirectories{PortDir().string(), files.Path("dev"), files.Path("sys")});
        window->showMessage = [this](const Notice& message) { messages.push_back(message); };
        window->askAttention = [this] { ++attention; };
        seen.clear();
        const auto watch = [this](StationPortRow* row) {
            QObject::connect(row, &StationPortRow::stateChanged,
                             [this, name = row->Name()](State state, const QString&) {
                                 seen[name].push_back(state);
                             });
        };
        for (int i = 0; i < window->RowCount(); ++i)
            watch(&window->Row(i));
        QObject::connect(window.get(), &StationWindow::rowAdded, watch);
        window->show();
    }
    // The row named `name`, once the window lists it.
    StationPortRow& Named(const std::string& name) {
        StationPortRow* row = nullptr;
        WaitFor([&] { return (row = window->FindRow(name)) != nullptr; }, 10s);
        if (row == nullptr) throw std::runtime_error(name + " is not listed");
        return *row;
    }
    StationPortRow& Row(int port) { return Named(ComName(port)); }

    // A receiver holding the older release, linked as COM<port> and ticked.
    void Receiver(int port, SimOptions options = {}) {
        if (options.flash.empty()) options.flash = FlashOf(Release(0));
        sims[port] = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sims[port]->Start());
        fs::remove(Link(port));
        ASSERT_TRUE(sims[port]->MakeLink(Link(port).string()));
        Row(port).Choice()->setChecked(true);
    }
    void OpenImage(const std::vector<ImageChunk>& chunks = Release(1)) {
        std::string image = files.Write("image.bin", chunks);
        window->chooseFile = [image] { return QString::fromStdString(image); };
        window->OpenButton()->click();
    }
    void Start(const QString& type = "allcode",
               const std::vector<ImageChunk>& chunks = Release(1)) {
        OpenImage(chunks);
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
    // Plugged in and listed, but not ticked.
    Receiver(3);
    Row(3).Choice()->setChecked(false);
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
        EXPECT_TRUE(InOrder(seen[ComName(port)],
                            {State::Opening, State::Waiting, State::PortTested, State::Information,
                             State::Downloading, State::Burning, State::Rebooting, State::Loaded}));
    }
    EXPECT_EQ(sims[1]->Flash(), sims[2]->Flash()) << "both took the same image";
    EXPECT_NE(sims[1]->Flash(), FlashOf(Release(0)));
    EXPECT_EQ(seen["COM3"], std::vector<State>{State::Idle}) << "COM3 was not ticked";
    EXPECT_EQ(sims[3]->Comtest().handshakes, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(window->StartButton()->isEnabled());
}

TEST_F(StationWindowTest, SixteenPortsLoadTheirReceivers) {
    // Receivers of half a megabyte of flash: sixteen simulators laying out 2 MiB each at the
    // same moment would try their own answers more than the station.
    SimOptions small;
    small.flash = FlashOf(Release(0), 0x80000);
    small.flashType = 1;
    for (int port = 1; port <= kMostPorts; ++port)
        Receiver(port, small);
    Start();
    ASSERT_TRUE(Ended());
    for (int port = 1; port <= kMostPorts; ++port) {
        SCOPED_TRACE(port);
        EXPECT_EQ(sims[port]->Download().burns, 1);
        EXPECT_EQ(Row(port).Loaded(), 1);
        EXPECT_EQ(Row(port).CurrentState(), State::Loaded) << Row(port).StateText().toStdString();
        EXPECT_TRUE(Tinted(Row(port), true));
    }
    EXPECT_EQ(window->Tally()->text(), "Loaded 16, failed 0");
    EXPECT_TRUE(window->windowTitle().startsWith("Loaded 16, failed 0"))
        << window->windowTitle().toStdString();
    EXPECT_GE(attention, kMostPorts) << "each receiver's end asks for the operator";
    EXPECT_TRUE(messages.empty());
}

// A port that cannot be opened served no receiver: its row says why, and the tally counts none.
TEST_F(StationWindowTest, APortThatCannotBeOpenedSaysWhyWhileTheOtherLoads) {
    Receiver(1);
    // A link to an adapter that is not plugged in.
    fs::create_symlink(files.Path("unplugged"), Link(2));
    Row(2).Choice()->setChecked(true);
    EXPECT_EQ(Row(2).DeviceText(), "no device");
    Start();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Row(2).CurrentState(), State::Failed);
    const std::string text = Row(2).StateText().toStdString();
    EXPECT_NE(text.find("Can not open serial port!"), std::string::npos) << text;
    EXPECT_NE(text.find("no such device"), std::string::npos) << text;
    EXPECT_EQ(Row(2).Failed(), 0) << "no receiver answered on it";
    EXPECT_EQ(Row(1).Loaded(), 1);
    EXPECT_EQ(sims[1]->Download().burns, 1);
    EXPECT_EQ(window->Tally()->text(), "Loaded 1, failed 0");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(NoBox());
}

// Under a failed row, the failure's own words, whole; the tally and the title count the
// receivers that answered; ended rows take the colour of how they ended.
TEST_F(StationWindowTest, AFailedRowSaysWhyAndTheTallyCountsReceivers) {
    Receiver(1);
    SimOptions failing;
    failing.download.burnScript = {"B0001\r\n", "E:0A1B2C\r"};
    Receiver(2, failing);
    fs::create_symlink(files.Path("unplugged"), Link(3));
    Row(3).Choice()->setChecked(true);
    Start();
    ASSERT_TRUE(Ended());
    QCoreApplication::processEvents();

    StationPortRow& failed = Row(2);
    EXPECT_EQ(failed.CurrentState(), State::Failed);
    EXPECT_EQ(failed.Reason()->text(), "Burn Flash error, error address:0A1B2C");
    EXPECT_TRUE(Unclipped(failed.Reason()));
    EXPECT_TRUE(Unclipped(failed.StateLabel()));
    EXPECT_TRUE(Tinted(failed, false));
    EXPECT_EQ(failed.Failed(), 1);
    EXPECT_TRUE(Tinted(Row(1), true));
    EXPECT_TRUE(Unclipped(Row(3).Reason()));
    EXPECT_NE(Row(3).Reason()->text().indexOf("Can not open serial port!"), -1);

    // At the narrowest the window goes, the reasons wrap and their rows grow.
    window->resize(window->minimumSizeHint());
    QCoreApplication::processEvents();
    for (int port : {2, 3}) {
        SCOPED_TRACE(port);
        EXPECT_TRUE(Unclipped(Row(port).Reason()));
        EXPECT_TRUE(Unclipped(Row(port).StateLabel()));
    }

    EXPECT_EQ(window->Tally()->text(), "Loaded 1, failed 1") << "COM3 served no receiver";
    EXPECT_TRUE(window->windowTitle().startsWith("Loaded 1, failed 1 - "))
        << window->windowTitle().toStdString();
    EXPECT_GE(attention, 2);
}

// "Verify after the burn" reads every port's flash back: a good one is loaded, one whose flash
// differs fails on its row with what differs, and is not rebooted.
TEST_F(StationWindowTest, VerifyAfterTheBurnOnEveryPort) {
    Receiver(1);
    SimOptions differs;
    differs.download.unwrittenBlock = kIdA;
    Receiver(2, differs);
    window->Verify()->setChecked(true);
    Start();
    ASSERT_TRUE(Ended());
    QCoreApplication::processEvents();
    const auto& first = seen[ComName(1)];
    EXPECT_NE(std::find(first.begin(), first.end(), State::Verifying), first.end());
    EXPECT_EQ(Row(1).CurrentState(), State::Loaded);
    EXPECT_EQ(Row(2).CurrentState(), State::Failed);
    EXPECT_EQ(Row(2).Reason()->text().indexOf("Verify flash error, block A"), 0)
        << Row(2).Reason()->text().toStdString();
    for (int port : {1, 2})
        EXPECT_EQ(sims[port]->Dump().dumps, 1);
    EXPECT_TRUE(RebootedTimes(*sims[1], 1));
    EXPECT_EQ(sims[2]->Download().reboots, 0);
    EXPECT_EQ(window->Tally()->text(), "Loaded 1, failed 1");
}

TEST(StationTally, WordedForTheMode) {
    PortTally tally;
    tally.loaded = 3;
    tally.failed = 1;
    EXPECT_EQ(TallyText(RunMode::Download, tally), "Loaded 3, failed 1");
    tally.failed = 0;
    EXPECT_EQ(TallyText(RunMode::Upload, tally), "Dumped 3, failed 0");
}

// A running row reads as live: its name is not greyed, and under its bar are the bytes, the
// rate and the time left.
TEST_F(StationWindowTest, ARunningRowShowsItsFiguresUnderTheBar) {
    SimOptions paced;
    paced.baud = 115200;
    Receiver(1, paced);
    auto chunks = Release(1);
    chunks[1].data.resize(60000);
    Start("allcode", chunks);
    StationPortRow& row = Row(1);
    ASSERT_TRUE(WaitLong([&] {
        return row.CurrentState() == State::Downloading && row.Figures()->text().contains("/s");
    })) << row.Figures()->text().toStdString();
    const std::string figures = row.Figures()->text().toStdString();
    EXPECT_NE(figures.find(" of "), std::string::npos) << figures;
    EXPECT_NE(figures.find(" left"), std::string::npos) << figures;
    EXPECT_TRUE(row.Figures()->isVisible());
    EXPECT_TRUE(row.Bar()->isEnabled());
    EXPECT_FALSE(row.Choice()->isEnabled());
    const QPalette palette = row.Choice()->palette();
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText),
              palette.color(QPalette::Active, QPalette::WindowText));
    EXPECT_TRUE(Unclipped(row.StateLabel()));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(row.Loaded(), 1);
}

// A port whose receiver failed is started again alone: the other port never stops.
TEST_F(StationWindowTest, AFailedPortIsRestartedAloneWhileTheOthersRun) {
    Open(0);
    SimOptions good;
    good.freshAfterReboot = true;
    Receiver(1, good);
    SimOptions failing;
    failing.download.burnScript = {"B0001\r\n", "E:0A1B2C\r"};
    Receiver(2, failing);
    Start();
    StationPortRow& failed = Row(2);
    ASSERT_TRUE(WaitLong([&] { return failed.Restartable(); }));
    EXPECT_TRUE(failed.RestartButton()->isVisible());
    EXPECT_EQ(failed.CurrentState(), State::Failed);
    EXPECT_FALSE(Row(1).RestartButton()->isVisible());
    ASSERT_TRUE(window->Running()) << "COM1 goes on";

    // A good receiver on the failed port's cable, and the port started again.
    Receiver(2);
    const int burnsBefore = sims[1]->Download().burns;
    failed.RestartButton()->click();
    EXPECT_FALSE(failed.Restartable());
    EXPECT_FALSE(failed.RestartButton()->isVisible());
    ASSERT_TRUE(WaitLong([&] { return failed.Loaded() == 1; }));
    EXPECT_EQ(sims[2]->Download().burns, 1);
    EXPECT_EQ(failed.Failed(), 1) << "the count goes on";
    EXPECT_TRUE(window->Running());
    ASSERT_TRUE(WaitLong([&] { return sims[1]->Download().burns > burnsBefore; }));
    const auto& first = seen["COM1"];
    EXPECT_EQ(std::count(first.begin(), first.end(), State::Stopped), 0);

    window->StopButton()->click();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Row(1).CurrentState(), State::Stopped);
}

// Adapters plugged in while the window is open come into the list with their by-id names;
// pulled ones go, unless their port runs.
TEST_F(StationWindowTest, PortsPluggedInWhileTheWindowIsOpenAreListed) {
    EXPECT_EQ(window->FindRow("COM5"), nullptr);
    Receiver(5);
    EXPECT_EQ(Row(5).DeviceText().toStdString(), fs::canonical(sims[5]->SlavePath()).string());

    // An adapter of the made-up machine: its node, then its by-id name.
    SimOptions options;
    options.flash = FlashOf(Release(0));
    ReceiverSim adapter(options);
    ASSERT_TRUE(adapter.Start());
    const std::string node = files.Path("dev") + "/ttyUSB3";
    ASSERT_TRUE(adapter.MakeLink(node));
    fs::create_directories(files.Path("dev") + "/serial/by-id");
    const std::string byId = "usb-Bench_Hub_Serial_0003-if00-port0";
    fs::create_symlink("../../ttyUSB3", files.Path("dev") + "/serial/by-id/" + byId);
    StationPortRow& plugged = Named(node);
    EXPECT_EQ(plugged.Choice()->text(), "ttyUSB3");
    ASSERT_TRUE(WaitFor([&] {
        return plugged.DeviceText().contains(QString::fromStdString(byId));
    })) << plugged.DeviceText().toStdString();
    plugged.Choice()->setChecked(true);

    Start();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(adapter.Download().burns, 1);
    EXPECT_EQ(sims[5]->Download().burns, 1);

    // Pulled: the adapter's row goes.
    fs::remove(files.Path("dev") + "/serial/by-id/" + byId);
    fs::remove(node);
    EXPECT_TRUE(WaitFor([&] { return window->FindRow(node) == nullptr; }));
    EXPECT_NE(window->FindRow("COM5"), nullptr);
}

TEST_F(StationWindowTest, APulledPortStaysWhileItRuns) {
    Open(0);
    Receiver(1);
    Receiver(2);
    Start();
    ASSERT_TRUE(WaitLong([&] { return Row(2).Loaded() >= 1; }));
    fs::remove(Link(2));
    // The list is read again while COM2 runs (COM3 comes): COM2 stays.
    Receiver(3);
    EXPECT_NE(window->FindRow("COM2"), nullptr);
    window->StopButton()->click();
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(WaitFor([&] { return window->FindRow("COM2") == nullptr; }));
    EXPECT_NE(window->FindRow("COM1"), nullptr);
}

TEST_F(StationWindowTest, APortAddedByItsPathLoads) {
    SimOptions options;
    options.flash = FlashOf(Release(0));
    ReceiverSim sim(options);
    ASSERT_TRUE(sim.Start());
    window->AddField()->setText(QString::fromStdString(sim.SlavePath()));
    window->AddButton()->click();
    StationPortRow* row = window->FindRow(sim.SlavePath());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->Chosen());
    // The same port again is not a second row.
    const int rows = window->RowCount();
    window->AddField()->setText(QString::fromStdString(sim.SlavePath()));
    window->AddButton()->click();
    EXPECT_EQ(window->RowCount(), rows);

    // A device of a kind the list does not hold, by its bare name.
    ReceiverSim gadget(options);
    ASSERT_TRUE(gadget.Start());
    const std::string node = files.Path("dev") + "/ttyGS0";
    ASSERT_TRUE(gadget.MakeLink(node));
    window->AddField()->setText("ttyGS0");
    window->AddButton()->click();
    StationPortRow* bare = window->FindRow(node);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->Choice()->text(), "ttyGS0");
    // A name that is no port is refused.
    window->AddField()->setText("nonsense");
    window->AddButton()->click();
    EXPECT_EQ(window->RowCount(), rows + 1);
    EXPECT_TRUE(window->Status()->text().contains("is not a port"));

    Start();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(sim.Download().burns, 1);
    EXPECT_EQ(gadget.Download().burns, 1);
    EXPECT_EQ(row->Loaded(), 1);
    EXPECT_EQ(window->FindRow(sim.SlavePath()), row) << "an added port stays listed";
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

// One upgrade type goes into every receiver on the bench: none is chosen until the operator
// chooses it, and Start says so.
TEST_F(StationWindowTest, StartWantsAnImageATypeAndAPort) {
    window->StartButton()->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.back().text, "Please enter file!");
    OpenImage();
    EXPECT_EQ(window->TypeList()->currentIndex(), -1);
    EXPECT_GT(window->TypeList()->count(), 1);
    window->StartButton()->click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back().text, "Please select upgrade type!");
    EXPECT_NE(messages.back().details.find("every receiver"), std::string::npos);
    EXPECT_FALSE(window->Running());
    window->TypeList()->setCurrentIndex(window->TypeList()->findText("allcode + bootloader"));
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
    OpenImage();
    window->TypeList()->setCurrentIndex(window->TypeList()->findText("allcode"));
    window->StartButton()->click();
    EXPECT_FALSE(window->Running());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(QString::fromStdString(records)));
    EXPECT_EQ(attention, 1) << "the question asks for the operator";
    EXPECT_EQ(sims[1]->Comtest().handshakes, 0);
    EXPECT_EQ(FileText(records), before);
}

}  // namespace
