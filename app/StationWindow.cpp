#include "app/StationWindow.h"

#include "app/NoticeIcons.h"
#include "app/RecordsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/FileFilter.h"
#include "app/PageLayouts.h"
#include "app/PortWatcher.h"
#include "app/ProgressBeat.h"
#include "app/StationPortRow.h"
#include "core/PortList.h"
#include "image/UpgradeType.h"
#include "resources/PageTexts.h"

namespace {

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// The rows' widgets, and behind each row the colour of how its last receiver ended, painted
// here rather than by a widget under the row's own: no widget of the rows overlaps another.
class RowsBox : public QWidget {
  public:
    RowsBox(const std::vector<StationPortRow*>& rows, QWidget* parent)
        : QWidget(parent), rows_(rows) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        for (const StationPortRow* row : rows_) {
            if (!row->Tint().isValid()) continue;
            const QRect band = row->Band();
            if (band.intersects(event->rect())) painter.fillRect(band, row->Tint());
        }
    }

  private:
    const std::vector<StationPortRow*>& rows_;
};

}  // namespace

void StationWindow::ChoiceDisplay::OnNotice(const Notice& message) {
    window_.Message(message);
}

StationWindow::StationWindow(CycleSettings settings, PortDirectories dirs, QWidget* parent)
    : QWidget(parent), settings_(settings), dirs_(std::move(dirs)) {
    title_ = QString::fromUtf8(texts::kWindowTitle.data(),
                               static_cast<int>(texts::kWindowTitle.size())) +
             tr(" - Station");
    setWindowTitle(title_);
    askAttention = [this] { QApplication::alert(this); };

    auto* image = new QGroupBox(tr("Image, chosen once for every port"), this);
    auto* imageGrid = new QGridLayout(image);
    path_ = new QLineEdit(image);
    open_ = new QPushButton(tr("Open..."), image);
    types_ = new QComboBox(image);
    types_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // One choice goes into every receiver on the bench: none is made for the operator.
    types_->setPlaceholderText(tr("Choose the upgrade type"));
    imageGrid->addWidget(new QLabel(tr("File:"), image), 0, 0);
    imageGrid->addWidget(path_, 0, 1);
    imageGrid->addWidget(open_, 0, 2);
    imageGrid->addWidget(new QLabel(tr("Upgrade type:"), image), 1, 0);
    imageGrid->addWidget(types_, 1, 1, Qt::AlignLeft);
    imageGrid->setColumnStretch(1, 1);

    auto* ports = new QGroupBox(tr("Ports"), this);
    auto* portsLayout = new QVBoxLayout(ports);
    scroll_ = new QScrollArea(ports);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    portsBox_ = new RowsBox(rows_, scroll_);
    const QString headings[] = {tr("Port"),     tr("Device"), tr("State"),
                                tr("Progress"), tr("Loaded"), tr("Failed")};
    for (const QString& heading : headings)
        headings_.push_back(Heading(heading, portsBox_));
    noPorts_ =
        new QLabel(tr("No serial port found: plug in an adapter, or add a port by its path below."),
                   portsBox_);
    noPorts_->setWordWrap(true);
    scroll_->setWidget(portsBox_);
    portsLayout->addWidget(scroll_);
    addPath_ = new QLineEdit(ports);
    addPath_->setPlaceholderText(tr("/dev/ttyUSB0, /dev/serial/by-id/..., or COM12"));
    add_ = new QPushButton(tr("Add port"), ports);
    auto* adding = new QHBoxLayout;
    adding->addWidget(new QLabel(tr("Another port:"), ports));
    adding->addWidget(addPath_, 1);
    adding->addWidget(add_);
    portsLayout->addLayout(adding);

    continueOnDiffer_ = new QCheckBox(tr("Continue when the block lists differ"), this);
    continueOnDiffer_->setToolTip(
        tr("The answer of every port to \"Block list not match, upgrade all code is "
           "suggested. Are you sure to continue?\"; off answers No."));
    keepGoing_ = new QCheckBox(tr("After a failed receiver, wait for the next one"), this);
    keepGoing_->setToolTip(tr("Off: a port stops after a failed receiver."));
    verify_ = new QCheckBox(tr("&Verify after the burn"), this);
    verify_->setToolTip(
        tr("Each receiver's flash is read back after its burn and compared with "
           "what was sent; a receiver that differs is failed and not rebooted."));
    auto* options = new QHBoxLayout;
    options->addWidget(continueOnDiffer_);
    options->addWidget(keepGoing_);
    options->addWidget(verify_);
    options->addStretch();

    status_ = new QLabel(
        tr("Open the image, choose its upgrade type, tick the ports with a receiver cable, "
           "then Start."),
        this);
    status_->setWordWrap(true);
    tally_ = new QLabel(this);
    QFont bold = tally_->font();
    bold.setBold(true);
    tally_->setFont(bold);
    start_ = new QPushButton(tr("Start"), this);
    stop_ = new QPushButton(tr("Stop"), this);
    // The records of every receiver served, while the bench runs too.
    recordsButton_ = new QPushButton(tr("&Records..."), this);
    connect(recordsButton_, &QPushButton::clicked, this, [this] { OpenRecordsWindow(this); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(recordsButton_);
    buttons->addWidget(status_, 1);
    buttons->addWidget(tally_);
    buttons->addWidget(start_);
    buttons->addWidget(stop_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(image);
    layout->addWidget(ports, 1);
    layout->addLayout(options);
    layout->addLayout(buttons);

    connect(open_, &QPushButton::clicked, this, &StationWindow::OnOpen);
    connect(start_, &QPushButton::clicked, this, &StationWindow::OnStart);
    connect(stop_, &QPushButton::clicked, this, &StationWindow::OnStop);
    connect(add_, &QPushButton::clicked, this, &StationWindow::OnAdd);
    connect(addPath_, &QLineEdit::returnPressed, this, &StationWindow::OnAdd);
    choice_.exchangeData = [this](RunState::Exchange direction) {
        if (direction == RunState::Exchange::ToControls) {
            ShowChoice();
        } else {
            ReadChoice();
        }
    };
    beat_ = new ProgressBeat(this);
    watcher_ = new PortWatcher(dirs_, this);
    connect(watcher_, &PortWatcher::changed, this, &StationWindow::RefreshPorts);
    RefreshPorts();
    UpdateControls();
}

StationWindow::~StationWindow() {
    destroying_ = true;
    Shutdown();
    // The rows watch no port any more; their widgets go before the window's own.
    for (StationPortRow* row : rows_)
        delete row;
    rows_.clear();
}

StationPortRow* StationWindow::FindRow(const std::string& name) const {
    auto found = std::find_if(rows_.begin(), rows_.end(),
                              [&name](StationPortRow* row) { return row->Name() == name; });
    return found == rows_.end() ? nullptr : *found;
}

QString StationWindow::Label(const std::string& name) const {
    // A device of the machine by its node's name; anything else as it was given.
    const std::string prefix = dirs_.devDir + "/";
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/', prefix.size()) == std::string::npos) {
        return QString::fromStdString(name.substr(prefix.size()));
    }
    return QString::fromStdString(name);
}

StationPortRow* StationWindow::MakeRow(const ListedPort& port) {
    auto* row = new StationPortRow(port, Label(port.name), portsBox_);
    row->SetBeat(beat_);
    connect(row, &StationPortRow::restartAsked, this, &StationWindow::OnRestart);
    row->Choice()->setEnabled(!Running());
    return row;
}

void StationWindow::RefreshPorts() {
    std::vector<StationPortRow*> order;
    std::vector<StationPortRow*> made;
    for (const ListedPort& port : ListPorts(dirs_)) {
        StationPortRow* row = FindRow(port.name);
        if (row == nullptr) {
            row = MakeRow(port);
            made.push_back(row);
        } else {
            row->ShowDevice(port);
        }
        order.push_back(row);
    }
    // A port that went while it runs stays until its run ends (its cycle waits for the
    // adapter to come back); one the operator added stays for good.
    for (StationPortRow* row : rows_) {
        if (std::find(order.begin(), order.end(), row) != order.end()) continue;
        if (row->InRun() || row->added) {
            row->ShowDevice(DescribePort(row->Name(), dirs_));
            order.push_back(row);
        } else {
            delete row;
        }
    }
    if (order == rows_) return;
    rows_ = std::move(order);
    LayOutRows();
    for (StationPortRow* row : made)
        emit rowAdded(row);
}

void StationWindow::LayOutRows() {
    // The widgets stay where they are; only the grid that places them is made anew.
    delete portsBox_->layout();
    auto* grid = new QGridLayout(portsBox_);
    grid->setVerticalSpacing(3);
    for (size_t column = 0; column < headings_.size(); ++column)
        grid->addWidget(headings_[column], 0, static_cast<int>(column));
    noPorts_->setVisible(rows_.empty());
    grid->addWidget(noPorts_, 1, 0, 1, StationPortRow::kColumns);
    int line = 2;
    for (StationPortRow* row : rows_) {
        row->Place(grid, line);
        line += 2;
    }
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(line, 1);
    // As wide as the rows want, so that nothing scrolls sideways; as high as the screen lets.
    portsBox_->adjustSize();
    scroll_->setMinimumWidth(portsBox_->minimumSizeHint().width() +
                             scroll_->verticalScrollBar()->sizeHint().width());
    scroll_->setMinimumHeight(std::min(portsBox_->sizeHint().height(), 360));
}

void StationWindow::OnAdd() {
    std::string name = addPath_->text().trimmed().toStdString();
    if (name.empty()) return;
    if (!NamesADevice(name) && ComNumber(name) == 0) {
        // A device's bare name ("ttyUSB0") is the node of that name.
        const std::string node = dirs_.devDir + "/" + name;
        std::error_code error;
        if (!std::filesystem::exists(node, error)) {
            status_->setText(
                tr("%1 is not a port: give a device's path (/dev/ttyUSB0) or a COM name.")
                    .arg(QString::fromStdString(name)));
            return;
        }
        name = node;
    }
    const ListedPort port = DescribePort(name, dirs_);
    for (StationPortRow* row : rows_) {
        ListedPort listed = DescribePort(row->Name(), dirs_);
        const bool same =
            row->Name() == name || (!port.device.empty() && listed.device == port.device);
        if (!same) continue;
        if (!Running()) row->Choice()->setChecked(true);
        status_->setText(tr("%1 is listed already, as %2.")
                             .arg(QString::fromStdString(name), row->Choice()->text()));
        addPath_->clear();
        return;
    }
    StationPortRow* row = MakeRow(port);
    row->added = true;
    row->ShowDevice(port);
    if (!Running()) row->Choice()->setChecked(true);
    rows_.push_back(row);
    LayOutRows();
    addPath_->clear();
    if (port.device.empty())
        status_->setText(tr("%1 leads to no device now.").arg(QString::fromStdString(name)));
    emit rowAdded(row);
}

void StationWindow::Message(const Notice& message) {
    if (showMessage) {
        showMessage(message);
        return;
    }
    // Only while no port runs: a box here holds up nobody.
    QMessageBox box(IconOf(message.level),
                    message.owner == MessageOwner::Application
                        ? QApplication::applicationName()
                        : QString::fromStdString(message.caption),
                    QString::fromStdString(message.text), QMessageBox::Ok, this);
    if (!message.details.empty()) box.setInformativeText(QString::fromStdString(message.details));
    box.exec();
}

void StationWindow::Attention() {
    if (askAttention) askAttention();
}

void StationWindow::ShowChoice() {
    const SourceChoice& source = choice_.source;
    path_->setText(QString::fromStdString(source.filePath));
    types_->clear();
    for (const UpgradeTypeEntry& entry : source.typeList)
        types_->addItem(QString::fromStdString(entry.text));
    types_->setCurrentIndex(source.typeIndex);
}

void StationWindow::ReadChoice() {
    choice_.source.filePath = path_->text().toStdString();
    choice_.source.typeIndex = types_->currentIndex();
    choice_.source.verifyEvery = verify_->isChecked() ? 1 : 0;
}

void StationWindow::OnOpen() {
    if (Running()) return;
    QString chosen = chooseFile ? chooseFile()
                                : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                               QtFileFilter(layouts::kFileFilter));
    if (chosen.isEmpty()) return;
    if (!AcceptImageFile(choice_, chosen.toStdString())) return;
    // The list offers the image's types with none chosen: the operator picks the one that
    // goes into every receiver.
    choice_.source.typeIndex = -1;
    types_->setCurrentIndex(-1);
}

QString StationWindow::SameDevice(const std::vector<StationPortRow*>& chosen) const {
    std::vector<std::string> devices;
    for (StationPortRow* row : chosen)
        devices.push_back(PortIdentity(row->Name(), PortDirectories::FromEnvironment()));
    for (size_t i = 0; i < chosen.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (devices[i] == devices[j]) {
                return tr("%1 and %2 lead to the same device: tick one of them.")
                    .arg(chosen[j]->Choice()->text(), chosen[i]->Choice()->text());
            }
        }
    }
    return {};
}

