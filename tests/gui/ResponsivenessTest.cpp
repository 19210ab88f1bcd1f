// Every button and every way out of the wizard at every phase of a receiver's run: the window's
// thread answers within 100 ms throughout, and the run ends (or goes on) as it should.
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "app/WizardIds.h"
#include "app/WizardWindow.h"
#include "tests/ReceiverSupport.h"
#include "tests/gui/GuiSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

enum class Phase { Waiting, Information, Transfer, Burn, Pause };
enum class Press { Next, Back, Finished, Cancel, Escape, Close };

// What a press leads to: nothing (the run goes on), the wizard closing with the run stopped,
// or the wizard closing after a good load (Finished in the pause).
enum class Outcome {
    GoesOn,        // nothing changes: the window stays, the cycle goes on
    Stops,         // the run is stopped and the window closes at once
    Closes,        // the run ends at once, the receiver rebooted already
    WaitsToClose,  // the page says why, and the window closes once the receiver is rebooted
    KnocksNow,     // the next receiver is knocked for at once
};

struct Case {
    Phase phase;
    Press press;
    Outcome outcome;
};

const char* Name(Phase phase) {
    switch (phase) {
        case Phase::Waiting: return "Waiting";
        case Phase::Information: return "Information";
        case Phase::Transfer: return "Transfer";
        case Phase::Burn: return "Burn";
        case Phase::Pause: return "Pause";
    }
    return "";
}

const char* Name(Press press) {
    switch (press) {
        case Press::Next: return "Next";
        case Press::Back: return "Back";
        case Press::Finished: return "Finished";
        case Press::Cancel: return "Cancel";
        case Press::Escape: return "Escape";
        case Press::Close: return "Close";
    }
    return "";
}

// The longest time the window's thread went without serving its events, measured by a timer
// that wants to run every 5 ms.
class Heartbeat {
  public:
    Heartbeat() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = SteadyClock::now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        last_ = SteadyClock::now();
        longest_ = {};
        timer_.start();
    }
    SteadyClock::duration Longest() {
        longest_ = std::max(longest_, SteadyClock::now() - last_);
        return longest_;
    }

  private:
    QTimer timer_;
    SteadyClock::time_point last_ = SteadyClock::now();
    SteadyClock::duration longest_{};
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << Name(c.press) << " during " << Name(c.phase);
}

class ResponsivenessTest : public ::testing::TestWithParam<Case> {
  protected:
    std::unique_ptr<WizardWindow> sheet;
    std::unique_ptr<ReceiverSim> sim;
    ImageDir files;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(files.Path("data")));
        // The bench's own pauses: the one after a good load is where Finished is pressed.
        sheet = std::make_unique<WizardWindow>(CycleSettings{});
        sheet->showMessage = [](const Notice&) {};
        sheet->askYesNo = [](const QString&, const QString&) { return false; };
        sheet->show();
    }
    void TearDown() override {
        sheet.reset();
        fs::remove(PortDir() / "COM1");
    }

    // A receiver on COM1 that keeps each phase long enough to press a button in it: frames at
    // line speed, a burn of some seconds.
    void StartRun(Phase phase) {
        std::vector<ImageChunk> older = {Chunk(kBootId, "boot", 500), Chunk(kIdA, "A", 40000)};
        std::vector<ImageChunk> newer = older;
        for (auto& chunk : newer)
            chunk.data = PatternData(chunk.data.size(), chunk.id + 7);
        SimOptions options = LongBurn();
        options.flash = FlashOf(older);
        options.startOff = phase == Phase::Waiting;
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
        fs::remove(PortDir() / "COM1");
        ASSERT_TRUE(sim->MakeLink((PortDir() / "COM1").string()));
        sheet->chooseFile = [path = QString::fromStdString(files.Write("image.bin", newer))](bool) {
            return path;
        };
        static_cast<QPushButton*>(sheet->Control(ids::kOpenButton))->click();
        sheet->Button(ids::kNext)->click();
        ASSERT_EQ(sheet->ActivePage(), 1);
    }

    bool Shown(int id) { return !sheet->Control(id)->isHidden(); }

    bool Reach(Phase phase) {
        switch (phase) {
            case Phase::Waiting:
                return WaitFor([&] { return Shown(ids::kPortTestLine); }) &&
                       WaitFor([&] { return !sim->LineTranscript().Entries().empty(); });
            case Phase::Information:
                return WaitFor([&] { return Shown(ids::kInfoLine) && !Shown(ids::kInfoDone); });
            case Phase::Transfer:
                return WaitFor([&] { return sim->Download().framesAccepted >= 2; });
            case Phase::Burn:
                return WaitFor([&] {
                    return sheet->ActivePage() == 2 &&
                           sheet->Cycle().Phase() == CyclePhase::Burning;
                });
            case Phase::Pause:
                return WaitFor([&] {
                    return sim->Download().reboots == 1 &&
                           sheet->Cycle().Phase() == CyclePhase::Pausing &&
                           sheet->Button(ids::kFinish)->isEnabled();
                });
        }
        return false;
    }

    void Do(Press press) {
        switch (press) {
            case Press::Next: sheet->Button(ids::kNext)->click(); break;
            case Press::Back: sheet->Button(ids::kBack)->click(); break;
            case Press::Finished: sheet->Button(ids::kFinish)->click(); break;
            case Press::Cancel: sheet->Button(ids::kCancel)->click(); break;
            case Press::Escape: {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(sheet.get(), &escape);
                break;
            }
            case Press::Close: sheet->close(); break;
        }
    }
};

