// The real wizard on Qt's offscreen platform, driven as an operator would, against the
// simulated receiver linked as COM1.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/RecordsModel.h"
#include "app/RecordsWindow.h"
#include "app/SourcePage.h"
#include "app/TransferPage.h"
#include "app/WizardIds.h"
#include "app/WizardWindow.h"
#include "tests/ReceiverSupport.h"
#include "tests/RecordSupport.h"
#include "tests/gui/GuiSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class WizardTest : public ::testing::Test {
  protected:
    // Pauses of the cycle shortened, but for the tests that measure them.
    static constexpr CycleSettings kShortPauses{60ms, 80ms, 0};
    std::unique_ptr<WizardWindow> sheet = std::make_unique<WizardWindow>(kShortPauses);
    std::vector<Notice> messages;
    std::unique_ptr<ReceiverSim> sim;
    ImageDir files;
    QString chosen;
    bool answerYes = false;

    void SetUp() override {
        // The records go to the test's own folder, never to the user's.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(files.Path("data")));
        sheet->showMessage = [this](const Notice& message) { messages.push_back(message); };
        sheet->askYesNo = [this](const QString&, const QString&) { return answerYes; };
        sheet->chooseFile = [this](bool) { return chosen; };
        sheet->show();
    }
    void TearDown() override {
        sheet.reset();
        fs::remove(PortDir() / "COM1");
    }

    // A receiver holding the older release, linked as COM1.
    void Receiver(SimOptions options = {}) {
        if (options.flash.empty()) options.flash = FlashOf(Release(0));
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
        fs::remove(PortDir() / "COM1");
        ASSERT_TRUE(sim->MakeLink((PortDir() / "COM1").string()));
    }
    void Click(int id) { sheet->Button(id)->click(); }
    // A receiver whose block A is longer than the image's: B starts elsewhere, and the lists
    // differ.
    static SimOptions ListsDiffer() {
        SimOptions options;
        auto chunks = Release(0);
        chunks[1].data.resize(7000);
        options.flash = FlashOf(chunks);
        return options;
    }
    std::string HostSentText() const {
        auto bytes = sim->LineTranscript().Bytes(Transcript::Direction::FromHost);
        return std::string(bytes.begin(), bytes.end());
    }
    bool Enabled(int id) { return sheet->Button(id)->isEnabled(); }
    bool Shown(int id) { return !sheet->Control(id)->isHidden(); }
    QComboBox* List(int id) { return static_cast<QComboBox*>(sheet->Control(id)); }
    void OpenImage(const std::string& path) {
        chosen = QString::fromStdString(path);
        static_cast<QPushButton*>(sheet->Control(ids::kOpenButton))->click();
    }
    void ChooseType(const QString& text) {
        QComboBox* types = List(ids::kUpgradeTypeList);
        types->setCurrentIndex(types->findText(text));
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& message : messages)
            texts.push_back(message.text);
        return texts;
    }
    // The cycle's own pauses, and receiver after receiver on COM1: page 1 to page 2.
    void StartWithTheBenchsPauses() {
        sheet = std::make_unique<WizardWindow>(CycleSettings{});
        SetUp();
        SimOptions options;
        options.freshAfterReboot = true;
        Receiver(options);
        StartDownload();
    }
    // Page 1 to page 2 with "allcode" of the new release.
    void StartDownload(const QString& type = "allcode") {
        OpenImage(files.Write("image.bin", Release(1)));
        ChooseType(type);
        Click(ids::kNext);
        ASSERT_EQ(sheet->ActivePage(), 1);
    }
};

