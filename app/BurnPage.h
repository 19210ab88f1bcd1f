#pragma once

#include "app/WizardPage.h"

// The burn page: the receiver cycle brings it up for the burn. Back after a failed burn and
// Finish go to the cycle, which reboots the receiver.
class BurnPage : public WizardPage {
    Q_OBJECT

  public:
    explicit BurnPage(WizardWindow& wizard);
    int OnWizardBack() override;
    int OnWizardFinish() override;
};