void StationWindow::OnStart() {
    if (Running()) return;
    // One type goes into every receiver on the bench: it is the operator's choice, never a
    // default.
    ReadChoice();
    if (!choice_.source.filePath.empty() &&
        choice_.source.filePath == choice_.source.acceptedPath && types_->currentIndex() < 0) {
        Message(Notice{"Please select upgrade type!", "Warning", NoticeLevel::Warning,
                       MessageOwner::Sheet,
                       "The station loads the type chosen in the upgrade type list into every "
                       "receiver on every port: choose it, then Start."});
        return;
    }
    // The image is validated once here; each port checks before each receiver that the file
    // is still the one accepted.
    if (!ApplyUpgradeType(choice_)) return;
    RefreshPorts();
    std::vector<StationPortRow*> chosen;
    for (StationPortRow* row : rows_) {
        if (row->Chosen()) chosen.push_back(row);
    }
    if (chosen.empty()) {
        Message(Notice{
            "Please choose a port!", "Warning", NoticeLevel::Warning, MessageOwner::Sheet, {}});
        return;
    }
    if (QString same = SameDevice(chosen); !same.isEmpty()) {
        Message(Notice{"Please choose a port!", "Warning", NoticeLevel::Warning,
                       MessageOwner::Sheet, same.toStdString()});
        return;
    }
    const auto ask = [this](const std::string& question) {
        const QString text = QString::fromStdString(question);
        Attention();
        if (askYesNo) return askYesNo(text);
        return QMessageBox::question(this, QApplication::applicationName(), text) ==
               QMessageBox::Yes;
    };
    const auto waiting = [this](const std::string& notice) {
        posted_.Post([this, text = QString::fromStdString(notice)] { status_->setText(text); });
    };
    if (!records_.Ready(ask, waiting)) return;
    // A row left out of this run forgets the last one, so that no old state looks current.
    for (StationPortRow* row : rows_) {
        row->SetInRun(false);
        row->Begin(continueOnDiffer_->isChecked());
    }
    std::vector<std::string> names;
    std::vector<RunObserver*> displays;
    for (StationPortRow* row : chosen) {
        names.push_back(row->Name());
        displays.push_back(row);
    }
    stationRows_ = chosen;
    CycleSettings settings = settings_;
    settings.keepGoing = keepGoing_->isChecked();
    // The hooks come on the ports' threads; the window takes them in on its own, each through
    // its port's row, in order after what the port told the row before.
    const unsigned generation = ++generation_;
    Station::Hooks hooks;
    hooks.receiverEnded = [this, generation, chosen](int port, const ReceiverReport& report) {
        chosen[static_cast<size_t>(port)]->PostAfterStages(
            [this, generation, port, report] { OnReceiverEnded(generation, port, report); });
    };
    hooks.portEnded = [this, generation, chosen](int port, CycleEnd end) {
        chosen[static_cast<size_t>(port)]->PostAfterStages(
            [this, generation, port, end] { OnPortEnded(generation, port, end); });
    };
    station_ = std::make_unique<Station>(choice_, names, displays, settings, hooks);
    station_->SetRecordSink(records_.Sink());
    for (StationPortRow* row : stationRows_)
        row->SetInRun(true);
    portsEnded_ = 0;
    stopping_ = false;
    deferred_ = false;
    closeWhenStopped_ = false;
    lastTally_ = PortTally{};
    tallyShown_ = true;
    status_->setText(names.size() == 1 ? tr("Loading on 1 port.")
                                       : tr("Loading on %1 ports.").arg(names.size()));
    if (!records_.Note().empty()) status_->setText(QString::fromStdString(records_.Note()));
    UpdateControls();
    ShowTally();
    station_->Start();
}

