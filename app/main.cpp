// keyupgrade: the wizard an operator loads receivers with.
#include <QApplication>
#include <QSessionManager>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "app/CMyPropertySheet.h"
#include "core/platform/Interrupts.h"

namespace {

// A termination (the system shutting down, a log-out, kill, Ctrl-C) ends the session cleanly
// through the event loop; one that comes before the sheet exists ends it as soon as it does.
std::mutex sheetMutex;
CMyPropertySheet* liveSheet = nullptr;
bool endRequested = false;

void EndSessionSoon() {
    std::lock_guard lock(sheetMutex);
    endRequested = true;
    if (CMyPropertySheet* sheet = liveSheet) {
        QMetaObject::invokeMethod(
            sheet, [sheet] { sheet->EndSession(); }, Qt::QueuedConnection);
    }
}

void SetLiveSheet(CMyPropertySheet* sheet) {
    std::lock_guard lock(sheetMutex);
    liveSheet = sheet;
    if (sheet != nullptr && endRequested) {
        QMetaObject::invokeMethod(
            sheet, [sheet] { sheet->EndSession(); }, Qt::QueuedConnection);
    }
}

}  // namespace

// The application: the wizard, run modally; the process ends when it closes.
class CWizardApp {
  public:
    int InitInstance(int argc, char** argv) {
        // Watched before any thread starts, so that no other thread takes the signals.
        InterruptWatcher watcher(EndSessionSoon);
        QApplication application(argc, argv);
        QApplication::setApplicationName("keyupgrade");
        QApplication::setWindowIcon(QIcon(":/keyupgrade.svg"));
        CMyPropertySheet sheet;

        // A log-out or shutdown closes the wizard even while Cancel is off: the cycle is
        // stopped and joined, and a burn in progress is left to the receiver.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &sheet,
                         [&sheet](QSessionManager&) { sheet.EndSession(); });
        SetLiveSheet(&sheet);
        sheet.exec();
        SetLiveSheet(nullptr);
        return 0;
    }
};

// Answered before QApplication, which wants a display: the manual page is made from these.
bool PrintHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("keyupgrade %s\n", KEYUPGRADE_VERSION);
            return true;
        }
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: keyupgrade [OPTION]...\n"
                "Load flash images into satellite receivers over a serial cable, or read a "
                "receiver's\nflash back into a file.\n\n"
                "Options:\n"
                "  -h, --help     Print this help and exit\n"
                "  --version      Print the version and exit\n\n"
                "Qt's own options (-platform, -style, ...) are accepted as well.\n");
            return true;
        }
    }
    return false;
}

int main(int argc, char** argv) {
    if (PrintHelpOrVersion(argc, argv)) return 0;
    CWizardApp app;
    return app.InitInstance(argc, argv);
}