TEST_F(WizardTest, StartsOnThePortFileAndModePage) {
    EXPECT_EQ(sheet->windowTitle(), "Qel Key Upgrade 2007.03.01");
    EXPECT_EQ(sheet->Button(ids::kBack)->text().remove('&'), "< Back");
    EXPECT_EQ(sheet->Button(ids::kNext)->text().remove('&'), "Next >");
    EXPECT_EQ(sheet->Button(ids::kFinish)->text().remove('&'), "Finished");
    EXPECT_EQ(sheet->Button(ids::kCancel)->text().remove('&'), "Cancel");
    EXPECT_FALSE(Enabled(ids::kBack));
    EXPECT_TRUE(Enabled(ids::kNext));
    EXPECT_FALSE(Enabled(ids::kFinish));
    EXPECT_TRUE(Enabled(ids::kCancel));
    EXPECT_EQ(sheet->ActivePage(), 0);
    QComboBox* ports = List(ids::kPortList);
    ASSERT_EQ(ports->count(), 8);
    EXPECT_EQ(ports->itemText(0), "COM1");
    EXPECT_EQ(ports->itemText(7), "COM8");
    EXPECT_EQ(ports->currentIndex(), 0);
    EXPECT_TRUE(static_cast<QRadioButton*>(sheet->Control(ids::kDownloadRadio))->isChecked());
    EXPECT_EQ(List(ids::kUpgradeTypeList)->count(), 0);
    EXPECT_TRUE(Shown(ids::kUploadHint));
    EXPECT_TRUE(static_cast<QLineEdit*>(sheet->Control(ids::kFilePath))->text().isEmpty());
    EXPECT_EQ(static_cast<QLabel*>(sheet->Control(ids::kInstructions))->text(),
              "Open Bin File Next\n\nReceiver Off to On \n\nPlease Key Write Finished");
}

TEST_F(WizardTest, SourcePageChecksAndMessages) {
    Click(ids::kNext);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Please enter file!"}));
    EXPECT_EQ(messages.back().caption, "Warning");
    EXPECT_EQ(sheet->ActivePage(), 0);

    OpenImage(files.Write("broken.bin", std::vector<uint8_t>(300, 0x11)));
    EXPECT_EQ(messages.back().text, "File format illegal, please check it!");
    EXPECT_EQ(List(ids::kUpgradeTypeList)->count(), 0);

    OpenImage(files.Write("image.bin", Release(1)));
    QComboBox* types = List(ids::kUpgradeTypeList);
    ASSERT_EQ(types->count(), 4);
    EXPECT_EQ(types->currentText(), "allcode + bootloader");

    static_cast<QRadioButton*>(sheet->Control(ids::kUploadRadio))->click();
    EXPECT_FALSE(Shown(ids::kUpgradeTypeList));
    EXPECT_FALSE(Shown(ids::kUploadHint));
    static_cast<QLineEdit*>(sheet->Control(ids::kFilePath))->setText("/nonexistent/dir/dump.bin");
    Click(ids::kNext);
    EXPECT_EQ(messages.back().text, "Can not open file!");
    EXPECT_EQ(sheet->ActivePage(), 0);
    static_cast<QRadioButton*>(sheet->Control(ids::kDownloadRadio))->click();
    EXPECT_TRUE(Shown(ids::kUpgradeTypeList));
    EXPECT_EQ(types->count(), 4) << "the list kept its entries";
}