void StationWindow::OnStop() {
    if (Running() && !stopping_) StopPorts();
}

bool StationWindow::StopPorts() {
    stopping_ = true;
    // Ctrl-C's rule: a receiver in a transfer is told "TIXE_DMC"; one that burns finishes
    // the burn and is rebooted first.
    const StopAnswer answer = station_->RequestStop(StopKind::Interrupt);
    for (StationPortRow* row : stationRows_)
        row->StopRequested();
    deferred_ = answer == StopAnswer::Deferred;
    UpdateControls();
    if (deferred_) {
        status_->setText(
            tr("Receivers are burning their flash and cannot be stopped: each burn completes "
               "and its receiver is rebooted, then its port stops."));
        return false;
    }
    status_->setText(tr("Stopping."));
    return true;
}

void StationWindow::OnRestart(StationPortRow* row) {
    if (!Running() || stopping_ || !row->Restartable()) return;
    auto found = std::find(stationRows_.begin(), stationRows_.end(), row);
    if (found == stationRows_.end()) return;
    const auto port = static_cast<size_t>(found - stationRows_.begin());
    row->Restarted();
    if (!station_->Restart(port)) return;
    --portsEnded_;
    status_->setText(tr("%1 started again.").arg(row->Choice()->text()));
}

void StationWindow::OnReceiverEnded(unsigned generation, int port, const ReceiverReport& report) {
    if (generation != generation_ || !station_) return;
    const auto index = static_cast<size_t>(port);
    stationRows_[index]->ReceiverEnded(report, station_->Tally(index));
    lastTally_ = station_->Total();
    ShowTally();
    // Beside the buttons, where it holds up no port.
    if (!report.recordWarning.empty()) {
        status_->setText(
            QString::fromStdString(station_->Name(index) + ": " + report.recordWarning));
    }
    if (report.answered) Attention();
}

