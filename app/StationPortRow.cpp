#include "app/StationPortRow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <filesystem>

#include "core/PortNames.h"
#include "resources/PageTexts.h"

namespace {

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// A message box's text with its reason beside it, on the one line a row has.
QString MessageText(const Notice& message) {
    QString text = QString::fromStdString(message.text);
    if (!message.details.empty())
        text += " (" + QString::fromStdString(message.details).replace('\n', ' ') + ")";
    return text;
}

}  // namespace

StationPortRow::StationPortRow(int number, QGridLayout* grid, int line, QWidget* parent)
    : QObject(parent), name_(FormatPortName(number)) {
    choice_ = new QCheckBox(ToQt(name_), parent);
    device_ = new QLabel(parent);
    QFont small = device_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    device_->setFont(small);
    device_->setMinimumWidth(150);
    state_ = new QLabel(parent);
    state_->setWordWrap(true);
    state_->setMinimumWidth(300);
    bar_ = new QProgressBar(parent);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(120);
    loadedLabel_ = new QLabel("0", parent);
    failedLabel_ = new QLabel("0", parent);
    for (QLabel* count : {loadedLabel_, failedLabel_})
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(choice_, line, 0);
    grid->addWidget(device_, line, 1);
    grid->addWidget(state_, line, 2);
    grid->addWidget(bar_, line, 3);
    grid->addWidget(loadedLabel_, line, 4);
    grid->addWidget(failedLabel_, line, 5);
    ShowDevice();
}

bool StationPortRow::Chosen() const {
    return choice_->isChecked();
}

void StationPortRow::ShowDevice() {
    int number = std::stoi(name_.substr(3));
    std::string device = ResolvePortNumber(number, PortDirectories::FromEnvironment());
    if (device.empty()) {
        device_->setText(tr("no device"));
        device_->setToolTip({});
        return;
    }
    // A link in the port directory: show where it leads.
    std::error_code error;
    std::filesystem::path target = std::filesystem::canonical(device, error);
    QString shown = QString::fromStdString(error ? device : target.string());
    device_->setText(
        device_->fontMetrics().elidedText(shown, Qt::ElideLeft, device_->minimumWidth()));
    device_->setToolTip(QString::fromStdString(device));
}

template <typename Call>
void StationPortRow::Post(Call call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    posted_.Post(std::move(call));
}

QString StationPortRow::StateText() const {
    switch (current_) {
        case State::Idle: return {};
        case State::Opening: return tr("Opening the port");
        case State::Waiting:
            return waitingNote_.isEmpty() ? tr("Waiting for a receiver (port test)") : waitingNote_;
        case State::PortTested: return tr("Port test passed");
        case State::Information: return tr("Reading the receiver's information");
        case State::Downloading: return tr("Downloading");
        case State::Downloaded: return tr("Download finished");
        case State::Burning:
            return stopRequested_
                       ? tr("Burning. Do not power off! The port stops after the reboot.")
                       : tr("Burning. Do not power off!");
        case State::Rebooting: return tr("Burned, rebooting the receiver");
        case State::Loaded:
            return stopRequested_ ? tr("Loaded and rebooted")
                                  : tr("Loaded and rebooted. Waiting for the next receiver");
        case State::Failed:
            return (ended_ ? tr("Failed, port stopped: ") : tr("Failed: ")) + failure_;
        case State::Stopped: return tr("Stopped");
        case State::BurnLeft:
            return tr(
                "Stopped during the burn: the receiver goes on burning alone and was not "
                "rebooted. Let it finish before switching it off.");
    }
    return {};
}

void StationPortRow::Enter(State state) {
    current_ = state;
    const bool progress = state == State::Downloading || state == State::Burning;
    if (!progress) bar_->setValue(0);
    bar_->setTextVisible(progress);
    bar_->setEnabled(progress);
    const bool bad = state == State::Failed || state == State::BurnLeft;
    state_->setStyleSheet(bad ? QStringLiteral("color: #b00000;") : QString());
    Refresh();
}