TEST_F(WizardTest, WholeDownloadCycleComesBackForTheNextReceiver) {
    // A pause long enough to switch the first receiver off in, so that the page can be looked
    // at while the next job waits for a receiver.
    sheet = std::make_unique<WizardWindow>(CycleSettings{1500ms, 80ms, 0});
    SetUp();
    SimOptions options;
    options.freshAfterReboot = true;
    Receiver(options);
    StartDownload();
    EXPECT_FALSE(Enabled(ids::kBack));
    EXPECT_TRUE(Enabled(ids::kCancel));
    ASSERT_TRUE(WaitFor([&] { return sim->Download().reboots == 1; }));
    sim->PowerOff();
    EXPECT_EQ(sim->Download().burns, 1);
    // After the pause the transfer page waits for the next receiver, every line hidden but
    // those of its port test.
    ASSERT_TRUE(WaitFor([&] { return sheet->ActivePage() == 1; }));
    // The receiver is off: nothing can show these lines again once the page has hidden them.
    const std::vector<int> hidden = {ids::kPortTestDone,    ids::kInfoLine,      ids::kInfoDone,
                                     ids::kDownloadLine,    ids::kDownloadDone,  ids::kTransferBar,
                                     ids::kTransferPercent, ids::kTransferFailed};
    EXPECT_TRUE(WaitFor([&] {
        return std::none_of(hidden.begin(), hidden.end(), [&](int id) { return Shown(id); });
    }));
    ASSERT_TRUE(WaitFor([&] { return Shown(ids::kPortTestLine); })) << "the next job knocks";
    EXPECT_EQ(static_cast<QLabel*>(sheet->Control(ids::kDownloadLine))->text(),
              "Start Dumping Flash");
    sim->PowerOn();
    ASSERT_TRUE(WaitFor([&] { return sim->Comtest().handshakes == 2; }))
        << "the next job found the next receiver";
    ASSERT_TRUE(WaitFor([&] { return sim->Download().burns == 2; }));
    EXPECT_TRUE(messages.empty());
}

TEST_F(WizardTest, FailedStageShowsTheFailureText) {
    SimOptions options;
    options.flashType = 17;
    Receiver(options);
    StartDownload();
    // The job's way out ends with the buttons; it has ended when they are set.
    ASSERT_TRUE(WaitFor([&] { return Shown(ids::kTransferFailed) && !sheet->Cycle().Running(); }));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"STB flash type unknown"}));
    EXPECT_TRUE(Enabled(ids::kBack));
    EXPECT_FALSE(Enabled(ids::kNext));
    EXPECT_FALSE(Enabled(ids::kFinish));
    EXPECT_TRUE(Enabled(ids::kCancel));
    Click(ids::kBack);
    EXPECT_EQ(sheet->ActivePage(), 0);
}

TEST_F(WizardTest, FailedBurnAndBackToThePortPage) {
    SimOptions options;
    options.download.burnScript = {"B0001\r\n", "E:0A1B2C\r"};
    Receiver(options);
    StartDownload();
    ASSERT_TRUE(WaitFor([&] { return sheet->ActivePage() == 2 && Shown(ids::kBurnFailed); }));
    ASSERT_TRUE(WaitFor([&] { return !sheet->Cycle().Running(); }));
    EXPECT_TRUE(Enabled(ids::kBack));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Burn Flash error, error address:0A1B2C"}));
    EXPECT_FALSE(Shown(ids::kBurnSucceeded));
    Click(ids::kBack);
    ASSERT_TRUE(WaitFor([&] { return sheet->ActivePage() == 0; }));
}

TEST_F(WizardTest, CancelWhileWaitingForAReceiver) {
    SimOptions options;
    options.startOff = true;
    Receiver(options);
    StartDownload();
    ASSERT_TRUE(WaitFor([&] { return sim->CountFromHost('c') >= 1; }));
    Click(ids::kCancel);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_FALSE(sheet->Cycle().Running());
    EXPECT_FALSE(sheet->Run().port.IsOpen());
    auto sent = sim->LineTranscript().Bytes(Transcript::Direction::FromHost);
    EXPECT_EQ(std::string(sent.begin(), sent.end()).find("TIXE_DMC"), std::string::npos);
}

TEST_F(WizardTest, CancelDuringATransferTellsTheReceiver) {
    SimOptions options;
    options.baud = 115200;
    Receiver(options);
    StartDownload();
    ASSERT_TRUE(WaitFor([&] { return sim->Download().framesAccepted >= 2; }));
    Click(ids::kCancel);
    EXPECT_FALSE(sheet->Cycle().Running());
    EXPECT_TRUE(sim->WaitUntil([&] { return sim->Download().abandoned == 1; }, 5s));
    EXPECT_EQ(sim->Download().burns, 0);
}

