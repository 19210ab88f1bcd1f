#pragma once

#include "app/WizardPage.h"

// The burn page: its activation lets the job burn; after a good burn it reboots the receiver
// and goes back to the transfer page for the next one.
class CMyPropertyPage3 : public CWizardPage {
    Q_OBJECT

  public:
    explicit CMyPropertyPage3(CMyPropertySheet& sheet);

    void OnSetActive() override;
    int OnWizardBack() override;
    int OnWizardFinish() override;
    void OnBurnDone();
};
