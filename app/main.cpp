// keyupgrade: the wizard an operator loads receivers with.
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "app/CMyPropertySheet.h"

// The application: the wizard, run modally; the process ends when it closes.
class CWizardApp {
  public:
    int InitInstance(int argc, char** argv) {
        QApplication application(argc, argv);
        QApplication::setApplicationName("keyupgrade");
        QApplication::setWindowIcon(QIcon(":/keyupgrade.svg"));
        CMyPropertySheet sheet;
        sheet.exec();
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