TEST_F(WizardTest, UploadWritesTheFlashToAFile) {
    SimOptions options;
    options.flash = FlashOf(Release(0), 128 * 1024);
    Receiver(options);
    static_cast<QRadioButton*>(sheet->Control(ids::kUploadRadio))->click();
    std::string output = files.Path("dump.bin");
    chosen = QString::fromStdString(output);
    static_cast<QPushButton*>(sheet->Control(ids::kOpenButton))->click();
    Click(ids::kNext);
    ASSERT_EQ(sheet->ActivePage(), 1);
    ASSERT_TRUE(WaitFor([&] { return Enabled(ids::kFinish) && !sheet->Cycle().Running(); }));
    EXPECT_TRUE(Shown(ids::kDownloadDone));
    EXPECT_FALSE(Enabled(ids::kCancel));
    std::ifstream in(output, std::ios::binary);
    std::vector<uint8_t> dumped(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(dumped == options.flash);
    Click(ids::kFinish);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(WizardTest, ClosingWhileAJobRunsStopsIt) {
    SimOptions options;
    options.startOff = true;
    Receiver(options);
    StartDownload();
    ASSERT_TRUE(WaitFor([&] { return sim->CountFromHost('c') >= 1; }));
    auto start = std::chrono::steady_clock::now();
    sheet->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(sheet->Cycle().Running());
    EXPECT_FALSE(sheet->Run().port.IsOpen());
}

// The operator's ways out of the wizard, all of which must take the Cancel button's road.
enum class Road { CancelButton, Escape, Close };

void TakeRoad(WizardWindow& sheet, Road road) {
    switch (road) {
        case Road::CancelButton: sheet.Button(ids::kCancel)->click(); break;
        case Road::Escape: {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&sheet, &press);
            break;
        }
        case Road::Close: sheet.close(); break;
    }
}

const char* RoadName(Road road) {
    return road == Road::CancelButton ? "Cancel" : road == Road::Escape ? "Escape" : "close";
}

TEST_F(WizardTest, EveryRoadOutDuringATransferTellsTheReceiver) {
    for (Road road : {Road::CancelButton, Road::Escape, Road::Close}) {
        SCOPED_TRACE(RoadName(road));
        sheet = std::make_unique<WizardWindow>(kShortPauses);
        SetUp();
        SimOptions options;
        options.baud = 115200;
        Receiver(options);
        StartDownload();
        ASSERT_TRUE(WaitFor([&] { return sim->Download().framesAccepted >= 2; }));
        TakeRoad(*sheet, road);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(sheet->result(), QDialog::Rejected);
        EXPECT_FALSE(sheet->Cycle().Running());
        EXPECT_FALSE(sheet->Run().port.IsOpen());
        EXPECT_TRUE(sim->WaitUntil([&] { return sim->Download().abandoned == 1; }, 5s));
        EXPECT_EQ(sim->Download().burns, 0);
    }
}

TEST_F(WizardTest, NoRoadOutWhileTheReceiverBurns) {
    Receiver(LongBurn());
    StartDownload();
    ASSERT_TRUE(WaitFor([&] { return sheet->ActivePage() == 2; }, 60s));
    for (Road road : {Road::CancelButton, Road::Escape, Road::Close}) {
        TakeRoad(*sheet, road);
        EXPECT_TRUE(sheet->isVisible()) << RoadName(road);
    }
    EXPECT_TRUE(sheet->Cycle().Running());
    ASSERT_TRUE(WaitFor([&] { return sim->Download().reboots == 1; }, 30s))
        << "the burn and the reboot complete";
    EXPECT_EQ(sim->Download().burns, 1);
    EXPECT_TRUE(Shown(ids::kBurnSucceeded));
    EXPECT_TRUE(messages.empty());
}

TEST_F(WizardTest, ClosingAnswersTheBlockListQuestion) {
    // The real question box, not the test's answer.
    sheet->askYesNo = nullptr;
    Receiver(ListsDiffer());
    StartDownload("A");
    QMessageBox* question = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        question = sheet->findChild<QMessageBox*>();
        return question != nullptr && question->isVisible();
    }));
    EXPECT_NE(question->text().toStdString().find("Are you sure to continue?"), std::string::npos);
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No))
        << "Enter pressed out of habit changes nothing";
    sheet->close();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->Cycle().Running());
    EXPECT_FALSE(sheet->Run().port.IsOpen());
    EXPECT_EQ(HostSentText().find("address"), std::string::npos) << "nothing sent after it";
    EXPECT_EQ(sim->Download().burns, 0);
}

