// keyupgrade: the wizard an operator loads receivers with.
#include <QApplication>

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

int main(int argc, char** argv) {
    CWizardApp app;
    return app.InitInstance(argc, argv);
}
