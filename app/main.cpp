// keyupgrade: the wizard an operator loads receivers with.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "app/CMyPropertySheet.h"
#include "app/StationWindow.h"

namespace {

// A termination signal (the system shutting down, a log-out, kill) is written here by the
// handler and read by the event loop, which ends the session cleanly.
int signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

}  // namespace

// The application: the wizard, run modally, or the station window; the process ends when it
// closes.
class CWizardApp {
  public:
    int InitInstance(int argc, char** argv, bool station) {
        QApplication application(argc, argv);
        QApplication::setApplicationName("keyupgrade");
        QApplication::setWindowIcon(QIcon(":/keyupgrade.svg"));
        if (station) {
            StationWindow window;
            auto notifier = WatchSession(application, window, [&window] { window.EndSession(); });
            window.show();
            return application.exec();
        }
        CMyPropertySheet sheet;
        auto notifier = WatchSession(application, sheet, [&sheet] { sheet.EndSession(); });
        sheet.exec();
        return 0;
    }

  private:
    // A log-out or shutdown closes the window even while a receiver burns: every cycle is
    // stopped and joined, and a burn in progress is left to the receiver.
    static std::unique_ptr<QSocketNotifier> WatchSession(QApplication& application, QObject& window,
                                                         const std::function<void()>& end) {
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                         [end](QSessionManager&) { end(); });
        std::unique_ptr<QSocketNotifier> notifier;
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
            notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, end);
            struct sigaction action {};
            action.sa_handler = OnTerminate;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(SIGTERM, &action, nullptr);
            sigaction(SIGHUP, &action, nullptr);
            sigaction(SIGINT, &action, nullptr);
        }
        return notifier;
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
                "  --station      Open the station: up to eight ports (COM1 to COM8) loading\n"
                "                 receivers at once, the image chosen once\n"
                "  -h, --help     Print this help and exit\n"
                "  --version      Print the version and exit\n\n"
                "Qt's own options (-platform, -style, ...) are accepted as well.\n");
            return true;
        }
    }
    return false;
}

bool StationAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--station") return true;
    }
    return false;
}

int main(int argc, char** argv) {
    if (PrintHelpOrVersion(argc, argv)) return 0;
    CWizardApp app;
    return app.InitInstance(argc, argv, StationAsked(argc, argv));
}