void StationWindow::OnPortEnded(unsigned generation, int port, CycleEnd end) {
    if (generation != generation_ || !station_) return;
    stationRows_[static_cast<size_t>(port)]->PortEnded(end);
    // A port that stopped by itself wants the operator: a receiver to see to, an adapter to
    // plug in, a restart.
    if (!stopping_) Attention();
    if (++portsEnded_ < station_->Size()) return;
    // Each port's last act was this call: its thread is ending, and joins at once.
    station_->Join();
    lastTally_ = station_->Total();
    station_.reset();
    status_->setText(stopping_ ? tr("Stopped.") : tr("Every port has stopped; its row says why."));
    Ended();
    if (closeWhenStopped_) close();
}

void StationWindow::Ended() {
    stopping_ = false;
    for (StationPortRow* row : stationRows_)
        row->SetInRun(false);
    stationRows_.clear();
    if (destroying_) return;
    UpdateControls();
    ShowTally();
    // Ports that went while they ran leave the list now.
    RefreshPorts();
    emit runEnded();
}

void StationWindow::ShowTally() {
    if (!tallyShown_) return;
    const QString text = QString::fromStdString(TallyText(choice_.source.mode, lastTally_));
    tally_->setText(text);
    setWindowTitle(text + " - " + title_);
}

