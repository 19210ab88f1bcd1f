#pragma once

#include <string>

#include "app/RememberedChoice.h"
#include "app/WizardPage.h"
#include "core/DumpFile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The source page: the COM port, the mode, the file and, for a download, the upgrade type.
class SourcePage : public WizardPage {
    Q_OBJECT

  public:
    explicit SourcePage(WizardWindow& wizard);

    void OnSetActive() override;
    int OnWizardNext() override;

    void OnOpenFile();
    void OnDownloadMode();
    void OnUploadMode();
    // The dump file Next made in Upload mode, for the cycle to take.
    DumpFile& DumpTarget() { return dumpTarget_; }

    // The binding of the page's fields and its controls, either way.
    void ToControls();
    void FromControls();

    // The choice of the last run, given back at the start: the image is taken again if it is
    // still there, and its upgrade type chosen again only if the file is unchanged.
    void Restore(const RememberedChoice& choice);
    // The choice as Next took it, to be remembered.
    RememberedChoice Chosen() const;
    QCheckBox* SoundBox() const { return sound_; }
    QCheckBox* VerifyBox() const { return verify_; }

    // Upload's refusal to write the dump over the image last taken for a download.
    static constexpr const char* kDumpOverImage =
        "This file is the image to be loaded, please choose another file for the flash dump!";

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowPortDevice();
    // Whether the chosen port can be opened now: one that does not exist or that another
    // program holds is refused here, with its reason, rather than after the knocking began.
    bool PortUsable();
    // Remembers the image that the download would load, for Upload to keep its hands off.
    void NoteAcceptedImage();
    // Whether the existing file `path` may be emptied for the dump: never the image last
    // accepted; otherwise once the operator has said so, in the save dialog or at Next.
    bool MayReplaceWithDump(const std::string& path);

    QLineEdit* path_;
    QComboBox* types_;
    QComboBox* ports_;
    QRadioButton* download_;
    QRadioButton* upload_;
    QLabel* device_;
    QCheckBox* sound_;
    QCheckBox* verify_;  // read each receiver's flash back after its burn (a download's)
    QSize laidOut_;      // the size the controls were placed for
    std::string lastImage_;
    std::string dumpConfirmed_;
    DumpFile dumpTarget_;
};
