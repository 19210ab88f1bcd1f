/*
 * The wizard's first page: the image file or dump target, Download or Upload, the serial port, the
 * upgrade type, verify and sound. Its controls come from a laid-out page by id; the constructor
 * adds the device label and two boxes beneath them and installs exchangeData, through which the
 * wizard copies RunState's source into the controls or back. Restore and Chosen convert between
 * RunState and RememberedChoice, and a type is given back only for a file with the same size,
 * change time and inode. OnWizardNext checks that the port opens, then applies the type or creates
 * the dump file, asking before it replaces one.
 */
#include "app/SourcePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <filesystem>

#include "app/FileFilter.h"
#include "app/WizardIds.h"
#include "app/WizardWindow.h"
#include "core/PortNames.h"
#include "core/SerialPort.h"
#include "core/platform/Files.h"
#include "image/UpgradeType.h"

namespace {

// A warning shown as a sheet over the wizard; details are optional.
void Warn(WizardWindow& wizard, const char* text, std::string details = {}) {
    wizard.OnNotice(
        Notice{text, "Warning", NoticeLevel::Warning, MessageOwner::Sheet, std::move(details)});
}

}  // namespace

SourcePage::SourcePage(WizardWindow& wizard)
    : WizardPage(wizard, layouts::kSourcePage),
      path_(static_cast<QLineEdit*>(Control(ids::kFilePath))),
      types_(static_cast<QComboBox*>(Control(ids::kUpgradeTypeList))),
      ports_(static_cast<QComboBox*>(Control(ids::kPortList))),
      download_(static_cast<QRadioButton*>(Control(ids::kDownloadRadio))),
      upload_(static_cast<QRadioButton*>(Control(ids::kUploadRadio))) {
    // Entry i of the list stands for port number i + 1, the number ShowPortDevice and PortUsable
    // open.
    for (std::string_view name : texts::kPortList) {
        ports_->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    }
    // Which device the chosen entry leads to on this machine, or that none does.
    device_ = new QLabel(this);
    QRect list = ports_->geometry();
    // Under the port list, as high as it, reaching to 4 px from the page's right edge.
    device_->setGeometry(list.x(), list.bottom() + 4, width() - list.x() - 4, list.height());
    QFont small = device_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    device_->setFont(small);
    connect(ports_, &QComboBox::currentIndexChanged, this, [this] { ShowPortDevice(); });
    // Alt and the underlined letter; the texts otherwise stay as they are.
    static_cast<QPushButton*>(Control(ids::kOpenButton))->setText(tr("&Open"));
    download_->setText(tr("&Download"));
    upload_->setText(tr("&Upload"));
    // A mnemonic may widen the text; a button only grows to its hint, never narrows.
    for (QRadioButton* mode : {download_, upload_})
        mode->resize(std::max(mode->width(), mode->sizeHint().width()), mode->height());
    // A long path can be read whole where the field cuts it.
    connect(path_, &QLineEdit::textChanged, this,
            [this](const QString& text) { path_->setToolTip(text); });
    verify_ = new QCheckBox(tr("&Verify after the burn"), this);
    verify_->setObjectName("verify");
    verify_->setToolTip(
        tr("Each receiver's flash is read back after its burn and compared with "
           "what was sent; a receiver that differs is failed and not rebooted."));
    verify_->adjustSize();
    // Taken at once, unlike the page's own controls: opening a file afterwards keeps it.
    connect(verify_, &QCheckBox::toggled, this,
            [this](bool on) { wizard_.Run().source.verifyEvery = on ? 1 : 0; });
    verify_->move(types_->x(), types_->geometry().bottom() + 8);
    sound_ = new QCheckBox(tr("&Sound when a receiver is done or needs a hand"), this);
    sound_->setObjectName("sound");
    sound_->adjustSize();
    sound_->move(types_->x(), verify_->geometry().bottom() + 4);
    // The page grows to hold the sound box, and starts at that size.
    setMinimumHeight(std::max(minimumHeight(), sound_->geometry().bottom() + 4));
    resize(minimumSize());
    // The sound choice lives in the wizard, not in RunState: ToControls never sets it; only
    // Restore does.
    connect(sound_, &QCheckBox::toggled, this, [this](bool on) { wizard_.soundOn = on; });
    // The order of the page, top to bottom and left to right.
    setTabOrder(path_, Control(ids::kOpenButton));
    setTabOrder(Control(ids::kOpenButton), download_);
    setTabOrder(download_, upload_);
    setTabOrder(upload_, ports_);
    setTabOrder(ports_, types_);
    setTabOrder(types_, verify_);
    setTabOrder(verify_, sound_);
    // The width the controls are placed for; resizeEvent moves them by the difference from it.
    laidOut_ = minimumSize();
    connect(static_cast<QPushButton*>(Control(ids::kOpenButton)), &QPushButton::clicked, this,
            &SourcePage::OnOpenFile);
    connect(download_, &QRadioButton::clicked, this, &SourcePage::OnDownloadMode);
    connect(upload_, &QRadioButton::clicked, this, &SourcePage::OnUploadMode);

    wizard_.Run().exchangeData = [this](RunState::Exchange direction) {
        if (direction == RunState::Exchange::ToControls) {
            ToControls();
        } else {
            FromControls();
        }
    };
    // The controls start from the run's source as it is now.
    ToControls();
}