void StationWindow::UpdateControls() {
    const bool idle = !Running();
    for (QWidget* control :
         {static_cast<QWidget*>(path_), static_cast<QWidget*>(open_), static_cast<QWidget*>(types_),
          static_cast<QWidget*>(continueOnDiffer_), static_cast<QWidget*>(keepGoing_),
          static_cast<QWidget*>(verify_), static_cast<QWidget*>(start_)}) {
        control->setEnabled(idle);
    }
    for (StationPortRow* row : rows_)
        row->Choice()->setEnabled(idle);
    stop_->setEnabled(Running() && !stopping_);
}

void StationWindow::showEvent(QShowEvent* event) {
    RefreshPorts();
    QWidget::showEvent(event);
}

void StationWindow::changeEvent(QEvent* event) {
    // A palette of another brightness: the rows' colours are mixed from the new one.
    if (event->type() == QEvent::PaletteChange) {
        for (StationPortRow* row : rows_)
            row->ShowOutcome();
    }
    QWidget::changeEvent(event);
}

void StationWindow::closeEvent(QCloseEvent* event) {
    if (sessionEnding_ || !Running()) {
        Shutdown();
        event->accept();
        return;
    }
    // Closing stops the ports as Stop does, and never abandons a burn: while a receiver burns
    // or reboots the window stays, and closes once its port has stopped.
    if (!stopping_) StopPorts();
    if (!deferred_) {
        Shutdown();
        event->accept();
        return;
    }
    closeWhenStopped_ = true;
    status_->setText(
        tr("Receivers are burning their flash and cannot be stopped: the window closes once "
           "each burn has completed and its receiver is rebooted."));
    event->ignore();
}

void StationWindow::EndSession() {
    sessionEnding_ = true;
    Shutdown();
    close();
}

void StationWindow::Shutdown() {
    if (!station_) return;
    // What the ports still post belongs to this run: it is dropped.
    ++generation_;
    station_->RequestStop(StopKind::Now);
    // A stop ends every port's waits at once; the window's events are still served while a
    // port finishes what it must (an answer on its way, its receiver's record).
    while (station_->Running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    station_->Join();
    lastTally_ = station_->Total();
    station_.reset();
    Ended();
}
