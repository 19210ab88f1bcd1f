/*
 * The source page binds the operator's port, mode, file and upgrade type to the run's page-1 state
 * in both directions: ToControls copies the state into the widgets and FromControls reads it back,
 * and the constructor hands the run a callback that does either on request. Next either applies
 * the chosen upgrade type for a download or creates the dump file for an upload. Before replacing
 * an existing file it asks the operator. lastImage_ holds the last image accepted for download and
 * dumpConfirmed_ the last path the operator agreed to replace, so a dump never lands on that image
 * and the question is not asked twice.
 */
#include "app/CMyPropertyPage1.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "app/CMyPropertySheet.h"
#include "app/FileFilter.h"
#include "core/Ids.h"
#include "core/PortNames.h"
#include "image/UpgradeType.h"

namespace {

// A warning box owned by the sheet; non-empty details show as the box's informative text.
void Warn(CMyPropertySheet& sheet, const char* text, std::string details = {}) {
    sheet.ShowMessage(MessageBoxRequest{text, "Warning", MessageIcon::Exclamation,
                                        MessageOwner::Sheet, std::move(details)});
}

}  // namespace

CMyPropertyPage1::CMyPropertyPage1(CMyPropertySheet& sheet)
    : CWizardPage(sheet, layouts::kSourcePage),
      path_(static_cast<QLineEdit*>(Control(ids::kFilePath))),
      types_(static_cast<QComboBox*>(Control(ids::kUpgradeTypeList))),
      ports_(static_cast<QComboBox*>(Control(ids::kPortList))),
      download_(static_cast<QRadioButton*>(Control(ids::kDownloadRadio))),
      upload_(static_cast<QRadioButton*>(Control(ids::kUploadRadio))) {
    // The list is filled once; an entry's index plus one is the port number ShowPortDevice
    // resolves.
    for (std::string_view name : texts::kPortList) {
        ports_->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    }
    // Which device the chosen entry leads to on this machine, or that none does.
    device_ = new QLabel(this);
    // The device label sits 4 pixels below the port list and reaches to 4 pixels short of the
    // page's right edge.
    QRect list = ports_->geometry();
    device_->setGeometry(list.x(), list.bottom() + 4, width() - list.x() - 4, list.height());
    QFont small = device_->font();
    // 85% of the label's font size, e.g. 10 pt becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    device_->setFont(small);
    // Every selection change refreshes the device label, including changes ToControls makes.
    connect(ports_, &QComboBox::currentIndexChanged, this, [this] { ShowPortDevice(); });
    connect(static_cast<QPushButton*>(Control(ids::kOpenButton)), &QPushButton::clicked, this,
            &CMyPropertyPage1::OnOpenFile);
    connect(download_, &QRadioButton::clicked, this, &CMyPropertyPage1::OnDownloadMode);
    connect(upload_, &QRadioButton::clicked, this, &CMyPropertyPage1::OnUploadMode);

    // The run calls this to push its page-1 state into the controls or to pull the controls back
    // into it.
    sheet_.Run().page1.exchangeData = [this](SourcePageState::Exchange direction) {
        if (direction == SourcePageState::Exchange::ToControls) {
            ToControls();
        } else {
            FromControls();
        }
    };
    // The controls show the run's state before the page is first activated.
    ToControls();
}

void CMyPropertyPage1::ShowPortDevice() {
    // Combo index 0 is port 1; an empty result means no device answers to that number.
    std::string device =
        ResolvePortNumber(ports_->currentIndex() + 1, PortDirectories::FromEnvironment());
    if (device.empty()) {
        device_->setText(tr("no device"));
        return;
    }
    // A link in the port directory: show where it leads.
    std::error_code error;
    // canonical follows the link; if that fails, the unresolved name is shown instead.
    std::filesystem::path target = std::filesystem::canonical(device, error);
    QString shown = QString::fromStdString(error ? device : target.string());
    // Eliding from the left keeps the end of a long path visible; the tooltip keeps the unresolved
    // name.
    device_->setText(device_->fontMetrics().elidedText(shown, Qt::ElideLeft, device_->width()));
    device_->setToolTip(QString::fromStdString(device));
}

void CMyPropertyPage1::ToControls() {
    const SourcePageState& page1 = sheet_.Run().page1;
    ports_->setCurrentIndex(page1.portIndex);
    // The type list is rebuilt from the state each time, so a changed typeList shows at once.
    types_->clear();
    for (const UpgradeTypeEntry& entry : page1.typeList) {
        types_->addItem(QString::fromStdString(entry.text));
    }
    types_->setCurrentIndex(page1.typeIndex);
    path_->setText(QString::fromStdString(page1.filePath));
    // Only a mode value of exactly 1 checks its radio button.
    upload_->setChecked(page1.uploadMode == 1);
    download_->setChecked(page1.downloadMode == 1);
    // Needed because setting an unchanged port index emits no currentIndexChanged.
    ShowPortDevice();
}

// typeList, acceptedPath, baudRate and dumpFile are not read back; the page only displays or sets
// them elsewhere.
void CMyPropertyPage1::FromControls() {
    SourcePageState& page1 = sheet_.Run().page1;
    page1.portIndex = ports_->currentIndex();
    page1.typeIndex = types_->currentIndex();
    page1.filePath = path_->text().toStdString();
    page1.uploadMode = upload_->isChecked() ? 1 : 0;
    page1.downloadMode = download_->isChecked() ? 1 : 0;
}

