#include "app/StationWindow.h"
#include "app/NoticeIcons.h"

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
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "app/FileFilter.h"
#include "app/PageLayouts.h"
#include "app/StationPortRow.h"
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

}  // namespace

void StationWindow::ChoiceDisplay::OnNotice(const Notice& message) {
    window_.Message(message);
}

StationWindow::StationWindow(CycleSettings settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setWindowTitle(QString::fromUtf8(texts::kWindowTitle.data(),
                                     static_cast<int>(texts::kWindowTitle.size())) +
                   tr(" - Station"));

    auto* image = new QGroupBox(tr("Image, chosen once for every port"), this);
    auto* imageGrid = new QGridLayout(image);
    path_ = new QLineEdit(image);
    open_ = new QPushButton(tr("Open..."), image);
    types_ = new QComboBox(image);
    types_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    imageGrid->addWidget(new QLabel(tr("File:"), image), 0, 0);
    imageGrid->addWidget(path_, 0, 1);
    imageGrid->addWidget(open_, 0, 2);
    imageGrid->addWidget(new QLabel(tr("Upgrade type:"), image), 1, 0);
    imageGrid->addWidget(types_, 1, 1, Qt::AlignLeft);
    imageGrid->setColumnStretch(1, 1);

    auto* ports = new QGroupBox(tr("Ports"), this);
    auto* grid = new QGridLayout(ports);
    const QString headings[] = {tr("Port"),     tr("Device"), tr("State"),
                                tr("Progress"), tr("Loaded"), tr("Failed")};
    for (int column = 0; column < 6; ++column)
        grid->addWidget(Heading(headings[column], ports), 0, column);
    for (int i = 0; i < kPorts; ++i)
        rows_.push_back(new StationPortRow(i + 1, grid, i + 1, ports));
    grid->setColumnStretch(2, 1);

    continueOnDiffer_ = new QCheckBox(tr("Continue when the block lists differ"), this);
    continueOnDiffer_->setToolTip(
        tr("The answer of every port to \"Block list not match, upgrade all code is "
           "suggested. Are you sure to continue?\"; off answers No."));
    keepGoing_ = new QCheckBox(tr("After a failed receiver, wait for the next one"), this);
    keepGoing_->setToolTip(tr("Off: a port stops after a failed receiver."));
    auto* options = new QHBoxLayout;
    options->addWidget(continueOnDiffer_);
    options->addWidget(keepGoing_);
    options->addStretch();

    status_ = new QLabel(
        tr("Open the image, choose its upgrade type, tick the ports with a receiver cable, "
           "then Start."),
        this);
    status_->setWordWrap(true);
    start_ = new QPushButton(tr("Start"), this);
    stop_ = new QPushButton(tr("Stop"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(start_);
    buttons->addWidget(stop_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(image);
    layout->addWidget(ports);
    layout->addLayout(options);
    layout->addLayout(buttons);

    connect(open_, &QPushButton::clicked, this, &StationWindow::OnOpen);
    connect(start_, &QPushButton::clicked, this, &StationWindow::OnStart);
    connect(stop_, &QPushButton::clicked, this, &StationWindow::OnStop);
    choice_.exchangeData = [this](RunState::Exchange direction) {
        if (direction == RunState::Exchange::ToControls) {
            ShowChoice();
        } else {
            ReadChoice();
        }
    };
    UpdateControls();
}

StationWindow::~StationWindow() {
    Shutdown();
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
}

void StationWindow::OnOpen() {
    if (Running()) return;
    QString chosen = chooseFile ? chooseFile()
                                : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                               QtFileFilter(layouts::kFileFilter));
    if (chosen.isEmpty()) return;
    AcceptImageFile(choice_, chosen.toStdString());
}

void StationWindow::OnStart() {
    if (Running()) return;
    // The image is validated once here; each port checks before each receiver that the file
    // is still the one accepted.
    if (!ApplyUpgradeType(choice_)) return;
    std::vector<std::string> names;
    std::vector<RunObserver*> displays;
    stationRows_.clear();
    for (int i = 0; i < kPorts; ++i) {
        StationPortRow& row = Row(i);
        row.ShowDevice();
        // A row left out of this run forgets the last one, so that no old state looks current.
        row.Begin(continueOnDiffer_->isChecked());
        if (!row.Chosen()) continue;
        names.push_back(row.Name());
        displays.push_back(&row);
        stationRows_.push_back(i);
    }
    if (names.empty()) {
        Message(Notice{
            "Please choose a port!", "Warning", NoticeLevel::Warning, MessageOwner::Sheet, {}});
        return;
    }
    const auto ask = [this](const std::string& question) {
        const QString text = QString::fromStdString(question);
        if (askYesNo) return askYesNo(text);
        return QMessageBox::question(this, QApplication::applicationName(), text) ==
               QMessageBox::Yes;
    };
    const auto waiting = [this](const std::string& notice) {
        posted_.Post([this, text = QString::fromStdString(notice)] { status_->setText(text); });
    };
    if (!records_.Ready(ask, waiting)) return;
    CycleSettings settings = settings_;
    settings.keepGoing = keepGoing_->isChecked();
    // The hooks come on the ports' threads; the window takes them in on its own.
    const unsigned generation = ++generation_;
    Station::Hooks hooks;
    hooks.receiverEnded = [this, generation](int port, const ReceiverReport& report) {
        posted_.Post(
            [this, generation, port, report] { OnReceiverEnded(generation, port, report); });
    };
    hooks.portEnded = [this, generation](int port, CycleEnd end) {
        posted_.Post([this, generation, port, end] { OnPortEnded(generation, port, end); });
    };
    station_ = std::make_unique<Station>(choice_, names, displays, settings, hooks);
    station_->SetRecordSink(records_.Sink());
    portsEnded_ = 0;
    stopping_ = false;
    deferred_ = false;
    closeWhenStopped_ = false;
    status_->setText(names.size() == 1 ? tr("Loading on 1 port.")
                                       : tr("Loading on %1 ports.").arg(names.size()));
    if (!records_.Note().empty()) status_->setText(QString::fromStdString(records_.Note()));
    UpdateControls();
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
    for (int row : stationRows_)
        Row(row).StopRequested();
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

void StationWindow::OnReceiverEnded(unsigned generation, int port, const ReceiverReport& report) {
    if (generation != generation_ || !station_) return;
    Row(stationRows_[static_cast<size_t>(port)])
        .ReceiverEnded(report, station_->Tally(static_cast<size_t>(port)));
    // Beside the buttons, where it holds up no port.
    if (!report.recordWarning.empty()) {
        status_->setText(QString::fromStdString(station_->Name(static_cast<size_t>(port)) + ": " +
                                                report.recordWarning));
    }
}

void StationWindow::OnPortEnded(unsigned generation, int port, CycleEnd end) {
    if (generation != generation_ || !station_) return;
    Row(stationRows_[static_cast<size_t>(port)]).PortEnded(end);
    if (++portsEnded_ < station_->Size()) return;
    // Each port's last act was this call: its thread is ending, and joins at once.
    station_->Join();
    station_.reset();
    status_->setText(stopping_ ? tr("Stopped.") : tr("Every port has stopped; its row says why."));
    stopping_ = false;
    UpdateControls();
    if (closeWhenStopped_) close();
}

void StationWindow::UpdateControls() {
    const bool idle = !Running();
    for (QWidget* control :
         {static_cast<QWidget*>(path_), static_cast<QWidget*>(open_), static_cast<QWidget*>(types_),
          static_cast<QWidget*>(continueOnDiffer_), static_cast<QWidget*>(keepGoing_),
          static_cast<QWidget*>(start_)}) {
        control->setEnabled(idle);
    }
    for (StationPortRow* row : rows_)
        row->Choice()->setEnabled(idle);
    stop_->setEnabled(Running() && !stopping_);
}

void StationWindow::showEvent(QShowEvent* event) {
    if (!Running()) {
        for (StationPortRow* row : rows_)
            row->ShowDevice();
    }
    QWidget::showEvent(event);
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
    station_.reset();
    stopping_ = false;
    UpdateControls();
}
