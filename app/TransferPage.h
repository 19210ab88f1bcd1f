#pragma once

#include "app/WizardPage.h"

// The transfer page: the receiver cycle brings it up for each receiver and shows the stages,
// the transfer's progress and the failure text on it.
class TransferPage : public WizardPage {
    Q_OBJECT

  public:
    explicit TransferPage(WizardWindow& wizard);
};