// Resolves the current entry to a device path: entry 0 asks for port 1. When the path cannot be
// made canonical, the path itself is shown; the label is cut in the middle to its width, and the
// tip keeps the path unresolved.
void SourcePage::ShowPortDevice() {
    std::string device =
        ResolvePortNumber(ports_->currentIndex() + 1, PortDirectories::FromEnvironment());
    if (device.empty()) {
        device_->setText(tr("no device"));
        return;
    }
    // A link in the port directory: show where it leads.
    std::error_code error;
    std::filesystem::path target = std::filesystem::canonical(device, error);
    QString shown = QString::fromStdString(error ? device : target.string());
    device_->setText(device_->fontMetrics().elidedText(shown, Qt::ElideMiddle, device_->width()));
    device_->setToolTip(QString::fromStdString(device));
}

void SourcePage::resizeEvent(QResizeEvent* event) {
    WizardPage::resizeEvent(event);
    // The path takes the room a wider window gives; the button and the port list keep their
    // place at the right edge.
    const int dx = width() - laidOut_.width();
    // The difference may be negative: a narrower window moves the right-hand controls back and
    // shortens the path.
    if (dx == 0) return;
    path_->resize(path_->width() + dx, path_->height());
    for (QWidget* right : {Control(ids::kOpenButton), static_cast<QWidget*>(ports_),
                           static_cast<QWidget*>(device_)}) {
        right->move(right->x() + dx, right->y());
    }
    laidOut_.setWidth(width());
    ShowPortDevice();
}

void SourcePage::Restore(const RememberedChoice& choice) {
    RunState& run = wizard_.Run();
    SourceChoice& source = run.source;
    // Clamped to the last entry, so a port saved from a longer list still selects one.
    source.portIndex = std::min(choice.portIndex, ports_->count() - 1);
    source.verifyEvery = choice.verify ? 1 : 0;
    sound_->setChecked(choice.sound);
    if (choice.mode == RunMode::Upload) {
        // The dump's file is not chosen again: Next would ask before replacing it anyway.
        OnUploadMode();
        source.portIndex = std::min(choice.portIndex, ports_->count() - 1);
        ToControls();
        return;
    }
    std::error_code error;
    if (choice.file.empty() || !std::filesystem::is_regular_file(choice.file, error)) {
        // Gone or moved: the path is shown, for the operator to see what it was.
        source.filePath = choice.file;
        ToControls();
        return;
    }
    // The file's stamp now, against the one saved: a copy moved over it differs at least in its
    // inode.
    const FileStamp now = StampOf(choice.file);
    const bool same = now.size == choice.fileSize && now.modifiedNs == choice.fileChanged &&
                      now.inode == choice.fileNumber;
    // AcceptImageFile gives 1 when the file is taken; the type is restored only then, and only
    // when the stamp is the same, the index lies within the new type list and its words are
    // unchanged.
    if (AcceptImageFile(run, choice.file) == 1) {
        NoteAcceptedImage();
        if (same && choice.typeIndex >= 0 &&
            choice.typeIndex < static_cast<int>(source.typeList.size()) &&
            source.typeList[static_cast<size_t>(choice.typeIndex)].text == choice.typeText) {
            source.typeIndex = choice.typeIndex;
        }
    }
    // Set last, so the clamped port stands whatever the calls above did to the source.
    source.portIndex = std::min(choice.portIndex, ports_->count() - 1);
    ToControls();
}

