#include "app/BurnPage.h"

#include "app/WizardWindow.h"

BurnPage::BurnPage(WizardWindow& wizard) : WizardPage(wizard, layouts::kBurnPage) {}

int BurnPage::OnWizardBack() {
    // The cycle reboots the receiver and brings page 1 up after its pause.
    wizard_.Cycle().BackFromBurnPage();
    return -1;
}

int BurnPage::OnWizardFinish() {
    wizard_.Cycle().FinishFromBurnPage();
    return 0;
}