void StationPortRow::Refresh() {
    const QString text = StateText();
    state_->setText(text);
    state_->setToolTip(text);
    loadedLabel_->setText(QString::number(loaded_));
    failedLabel_->setText(QString::number(failed_));
    emit stateChanged(current_, text);
}

void StationPortRow::Begin(bool continueOnDiffer) {
    continueOnDiffer_ = continueOnDiffer;
    stopRequested_ = false;
    ended_ = false;
    loaded_ = 0;
    failed_ = 0;
    message_.clear();
    failure_.clear();
    failedLabel_->setToolTip({});
    Enter(State::Idle);
}

void StationPortRow::StopRequested() {
    if (ended_) return;
    stopRequested_ = true;
    if (current_ == State::Burning || current_ == State::Rebooting) Refresh();
}

void StationPortRow::ReceiverEnded(const ReceiverReport& report, const PortTally& tally) {
    loaded_ = tally.loaded;
    failed_ = tally.failed;
    switch (report.result) {
        case ReceiverResult::Loaded:
        case ReceiverResult::Dumped: Enter(State::Loaded); break;
        case ReceiverResult::Failed:
            failure_ = message_;
            if (failure_.isEmpty()) {
                failure_ = ToQt(StageName(report.failure.stage));
                if (!report.failure.text.empty())
                    failure_ += (failure_.isEmpty() ? "" : ": ") + ToQt(report.failure.text);
            }
            // Kept where the operator can find it once the port serves the next receiver.
            failedLabel_->setToolTip(failure_);
            Enter(State::Failed);
            break;
        case ReceiverResult::Cancelled: Enter(State::Stopped); break;
    }
}

void StationPortRow::PortEnded(CycleEnd end) {
    ended_ = true;
    switch (end) {
        case CycleEnd::Served:
        case CycleEnd::Failed: Refresh(); break;
        case CycleEnd::Cancelled:
        case CycleEnd::Interrupted: Enter(State::Stopped); break;
        case CycleEnd::BurnAbandoned: Enter(State::BurnLeft); break;
    }
}

void StationPortRow::Reach(State state) {
    Post([this, state] {
        if (current_ != state) {
            Enter(state);
        } else {
            Refresh();  // the same state with a new word on it
        }
    });
}

void StationPortRow::OnReceiverAwaited(int, RunMode) {
    Post([this] {
        message_.clear();
        Enter(State::Opening);
    });
}

void StationPortRow::OnStage(const StageEvent& event) {
    const bool started = event.step == StageStep::Started;
    switch (event.stage) {
        case Stage::PortTest:
            if (event.step == StageStep::Succeeded) return Reach(State::PortTested);
            if (event.step == StageStep::Failed) return;
            // The port test's line says why the port waits when its adapter went away.
            Post([this, note = ToQt(event.note)] { waitingNote_ = note; });
            return Reach(State::Waiting);
        case Stage::ReceiverInfo:
            if (started) Reach(State::Information);
            return;
        case Stage::Download:
        case Stage::Dump:
            if (started) Reach(State::Downloading);
            if (event.step == StageStep::Succeeded) Reach(State::Downloaded);
            return;
        case Stage::Burn:
            if (started) Reach(State::Burning);
            if (event.step == StageStep::Succeeded) Reach(State::Rebooting);
            return;
        default: return;
    }
}

void StationPortRow::OnProgress(const ProgressEvent& event) {
    Post([this, event] {
        const bool burn = event.what == ProgressOf::Burn;
        const bool shown =
            (!burn && current_ == State::Downloading) || (burn && current_ == State::Burning);
        if (shown) bar_->setValue(event.percent);
    });
}

void StationPortRow::OnNotice(const Notice& message) {
    QString text = MessageText(message);
    Post([this, text] { message_ = text; });
}

bool StationPortRow::Ask(const Question& question) {
    // Answered for the whole station at once: no port waits for the operator.
    const bool yes = continueOnDiffer_;
    if (!yes) {
        QString first = ToQt(question.text).section('\n', 0, 0);
        Post([this, first] {
            message_ = first + " " + tr("(\"Continue when the block lists differ\" is off)");
        });
    }
    return yes;
}
