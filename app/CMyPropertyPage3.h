#pragma once

#include "app/WizardPage.h"

// The burn page: the receiver cycle brings it up for the burn. Back after a failed burn and
// Finish go to the cycle, which reboots the receiver.
class CMyPropertyPage3 : public CWizardPage {
    Q_OBJECT

  public:
    explicit CMyPropertyPage3(CMyPropertySheet& sheet);
    int OnWizardBack() override;
    int OnWizardFinish() override;
};
