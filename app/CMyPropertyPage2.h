#pragma once

#include "app/WizardPage.h"

// The transfer page: every activation starts a job; its cancel stops the job and closes the port.
class CMyPropertyPage2 : public CWizardPage {
    Q_OBJECT

  public:
    explicit CMyPropertyPage2(CMyPropertySheet& sheet);

    void OnSetActive() override;
    void OnCancel() override;
    void OnShowBurnPage();
};