// Finished is what page 3 offers after a good load: pressed in the pause, the window closes at
// once (the receiver is rebooted already), and no other receiver is knocked for.
TEST_F(WizardTest, FinishedInThePauseAfterAGoodLoadClosesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartWithTheBenchsPauses());
    ASSERT_TRUE(WaitFor([&] { return sim->Download().reboots == 1; }, 60s));
    ASSERT_TRUE(WaitFor(
        [&] { return Enabled(ids::kFinish) && sheet->Cycle().Phase() == CyclePhase::Pausing; }));
    const auto pressed = std::chrono::steady_clock::now();
    Click(ids::kFinish);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->Cycle().Running());
    EXPECT_FALSE(sheet->Run().port.IsOpen());
    EXPECT_EQ(sim->Comtest().handshakes, 1) << "no knock for another receiver";
    EXPECT_EQ(sim->Download().reboots, 1);
}

TEST_F(WizardTest, TheNextReceiverIsKnockedAFullPauseAfterTheReboot) {
    ASSERT_NO_FATAL_FAILURE(StartWithTheBenchsPauses());
    ASSERT_TRUE(WaitFor([&] { return sim->Comtest().handshakes == 2; }, 60s));
    auto gap = KnockAfterReboot(*sim);
    ASSERT_TRUE(gap.has_value());
    EXPECT_GE(*gap, 6000ms);
    EXPECT_EQ(sheet->ActivePage(), 1);
}

// Page 2 keeps the tally since the wizard started, beside the buttons; each receiver leaves
// its record in the default file.
TEST_F(WizardTest, TallyOnPageTwoAndARecordOfEachReceiver) {
    SimOptions options;
    options.freshAfterReboot = true;
    Receiver(options);
    const QSize size = sheet->size();
    EXPECT_FALSE(sheet->TallyLine()->isVisible()) << "not on page 1";
    StartDownload();
    EXPECT_TRUE(sheet->TallyLine()->isVisible());
    EXPECT_EQ(sheet->TallyLine()->text(), "Loaded 0, failed 0");
    EXPECT_EQ(sheet->size(), size) << "the window keeps its size";
    const QRect page(sheet->Transfer().mapTo(sheet.get(), QPoint(0, 0)), sheet->Transfer().size());
    EXPECT_FALSE(page.intersects(sheet->TallyLine()->geometry())) << "outside the page";

    ASSERT_TRUE(WaitFor([&] { return sim->Comtest().handshakes == 2; }, 60s))
        << "the next receiver";
    EXPECT_EQ(sheet->ActivePage(), 1);
    EXPECT_TRUE(sheet->TallyLine()->isVisible());
    EXPECT_EQ(sheet->TallyLine()->text(), "Loaded 1, failed 0");
    auto records = AllRecords(DefaultRecordsPath());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].port, "COM1");
    EXPECT_EQ(records[0].device, fs::canonical(sim->SlavePath()).string());
    EXPECT_EQ(records[0].result, "loaded");
    EXPECT_EQ(records[0].upgradeType, "allcode");
    EXPECT_FALSE(sheet->RecordNote()->isVisible());

    // The records button opens them beside the run, the receiver's row there.
    sheet->RecordsButton()->click();
    auto* window = sheet->findChild<RecordsWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(WaitFor([&] { return window->Model().rowCount() == 1; }));
}