RememberedChoice SourcePage::Chosen() const {
    const SourceChoice& source = wizard_.Run().source;
    RememberedChoice choice;
    choice.portIndex = source.portIndex;
    choice.mode = source.mode;
    choice.sound = sound_->isChecked();
    choice.verify = source.verifyEvery != 0;
    if (source.mode == RunMode::Download) {
        // The path that was accepted comes before the one typed, and its stamp is the one taken at
        // acceptance, so a file changed since does not match the type saved with it.
        choice.file = source.acceptedPath.empty() ? source.filePath : source.acceptedPath;
        choice.typeIndex = source.typeIndex;
        // An index of -1 or one out of range leaves the type's words empty.
        if (source.typeIndex >= 0 && source.typeIndex < static_cast<int>(source.typeList.size()))
            choice.typeText = source.typeList[static_cast<size_t>(source.typeIndex)].text;
        // The file as it was accepted, which the type was chosen for.
        const FileStamp stamp =
            source.acceptedPath.empty() ? StampOf(choice.file) : source.acceptedStamp;
        choice.fileSize = stamp.size;
        choice.fileChanged = stamp.modifiedNs;
        choice.fileNumber = stamp.inode;
    } else {
        // Upload keeps only the path; the stamp stays zero.
        choice.file = source.filePath;
    }
    return choice;
}

bool SourcePage::PortUsable() {
    const SourceChoice& source = wizard_.Run().source;
    SerialPort probe;
    // A port name given in the run comes first; otherwise the entry's number, index + 1. Open
    // gives 1 on success.
    const bool opened = !source.portName.empty()
                            ? probe.Open(source.portName, kLineSpeed) == 1
                            : probe.Open(ports_->currentIndex() + 1, kLineSpeed) == 1;
    if (!opened) {
        Warn(wizard_, "Can not open serial port!", probe.LastOpenError().Describe());
        ShowPortDevice();
        return false;
    }
    // Closed again at once: the probe only tells whether the port opens.
    probe.Close();
    return true;
}

void SourcePage::ToControls() {
    const SourceChoice& source = wizard_.Run().source;
    ports_->setCurrentIndex(source.portIndex);
    // The type list is rebuilt from the run each time; an index of -1 leaves no type selected.
    types_->clear();
    for (const UpgradeTypeEntry& entry : source.typeList) {
        types_->addItem(QString::fromStdString(entry.text));
    }
    types_->setCurrentIndex(source.typeIndex);
    path_->setText(QString::fromStdString(source.filePath));
    upload_->setChecked(source.mode == RunMode::Upload);
    download_->setChecked(source.mode == RunMode::Download);
    verify_->setChecked(source.verifyEvery != 0);
    // Verify applies only to a burn, so it is hidden in Upload.
    verify_->setVisible(source.mode == RunMode::Download);
    ShowPortDevice();
}

void SourcePage::FromControls() {
    SourceChoice& source = wizard_.Run().source;
    // The reverse of ToControls, without the type list, which only accepting a file fills.
    source.portIndex = ports_->currentIndex();
    source.typeIndex = types_->currentIndex();
    source.filePath = path_->text().toStdString();
    source.mode = upload_->isChecked() ? RunMode::Upload : RunMode::Download;
    source.verifyEvery = verify_->isChecked() ? 1 : 0;
}

void SourcePage::OnSetActive() {
    // The first page: no Back and no Finish.
    wizard_.EnableButton(ids::kBack, false);
    wizard_.EnableButton(ids::kNext, true);
    wizard_.EnableButton(ids::kFinish, false);
    wizard_.EnableButton(ids::kCancel, true);
    ToControls();
}