TEST_P(ResponsivenessTest, TheWindowAnswersAndTheRunEndsAsItShould) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartRun(c.phase));
    ASSERT_TRUE(Reach(c.phase)) << "the run never reached the phase";
    const int pageBefore = sheet->ActivePage();
    Heartbeat heartbeat;
    heartbeat.Start();
    const auto pressed = SteadyClock::now();
    Do(c.press);
    // A press that closes the window serves the window's events while the cycle ends behind
    // it (the heartbeat below); none takes long.
    EXPECT_LT(SteadyClock::now() - pressed, 1s) << "the press itself";
    if (c.outcome == Outcome::Stops || c.outcome == Outcome::Closes) {
        EXPECT_FALSE(sheet->isVisible()) << "the window went";
    }

    switch (c.outcome) {
        case Outcome::GoesOn:
            // Served a while, then still there, on the same page, the cycle going on.
            WaitFor([] { return false; }, 300ms);
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_TRUE(sheet->Cycle().Running());
            if (c.phase != Phase::Pause) {
                EXPECT_EQ(sheet->ActivePage(), pageBefore);
            }
            if (c.phase == Phase::Burn) {
                EXPECT_TRUE(WaitFor([&] { return sim->Download().reboots == 1; }, 60s))
                    << "the burn completes and the receiver is rebooted";
            }
            break;
        case Outcome::WaitsToClose:
            EXPECT_TRUE(sheet->isVisible()) << "the window stays while the receiver burns";
            // Shown once the window's thread has served what the cycle had queued before.
            EXPECT_TRUE(WaitFor([&] { return Shown(ids::kBurnNote); }));
            EXPECT_EQ(static_cast<QLabel*>(sheet->Control(ids::kBurnNote))->text().toStdString(),
                      texts::kBurnWait);
            EXPECT_TRUE(WaitFor([&] { return !sheet->isVisible(); }, 60s))
                << "closed once the receiver was rebooted";
            EXPECT_EQ(sim->Download().burns, 1);
            EXPECT_EQ(sim->Download().reboots, 1);
            EXPECT_EQ(sim->Comtest().handshakes, 1) << "no knock for another receiver";
            EXPECT_FALSE(sheet->Cycle().Running());
            break;
        case Outcome::KnocksNow: {
            ASSERT_TRUE(WaitFor([&] { return KnockAfterReboot(*sim).has_value(); }, 5s))
                << "no knock for the next receiver";
            // Sooner than the pause after the reboot would have allowed.
            EXPECT_LT(*KnockAfterReboot(*sim), CycleSettings{}.nextReceiverPause);
            EXPECT_EQ(sheet->ActivePage(), 1);
            EXPECT_TRUE(sheet->Cycle().Running());
            break;
        }
        case Outcome::Stops:
        case Outcome::Closes:
            EXPECT_TRUE(WaitFor([&] { return !sheet->isVisible(); }, 1s)) << "closed at once";
            EXPECT_FALSE(sheet->Cycle().Running());
            EXPECT_FALSE(sheet->Run().port.IsOpen());
            if (c.outcome == Outcome::Closes) {
                EXPECT_EQ(sim->Download().reboots, 1) << "the receiver was rebooted already";
                EXPECT_EQ(sim->Comtest().handshakes, 1) << "no knock for another receiver";
            } else {
                EXPECT_EQ(sim->Download().burns, 0) << "nothing burned after a stop";
            }
            if (c.phase == Phase::Transfer && c.outcome == Outcome::Stops) {
                EXPECT_TRUE(WaitFor([&] { return sim->Download().abandoned == 1; }, 5s))
                    << "the receiver was told to leave the transfer";
            }
            break;
    }
    const auto longest = heartbeat.Longest();
    RecordProperty(
        "longest_gap_us",
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    EXPECT_LT(longest, 100ms) << "the window's thread was held up";
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (Phase phase : {Phase::Waiting, Phase::Information, Phase::Transfer}) {
        for (Press press : {Press::Next, Press::Back, Press::Finished})
            cases.push_back({phase, press, Outcome::GoesOn});
        for (Press press : {Press::Cancel, Press::Escape, Press::Close})
            cases.push_back({phase, press, Outcome::Stops});
    }
    // While the receiver burns nothing may interrupt it; Escape and close say why they wait,
    // and the window goes once the receiver has been rebooted.
    for (Press press : {Press::Next, Press::Back, Press::Finished, Press::Cancel})
        cases.push_back({Phase::Burn, press, Outcome::GoesOn});
    for (Press press : {Press::Escape, Press::Close})
        cases.push_back({Phase::Burn, press, Outcome::WaitsToClose});
    // In the pause after a good load the receiver is rebooted already: Finished, Escape and
    // close end the cycle at once, and Next knocks for the next receiver at once.
    for (Press press : {Press::Back, Press::Cancel})
        cases.push_back({Phase::Pause, press, Outcome::GoesOn});
    for (Press press : {Press::Finished, Press::Escape, Press::Close})
        cases.push_back({Phase::Pause, press, Outcome::Closes});
    cases.push_back({Phase::Pause, Press::Next, Outcome::KnocksNow});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, ResponsivenessTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(Name(param.param.phase)) + "_" +
                                    Name(param.param.press);
                         });

}  // namespace