// A records file that is not one is never written: the operator is asked whether to go on
// without records, and No stays on page 1.
TEST_F(WizardTest, ARecordsFileThatIsNotOneIsAskedAbout) {
    const std::string records = DefaultRecordsPath();
    fs::create_directories(fs::path(records).parent_path());
    RefusedFiles()[0].make(records);
    const std::string before = FileText(records);
    std::vector<std::string> questions;
    sheet->askYesNo = [&](const QString& text, const QString&) {
        questions.push_back(text.toStdString());
        return answerYes;
    };
    Receiver();
    OpenImage(files.Write("image.bin", Release(1)));
    ChooseType("allcode");
    Click(ids::kNext);
    EXPECT_EQ(sheet->ActivePage(), 0);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(records), std::string::npos) << questions[0];
    EXPECT_TRUE(HostSentText().empty());

    answerYes = true;
    Click(ids::kNext);
    EXPECT_EQ(sheet->ActivePage(), 1);
    ASSERT_TRUE(WaitFor([&] { return sheet->TallyLine()->text() == "Loaded 1, failed 0"; }, 60s));
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(FileText(records), before) << "the file is never touched";
}

// A record that cannot be written is a note under the page, not a box that stops the cycle.
TEST_F(WizardTest, ARecordThatCannotBeWrittenIsANoteAndTheLoadGoesOn) {
    // The records' folder cannot be made: a file has its name.
    fs::create_directories(files.Path("data"));
    files.Write("data/keyupgrade", std::vector<uint8_t>{1});
    SimOptions options;
    options.freshAfterReboot = true;
    Receiver(options);
    StartDownload();
    EXPECT_TRUE(sheet->RecordNote()->isVisible());
    ASSERT_TRUE(WaitFor([&] { return sim->Comtest().handshakes == 2; }, 60s));
    EXPECT_EQ(sim->Download().burns, 1);
    EXPECT_EQ(sheet->TallyLine()->text(), "Loaded 1, failed 0");
    const std::string note = sheet->RecordNote()->text().toStdString();
    EXPECT_NE(note.find("Receiver 1: The receiver's record could not be written: " +
                        DefaultRecordsPath()),
              std::string::npos)
        << note;
    EXPECT_TRUE(messages.empty());
}

}  // namespace

namespace {

// What the operator plans with: bytes, rate and time left under the bar of page 2 and of page
// 3, the tally on both, and in the pause what to do next instead of the burn's warning.
TEST_F(WizardTest, FiguresToPlanWithAndAPauseThatSaysWhatToDo) {
    sheet = std::make_unique<WizardWindow>(CycleSettings{});
    SetUp();
    std::vector<ImageChunk> older = {Chunk(kBootId, "boot", 500), Chunk(kIdA, "A", 40000)};
    std::vector<ImageChunk> newer = older;
    for (auto& chunk : newer)
        chunk.data = PatternData(chunk.data.size(), chunk.id + 7);
    SimOptions options;
    options.flash = FlashOf(older);
    options.baud = 115200;  // some seconds of data, at the pace of the line
    Receiver(options);
    OpenImage(files.Write("image.bin", newer));
    ChooseType("allcode");
    Click(ids::kNext);
    ASSERT_EQ(sheet->ActivePage(), 1);

    auto text = [&](int id) {
        return static_cast<QLabel*>(sheet->Control(id))->text().toStdString();
    };
    ASSERT_TRUE(
        WaitFor([&] { return text(ids::kTransferDetail).find("left") != std::string::npos; }, 30s));
    EXPECT_TRUE(Shown(ids::kTransferDetail));
    const std::regex figures(R"([\d.]+ (bytes|KiB) of [\d.]+ KiB, [\d.]+ KiB/s, [\dmin ]+ s left)");
    EXPECT_TRUE(std::regex_match(text(ids::kTransferDetail), figures))
        << text(ids::kTransferDetail);

    ASSERT_TRUE(WaitFor([&] { return sheet->ActivePage() == 2; }, 60s));
    EXPECT_TRUE(sheet->TallyLine()->isVisible()) << "on page 3 too";
    ASSERT_TRUE(WaitFor([&] { return Shown(ids::kPauseLine); }, 60s));
    EXPECT_FALSE(Shown(ids::kBurnHeading)) << "the burn has ended: its warning goes";
    EXPECT_TRUE(Shown(ids::kBurnDetail));
    EXPECT_EQ(text(ids::kPauseLine).rfind(texts::kLoadedPause, 0), 0u) << text(ids::kPauseLine);
    EXPECT_NE(text(ids::kPauseLine).find("knocked for in"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return sheet->TallyLine()->text() == "Loaded 1, failed 0"; }));
}

