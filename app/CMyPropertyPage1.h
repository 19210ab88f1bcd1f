#pragma once

#include "app/WizardPage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The source page: the COM port, the mode, the file and, for a download, the upgrade type.
class CMyPropertyPage1 : public CWizardPage {
    Q_OBJECT

  public:
    explicit CMyPropertyPage1(CMyPropertySheet& sheet);

    void OnSetActive() override;
    int OnWizardNext() override;

    void OnOpenFile();
    void OnDownloadMode();
    void OnUploadMode();

    // The binding of the page's fields and its controls, either way.
    void ToControls();
    void FromControls();

  private:
    void ShowPortDevice();

    QLineEdit* path_;
    QComboBox* types_;
    QComboBox* ports_;
    QRadioButton* download_;
    QRadioButton* upload_;
    QLabel* device_;
};
