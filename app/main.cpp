// keyupgrade: the wizard an operator loads receivers with.
#include <QApplication>
#include <QSessionManager>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>

#include "app/RecordsWindow.h"
#include "app/RememberedChoice.h"
#include "app/StationWindow.h"
#include "app/WizardWindow.h"
#include "core/platform/Interrupts.h"
#include "core/platform/Terminal.h"

namespace {

// A termination (the system shutting down, a log-out, kill, Ctrl-C) ends the session cleanly
// through the event loop; one that comes before the window exists ends it as soon as it does.
// Every cycle is then stopped and joined, and a burn in progress is left to the receiver.
std::mutex windowMutex;
std::function<void()> endLiveSession;  // empty while no window is up
bool endRequested = false;

// Called on the watcher's thread.
void EndSessionSoon() {
    std::lock_guard lock(windowMutex);
    endRequested = true;
    if (endLiveSession) endLiveSession();
}

// The window the session runs in, from its showing until it has closed.
class LiveWindow {
  public:
    template <typename Window>
    LiveWindow(QApplication& application, Window& window) {
        // A log-out or shutdown closes the window even while a receiver burns.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager&) { window.EndSession(); });
        std::lock_guard lock(windowMutex);
        endLiveSession = [&window] { window.EndSessionSoon(); };
        if (endRequested) endLiveSession();
    }
    ~LiveWindow() {
        std::lock_guard lock(windowMutex);
        endLiveSession = nullptr;
    }
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;
};

}  // namespace

enum class Window { Wizard, Station, History };

// The application: the wizard, run modally, the station window or the records window; the
// process ends when it closes.
int RunApplication(int argc, char** argv, Window which) {
    // Watched before any thread starts, so that no other thread takes the signals.
    InterruptWatcher watcher(EndSessionSoon);
    QApplication application(argc, argv);
    QApplication::setApplicationName("keyupgrade");
    QApplication::setWindowIcon(QIcon(":/keyupgrade.svg"));
    if (which == Window::Station) {
        StationWindow window;
        LiveWindow live(application, window);
        window.show();
        return application.exec();
    }
    if (which == Window::History) {
        RecordsWindow window;
        LiveWindow live(application, window);
        window.show();
        return application.exec();
    }
    WizardWindow wizard;
    wizard.RememberChoicesIn(DefaultChoicePath());
    LiveWindow live(application, wizard);
    wizard.exec();
    return 0;
}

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
                "  --station      Open the station: every serial port of the bench loading\n"
                "                 receivers at once, the image chosen once\n"
                "  --history      Open the records of the receivers served, newest first:\n"
                "                 sorted, filtered, searched and exported as CSV\n"
                "  -h, --help     Print this help and exit\n"
                "  --version      Print the version and exit\n\n"
                "Qt's own options (-platform, -style, ...) are accepted as well.\n");
            return true;
        }
    }
    return false;
}

Window WindowAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--station") return Window::Station;
        if (std::string_view(argv[i]) == "--history") return Window::History;
    }
    return Window::Wizard;
}

int main(int argc, char** argv) {
    // Started from a terminal whose reader goes away, the window must not die with it.
    SurviveClosedOutput();
    if (PrintHelpOrVersion(argc, argv)) return 0;
    return RunApplication(argc, argv, WindowAsked(argc, argv));
}