// The port on page 1 is tried at Next: one without a device, or one another program holds, is
// refused there with its reason, and nothing is sent.
TEST_F(WizardTest, PageOneRefusesAPortThatIsMissingOrBusy) {
    Receiver();
    OpenImage(files.Write("image.bin", Release(1)));
    ChooseType("allcode");
    List(ids::kPortList)->setCurrentIndex(4);  // COM5: no device here
    Click(ids::kNext);
    EXPECT_EQ(sheet->ActivePage(), 0);
    ASSERT_EQ(Texts(), std::vector<std::string>{"Can not open serial port!"});
    EXPECT_NE(messages[0].details.find("COM5"), std::string::npos) << messages[0].details;

    messages.clear();
    List(ids::kPortList)->setCurrentIndex(0);
    SerialPort other;
    ASSERT_EQ(other.Open(sim->SlavePath(), 115200), 1);
    Click(ids::kNext);
    EXPECT_EQ(sheet->ActivePage(), 0);
    ASSERT_EQ(Texts(), std::vector<std::string>{"Can not open serial port!"});
    EXPECT_NE(messages[0].details.find("busy"), std::string::npos) << messages[0].details;
    other.Close();
    EXPECT_TRUE(HostSentText().empty()) << "nothing reached the receiver";

    messages.clear();
    Click(ids::kNext);
    EXPECT_EQ(sheet->ActivePage(), 1);
    EXPECT_TRUE(messages.empty());
}

// A pulled cable is named under the failure text, and the page keeps its own words.
TEST_F(WizardTest, TheFailurePageSaysWhy) {
    SimOptions options;
    options.baud = 115200;
    Receiver(options);
    StartDownload();
    ASSERT_TRUE(WaitFor([&] { return sim->Download().framesAccepted >= 1; }, 30s));
    sim->Unplug();
    ASSERT_TRUE(WaitFor([&] { return Shown(ids::kTransferFailed); }, 30s));
    const std::string reason =
        static_cast<QLabel*>(sheet->Control(ids::kTransferReason))->text().toStdString();
    EXPECT_TRUE(Shown(ids::kTransferReason));
    EXPECT_EQ(reason.rfind("The serial port went away: check the cable or adapter", 0), 0u)
        << reason;
}

// The question of differing block lists, answered once with "Apply to every receiver of this
// run", is not asked again for the next receiver of the run.
TEST_F(WizardTest, TheBlockListQuestionIsAnsweredOnceForTheRun) {
    sheet->askYesNo = nullptr;  // the real box
    SimOptions options = ListsDiffer();
    options.freshAfterReboot = true;
    Receiver(options);
    StartDownload("A");
    QMessageBox* question = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        question = sheet->findChild<QMessageBox*>();
        return question != nullptr && question->isVisible();
    }));
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
    ASSERT_NE(question->checkBox(), nullptr);
    EXPECT_EQ(question->checkBox()->text().remove('&'), "Apply to every receiver of this run");
    EXPECT_FALSE(question->checkBox()->isChecked());
    question->checkBox()->setChecked(true);
    question->button(QMessageBox::Yes)->click();

    ASSERT_TRUE(WaitFor([&] { return sim->Download().burns == 2; }, 60s))
        << "the second receiver loaded without a question";
    for (QMessageBox* box : sheet->findChildren<QMessageBox*>())
        EXPECT_FALSE(box->isVisible());
}