void CMyPropertyPage1::OnSetActive() {
    // Back is off on the first page, and Finish stays off until the burn page.
    sheet_.EnableButton(ids::kBack, false);
    sheet_.EnableButton(ids::kNext, true);
    sheet_.EnableButton(ids::kFinish, false);
    sheet_.EnableButton(ids::kCancel, true);
    ToControls();
}

void CMyPropertyPage1::OnDownloadMode() {
    SourcePageState& page1 = sheet_.Run().page1;
    // The state, the hint and the type list change only when the mode actually switches;
    // ToControls runs either way to re-sync both radio buttons.
    if (page1.downloadMode == 0) {
        page1.uploadMode = 0;
        page1.downloadMode = 1;
        Control(ids::kUploadHint)->show();
        types_->show();
    }
    ToControls();
}

void CMyPropertyPage1::OnUploadMode() {
    SourcePageState& page1 = sheet_.Run().page1;
    // An upload chooses no type, so the type list and its hint are hidden.
    if (page1.uploadMode == 0) {
        page1.downloadMode = 0;
        page1.uploadMode = 1;
        Control(ids::kUploadHint)->hide();
        types_->hide();
    }
    ToControls();
}

void CMyPropertyPage1::OnOpenFile() {
    RunState& run = sheet_.Run();
    // Every mode other than a download uses the save dialog, since the file is written.
    const bool save = run.page1.downloadMode != 1;
    QString chosen;
    // A chooser set on the sheet replaces both Qt dialogs.
    if (sheet_.chooseFile) {
        chosen = sheet_.chooseFile(save);
    } else if (save) {
        chosen = QFileDialog::getSaveFileName(this, QString(), QString(),
                                              QtFileFilter(layouts::kFileFilter));
    } else {
        chosen = QFileDialog::getOpenFileName(this, QString(), QString(),
                                              QtFileFilter(layouts::kFileFilter));
    }
    // A cancelled dialog leaves the state untouched.
    if (chosen.isEmpty()) return;
    if (run.page1.downloadMode == 1) {
        AcceptImageFile(run, chosen.toStdString());
        NoteAcceptedImage();
    } else if (run.page1.uploadMode == 1) {
        run.page1.baudRate = kLineSpeed;
        run.page1.filePath = chosen.toStdString();
        // The save dialog has asked before replacing an existing file.
        dumpConfirmed_ = run.page1.filePath;
        ToControls();
    }
}

void CMyPropertyPage1::NoteAcceptedImage() {
    const std::string& accepted = sheet_.Run().page1.acceptedPath;
    // An empty acceptedPath keeps the previous image remembered.
    if (!accepted.empty()) lastImage_ = accepted;
}

bool CMyPropertyPage1::MayReplaceWithDump(const std::string& path) {
    std::error_code error;
    // equivalent compares the files themselves, so another name for the same image is refused too;
    // an error, such as a missing file, counts as different.
    if (!lastImage_.empty() && std::filesystem::equivalent(path, lastImage_, error)) {
        Warn(sheet_, kDumpOverImage);
        return false;
    }
    // The path already agreed to is not asked about again; a yes below is remembered for the next
    // time.
    if (path == dumpConfirmed_) return true;
    const std::string question = path + " already exists.\nDo you want to replace it?";
    if (!sheet_.AskYesNo(question, "Warning")) return false;
    dumpConfirmed_ = path;
    return true;
}

int CMyPropertyPage1::OnWizardNext() {
    RunState& run = sheet_.Run();
    SourcePageState& page1 = run.page1;
    // Download: ApplyUpgradeType decides, and a non-zero result advances (0) while zero stays
    // (-1).
    if (page1.downloadMode) {
        const int result = ApplyUpgradeType(run);
        NoteAcceptedImage();
        return result ? 0 : -1;
    }
    // Read first, since the path may have been typed rather than chosen.
    FromControls();
    if (page1.filePath.empty()) {
        Warn(sheet_, "Please enter file!");
        return -1;
    }
    // The dump is made beside the file; an existing one is replaced only once the operator has
    // agreed, and only by a whole dump.
    CreateResult created = page1.dumpFile.Create(page1.filePath, false);
    std::error_code error;
    // Only an existing path that is not a directory reaches the question and a second Create with
    // replace set; a directory stays Exists and fails below.
    if (created == CreateResult::Exists && !std::filesystem::is_directory(page1.filePath, error)) {
        if (!MayReplaceWithDump(page1.filePath)) return -1;
        created = page1.dumpFile.Create(page1.filePath, true);
    }
    if (created != CreateResult::Created) {
        // Only a Failed create carries the system's error text; an Exists result gets none.
        const std::string why = created == CreateResult::Failed ? LastFileError() : "";
        Warn(sheet_, "Can not open file!", why);
        // A cleared path makes the operator choose the file again.
        page1.filePath.clear();
        return -1;
    }
    page1.baudRate = kLineSpeed;
    FromControls();
    return 0;
}