void SourcePage::OnDownloadMode() {
    SourceChoice& source = wizard_.Run().source;
    // The hint and the type list change only when the mode does; the controls are refreshed either
    // way.
    if (source.mode == RunMode::Upload) {
        source.mode = RunMode::Download;
        Control(ids::kUploadHint)->show();
        types_->show();
    }
    ToControls();
}

void SourcePage::OnUploadMode() {
    SourceChoice& source = wizard_.Run().source;
    if (source.mode == RunMode::Download) {
        source.mode = RunMode::Upload;
        Control(ids::kUploadHint)->hide();
        types_->hide();
    }
    ToControls();
}

void SourcePage::OnOpenFile() {
    RunState& run = wizard_.Run();
    // Upload picks a file to save the dump to, Download an image to open; a test's chooseFile gets
    // which of the two it is.
    const bool save = run.source.mode == RunMode::Upload;
    QString chosen;
    if (wizard_.chooseFile) {
        chosen = wizard_.chooseFile(save);
    } else if (save) {
        chosen = QFileDialog::getSaveFileName(this, QString(), QString(),
                                              QtFileFilter(layouts::kFileFilter));
    } else {
        chosen = QFileDialog::getOpenFileName(this, QString(), QString(),
                                              QtFileFilter(layouts::kFileFilter));
    }
    // An empty name means the dialog was cancelled, and nothing changes.
    if (chosen.isEmpty()) return;
    if (run.source.mode == RunMode::Download) {
        AcceptImageFile(run, chosen.toStdString());
        NoteAcceptedImage();
    } else if (run.source.mode == RunMode::Upload) {
        run.source.baudRate = kLineSpeed;
        run.source.filePath = chosen.toStdString();
        // The save dialog has asked before replacing an existing file.
        dumpConfirmed_ = run.source.filePath;
        ToControls();
    }
}

void SourcePage::NoteAcceptedImage() {
    const std::string& accepted = wizard_.Run().source.acceptedPath;
    // An empty accepted path leaves the last image as it was, so a file that was refused does not
    // hide the one before it.
    if (!accepted.empty()) lastImage_ = accepted;
}

bool SourcePage::MayReplaceWithDump(const std::string& path) {
    std::error_code error;
    // equivalent compares the files themselves, so the image reached through another name is
    // refused too; when the check fails it gives false, and the question is asked.
    if (!lastImage_.empty() && std::filesystem::equivalent(path, lastImage_, error)) {
        Warn(wizard_, kDumpOverImage);
        return false;
    }
    // A path the save dialog or an earlier answer has confirmed is not asked about again.
    if (path == dumpConfirmed_) return true;
    const std::string question = path + " already exists.\nDo you want to replace it?";
    if (!wizard_.AskYesNo(question)) return false;
    dumpConfirmed_ = path;
    return true;
}

// Gives 0 to go on and -1 to stay on the page; the port is checked first in both modes.
int SourcePage::OnWizardNext() {
    RunState& run = wizard_.Run();
    SourceChoice& source = run.source;
    if (!PortUsable()) return -1;
    if (source.mode == RunMode::Download) {
        const int result = ApplyUpgradeType(run);
        NoteAcceptedImage();
        return result ? 0 : -1;
    }
    FromControls();
    if (source.filePath.empty()) {
        Warn(wizard_, "Please enter file!");
        return -1;
    }
    // The dump is made beside the file; an existing one is replaced only once the operator has
    // agreed, and only by a whole dump.
    CreateResult created = dumpTarget_.Create(source.filePath, false);
    std::error_code error;
    if (created == CreateResult::Exists && !std::filesystem::is_directory(source.filePath, error)) {
        if (!MayReplaceWithDump(source.filePath)) return -1;
        created = dumpTarget_.Create(source.filePath, true);
    }
    if (created != CreateResult::Created) {
        // Only Failed has a file error to show; any other result gives the warning without
        // details, and the path is cleared.
        const std::string why = created == CreateResult::Failed ? LastFileError() : "";
        Warn(wizard_, "Can not open file!", why);
        source.filePath.clear();
        return -1;
    }
    source.baudRate = kLineSpeed;
    FromControls();
    return 0;
}
