#pragma once

#include "app/WizardPage.h"

// The transfer page: the receiver cycle brings it up for each receiver and shows the stages,
// the transfer's progress and the failure text on it.
class CMyPropertyPage2 : public CWizardPage {
    Q_OBJECT

  public:
    explicit CMyPropertyPage2(CMyPropertySheet& sheet);
};
