// Renders the station window in the middle of a sixteen-port run against simulated receivers,
// for the README: ports downloading, one burning, one waiting for its next receiver after
// loading one, one failed, and a few waiting for their receivers to be switched on. Run it
// under a display server (scripts/screenshots.sh).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "app/StationPortRow.h"
#include "app/StationWindow.h"
#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"
#include "tests/gui/ScreenshotSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: station_screenshot OUTPUT-DIR\n");
        return 2;
    }
    fs::path out = argv[1];
    fs::create_directories(out);
    fs::path work = fs::temp_directory_path() / ("keyupgrade-station-" + std::to_string(getpid()));
    fs::path ports = work / "keyupgrade" / "ports";
    fs::create_directories(ports);
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(work.string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((work / "data").string()));
    QApplication application(argc, argv);
    QApplication::setApplicationName("keyupgrade");

    WriteFileBytes((work / "release-2.bin").string(), BuildImage(Release(1, 120000)));
    std::vector<uint8_t> flash = BuildImage(Release(0, 120000));
    flash.resize(0x200000, 0xFF);
    std::map<int, SimOptions> options;
    options[1].baud = 115200;  // downloading at the line's speed
    options[2].baud = 115200;  // the same, its receiver switched on a little later
    options[2].powerOnDelay = 2500ms;
    options[3].download.burnScript = {"B0024\r\n"};                // a burn that stays at 40 %
    options[4].freshAfterReboot = true;                            // loaded one, waits for the next
    options[5].download.burnScript = {"B0001\r\n", "E:0A1B2C\r"};  // failed, can restart
    for (int port = 6; port <= 16; ++port) {
        options[port].baud = 115200;
        if (port >= 14) {
            options[port].startOff = true;  // not switched on yet
        } else {
            options[port].powerOnDelay = std::chrono::milliseconds(400 * (port - 6));
        }
    }
    std::map<int, std::unique_ptr<ReceiverSim>> sims;
    for (auto& [port, option] : options) {
        option.flash = flash;
        sims[port] = std::make_unique<ReceiverSim>(option);
        std::string link = (ports / ("COM" + std::to_string(port))).string();
        if (!sims[port]->Start() || !sims[port]->MakeLink(link)) return 1;
    }

    StationWindow window(CycleSettings{1000ms, 8000ms, 0});
    window.chooseFile = [&] { return QString::fromStdString((work / "release-2.bin").string()); };
    window.resize(1000, 760);
    window.show();
    window.OpenButton()->click();
    window.TypeList()->setCurrentIndex(window.TypeList()->findText("allcode"));
    for (int i = 0; i < 16; ++i)
        window.Row(i).Choice()->setChecked(true);
    window.StartButton()->click();

    bool ready = WaitFor([&] { return sims[4]->Download().reboots == 1; });
    sims[4]->PowerOff();
    using State = StationPortRow::State;
    ready = ready && WaitFor([&] {
                return window.Row(0).Bar()->value() >= 40 && window.Row(1).Bar()->value() >= 15 &&
                       window.Row(2).CurrentState() == State::Burning &&
                       window.Row(2).Bar()->value() > 0 &&
                       window.Row(3).CurrentState() == State::Waiting &&
                       window.Row(4).CurrentState() == State::Failed;
            });
    if (!ready) std::fprintf(stderr, "the run did not reach the wanted moment\n");
    QCoreApplication::processEvents();
    fs::path file = out / "station.png";
    window.grab().save(QString::fromStdString(file.string()));
    std::printf("%s\n", file.c_str());
    window.EndSession();
    fs::remove_all(work);
    return ready ? 0 : 1;
}
