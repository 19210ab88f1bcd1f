// Renders the wizard's pages to PNG files, at rest and in the middle of a run against the
// simulated receiver, for the README. Run it under a display server (scripts/screenshots.sh).
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/RecordsModel.h"
#include "app/RecordsWindow.h"
#include "app/WizardIds.h"
#include "app/WizardWindow.h"
#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"
#include "tests/gui/ScreenshotSupport.h"

namespace fs = std::filesystem;

namespace {

void Save(WizardWindow& sheet, const fs::path& file) {
    QCoreApplication::processEvents();
    sheet.grab().save(QString::fromStdString(file.string()));
    std::printf("%s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wizard_screenshots OUTPUT-DIR\n");
        return 2;
    }
    fs::path out = argv[1];
    fs::create_directories(out);
    fs::path work = fs::temp_directory_path() / ("keyupgrade-shots-" + std::to_string(getpid()));
    fs::create_directories(work / "keyupgrade" / "ports");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(work.string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((work / "data").string()));
    QApplication application(argc, argv);
    QApplication::setApplicationName("keyupgrade");

    std::vector<uint8_t> image = BuildImage(Release(1, 60000));
    WriteFileBytes((work / "image.bin").string(), image);
    SimOptions options;
    options.baud = 115200;
    options.flash = BuildImage(Release(0, 60000));
    options.flash.resize(0x200000, 0xFF);
    // A burn that reports slowly up to 40% leaves page 3 in the middle of its work for a while,
    // then ends well: the pause after it follows.
    options.download.burnScript.assign(300, "B0024\r\n");
    options.download.burnScript.push_back("F");
    ReceiverSim sim(options);
    const fs::path com1 = work / "keyupgrade" / "ports" / "COM1";
    if (!sim.Start() || !sim.MakeLink(com1.string())) return 1;

    auto label = [](WizardWindow& sheet, int id) {
        return static_cast<QLabel*>(sheet.Control(id))->text();
    };
    {
        // The bench's pause made long enough to be seen.
        WizardWindow sheet(CycleSettings{std::chrono::seconds(30)});
        sheet.chooseFile = [&](bool) {
            return QString::fromStdString((work / "image.bin").string());
        };
        sheet.show();
        Save(sheet, out / "page1-start.png");
        static_cast<QPushButton*>(sheet.Control(ids::kOpenButton))->click();
        auto* types = static_cast<QComboBox*>(sheet.Control(ids::kUpgradeTypeList));
        types->setCurrentIndex(types->findText("allcode"));
        Save(sheet, out / "page1-image.png");
        sheet.Button(ids::kNext)->click();
        WaitFor([&] {
            return sim.Download().framesAccepted >= 20 &&
                   label(sheet, ids::kTransferDetail).contains("left");
        });
        Save(sheet, out / "page2-transfer.png");
        WaitFor([&] { return sheet.ActivePage() == 2; });
        auto* burnBar = static_cast<QProgressBar*>(sheet.Control(ids::kBurnBar));
        WaitFor([&] { return burnBar->value() > 0; }, 10);
        Save(sheet, out / "page3-burn.png");
        WaitFor([&] { return !sheet.Control(ids::kPauseLine)->isHidden(); }, 120);
        WaitFor([] { return false; }, 2);  // a second or two of the countdown
        Save(sheet, out / "page3-pause.png");
        sheet.reject();
    }
    {
        // The cable pulled in the middle of the data: the failure page says so.
        ReceiverSim pulled(options);
        fs::remove(com1);
        if (!pulled.Start() || !pulled.MakeLink(com1.string())) return 1;
        WizardWindow sheet;
        sheet.showMessage = [](const Notice&) {};
        sheet.chooseFile = [&](bool) {
            return QString::fromStdString((work / "image.bin").string());
        };
        sheet.show();
        static_cast<QPushButton*>(sheet.Control(ids::kOpenButton))->click();
        auto* types = static_cast<QComboBox*>(sheet.Control(ids::kUpgradeTypeList));
        types->setCurrentIndex(types->findText("allcode"));
        sheet.Button(ids::kNext)->click();
        WaitFor([&] { return pulled.Download().framesAccepted >= 10; });
        pulled.Unplug();
        WaitFor([&] { return !sheet.Control(ids::kTransferReason)->isHidden(); });
        Save(sheet, out / "page2-failed.png");
        sheet.reject();
    }
    {
        // The records of the two receivers above, newest first.
        RecordsWindow records;
        records.resize(1000, 260);
        records.show();
        WaitFor([&] { return records.Model().rowCount() >= 2; }, 10);
        QCoreApplication::processEvents();
        records.grab().save(QString::fromStdString((out / "records.png").string()));
        std::printf("%s\n", (out / "records.png").c_str());
    }
    fs::remove_all(work);
    return 0;
}