// "Verify after the burn" on page 1: each flash is read back between the burn and the reboot,
// and one that differs fails on page 3, named, with the receiver left unrebooted.
TEST_F(WizardTest, VerifyAfterTheBurnReadsTheFlashBack) {
    SimOptions options;
    options.download.flipByteInBlock = kIdA;
    options.freshAfterReboot = true;
    Receiver(options);
    // Ticked before the file is opened, as an operator may.
    sheet->Source().VerifyBox()->setChecked(true);
    OpenImage(files.Write("image.bin", Release(1)));
    ChooseType("allcode");
    Click(ids::kNext);
    ASSERT_EQ(sheet->ActivePage(), 1);
    ASSERT_TRUE(WaitFor([&] { return Shown(ids::kBurnReason); }, 60s));
    const std::string reason =
        static_cast<QLabel*>(sheet->Control(ids::kBurnReason))->text().toStdString();
    EXPECT_NE(reason.find("block A"), std::string::npos) << reason;
    EXPECT_TRUE(Enabled(ids::kBack));
    EXPECT_FALSE(Enabled(ids::kFinish));
    const std::string host = HostSentText();
    EXPECT_LT(host.find("burn"), host.find("dump\r")) << "read back after the burn";
    EXPECT_EQ(host.find("reboot"), std::string::npos) << "left at its console";
    EXPECT_TRUE(WaitFor([&] { return sheet->TallyLine()->text() == "Loaded 0, failed 1"; }));
}

// The operator's No to the differing block lists ends the run, and the page says it was theirs.
TEST_F(WizardTest, ANoToTheQuestionIsNamedOnTheFailurePage) {
    SimOptions options = ListsDiffer();
    Receiver(options);
    answerYes = false;
    StartDownload("A");
    ASSERT_TRUE(WaitFor([&] { return Shown(ids::kTransferFailed); }, 30s));
    EXPECT_EQ(static_cast<QLabel*>(sheet->Control(ids::kTransferReason))->text().toStdString(),
              "Block list not match: the operator declined.");
    EXPECT_EQ(sim->Download().burns, 0);
}

// Port, mode, file and type come back at the next start; the type only while the file is the
// one it was chosen for.
TEST_F(WizardTest, TheWizardStartedAgainShowsTheLastChoice) {
    const QString memory = QString::fromStdString(files.Path("wizard.ini"));
    sheet->RememberChoicesIn(memory);
    Receiver();
    ASSERT_TRUE(sim->MakeLink((PortDir() / "COM3").string()));
    const std::string image = files.Write("image.bin", Release(1));
    OpenImage(image);
    List(ids::kPortList)->setCurrentIndex(2);
    ChooseType("A");
    Click(ids::kNext);
    ASSERT_EQ(sheet->ActivePage(), 1);
    sheet.reset();

    auto again = [&] {
        auto window = std::make_unique<WizardWindow>(kShortPauses);
        window->RememberChoicesIn(memory);
        return window;
    };
    {
        auto next = again();
        EXPECT_EQ(static_cast<QLineEdit*>(next->Control(ids::kFilePath))->text().toStdString(),
                  image);
        EXPECT_EQ(static_cast<QComboBox*>(next->Control(ids::kPortList))->currentText(), "COM3");
        EXPECT_EQ(static_cast<QComboBox*>(next->Control(ids::kUpgradeTypeList))->currentText(),
                  "A");
        EXPECT_TRUE(static_cast<QRadioButton*>(next->Control(ids::kDownloadRadio))->isChecked());
    }
    // Rebuilt since: the same path, and the type an Open of it gives, not the one kept.
    WriteFileBytes(image, BuildImage(Release(2)));
    {
        auto next = again();
        EXPECT_EQ(static_cast<QLineEdit*>(next->Control(ids::kFilePath))->text().toStdString(),
                  image);
        EXPECT_NE(static_cast<QComboBox*>(next->Control(ids::kUpgradeTypeList))->currentText(),
                  "A");
    }
    fs::remove(PortDir() / "COM3");
}

}  // namespace
