#include "app/StationPortRow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "app/ProgressBeat.h"
#include "core/PortNames.h"
#include "resources/PageTexts.h"

namespace {

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// A message box's text with its reason beside it.
QString MessageText(const Notice& message) {
    QString text = QString::fromStdString(message.text);
    if (!message.details.empty())
        text += " (" + QString::fromStdString(message.details).replace('\n', ' ') + ")";
    return text;
}

constexpr QChar kBreak(0x200B);  // zero width space: a place a long name may wrap

// A path or a by-id name has no spaces: it may wrap after its separators instead.
QString Breakable(QString text) {
    for (QChar separator : {QChar('/'), QChar('_'), QChar('-')})
        text.replace(separator, QString(separator) + kBreak);
    return text;
}

// A label's words are set only when they change: each change lays the rows out again.
void SetText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

// A flat bar in the palette's colours: a bench of bars moving a few times a second costs the
// window little, where the style's shaded bars would keep it painting.
class RowBar : public QProgressBar {
  public:
    using QProgressBar::QProgressBar;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QPalette& colours = palette();
        const QRect frame = rect().adjusted(0, 0, -1, -1);
        painter.fillRect(rect(), colours.color(QPalette::Base));
        const int span = maximum() - minimum();
        const int filled = span > 0 ? static_cast<int>(static_cast<long long>(value() - minimum()) *
                                                       (width() - 2) / span)
                                    : 0;
        const QRect chunk(1, 1, std::max(0, filled), height() - 2);
        painter.fillRect(chunk, colours.color(QPalette::Highlight));
        painter.setPen(colours.color(QPalette::Mid));
        painter.drawRect(frame);
        if (!isTextVisible()) return;
        // The figure in the text colour over the groove, in the highlight's own over the chunk.
        const QString figure = text();
        painter.setPen(colours.color(QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter, figure);
        painter.setClipRect(chunk);
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(rect(), Qt::AlignCenter, figure);
    }
};

// QProgressBar paints itself at once on each new value; with updates held back it is painted
// at the window's next paint instead, together with every other bar that moved.
void SetBar(QProgressBar* bar, int value) {
    if (bar->value() == value) return;
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
}

// How often the figures under a bar are written again: the rate and the time left move by the
// second.
constexpr auto kFiguresEvery = std::chrono::seconds(1);

QColor Blend(const QColor& under, const QColor& over, double share) {
    return QColor::fromRgbF(
        static_cast<float>(under.redF() * (1 - share) + over.redF() * share),
        static_cast<float>(under.greenF() * (1 - share) + over.greenF() * share),
        static_cast<float>(under.blueF() * (1 - share) + over.blueF() * share));
}

QLabel* SmallLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setWordWrap(true);
    return label;
}

}  // namespace

StationPortRow::StationPortRow(const ListedPort& port, const QString& label, QWidget* parent)
    : QObject(parent), port_(port) {
    choice_ = new QCheckBox(label, parent);
    choice_->setToolTip(QString::fromStdString(port.name));
    device_ = SmallLabel(parent);
    device_->setMinimumWidth(140);
    device_->setMaximumWidth(260);
    state_ = new QLabel(parent);
    state_->setWordWrap(true);
    state_->setMinimumWidth(220);
    progress_ = new QWidget(parent);
    auto* progressLines = new QVBoxLayout(progress_);
    progressLines->setContentsMargins(0, 0, 0, 0);
    progressLines->setSpacing(1);
    bar_ = new RowBar(progress_);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(150);
    // Two lines of a size that holds any figures: a new figure never lays the rows out again.
    figures_ = SmallLabel(progress_);
    figures_->setWordWrap(false);
    const QFontMetrics metrics(figures_->font());
    figures_->setFixedSize(
        std::max(metrics.horizontalAdvance(QStringLiteral("1023.99 MiB of 1023.99 MiB")),
                 metrics.horizontalAdvance(QStringLiteral("1023.9 KiB/s, 59 min 59 s left"))) +
            4,
        2 * metrics.lineSpacing() + 2);
    figures_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    progressLines->addWidget(bar_);
    progressLines->addWidget(figures_);
    progressLines->addStretch();
    loadedLabel_ = new QLabel("0", parent);
    failedLabel_ = new QLabel("0", parent);
    for (QLabel* count : {loadedLabel_, failedLabel_})
        count->setAlignment(Qt::AlignRight | Qt::AlignTop);
    restart_ = new QPushButton(tr("Restart"), parent);
    restart_->setToolTip(tr("Start this port again; the other ports go on."));
    // Its column is kept while it is hidden: the rows do not widen when a port fails.
    QSizePolicy keep = restart_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    restart_->setSizePolicy(keep);
    restart_->hide();
    reason_ = new QLabel(parent);
    reason_->setWordWrap(true);
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reason_->hide();
    connect(restart_, &QPushButton::clicked, this, [this] { emit restartAsked(this); });
    ShowDevice(port);
}

StationPortRow::~StationPortRow() {
    if (beat_ != nullptr) beat_->Forget(this);
    // The row and its widgets are children of the rows' box: the row, made first, goes first
    // and takes its widgets with it.
    for (QWidget* widget :
         {static_cast<QWidget*>(choice_), static_cast<QWidget*>(device_),
          static_cast<QWidget*>(state_), static_cast<QWidget*>(progress_),
          static_cast<QWidget*>(loadedLabel_), static_cast<QWidget*>(failedLabel_),
          static_cast<QWidget*>(restart_), static_cast<QWidget*>(reason_)}) {
        delete widget;
    }
}

void StationPortRow::Place(QGridLayout* grid, int line) {
    grid->addWidget(choice_, line, 0, Qt::AlignTop);
    grid->addWidget(device_, line, 1, Qt::AlignTop);
    grid->addWidget(state_, line, 2, Qt::AlignTop);
    // The bar and its figures beside the reason's line, so that the reason needs no line of
    // its own below them.
    grid->addWidget(progress_, line, 3, 2, 1, Qt::AlignTop);
    grid->addWidget(loadedLabel_, line, 4, Qt::AlignTop);
    grid->addWidget(failedLabel_, line, 5, Qt::AlignTop);
    grid->addWidget(restart_, line, 6, Qt::AlignTop);
    grid->addWidget(reason_, line + 1, 0, 1, 3);
}

bool StationPortRow::Chosen() const {
    return choice_->isChecked();
}

bool StationPortRow::Restartable() const {
    return inRun_ && ended_ && (end_ == CycleEnd::Failed || end_ == CycleEnd::Served);
}

void StationPortRow::ShowDevice(const ListedPort& port) {
    port_.device = port.device;
    port_.byId = port.byId;
    QStringList lines;
    if (port_.device.empty()) {
        lines << tr("no device");
    } else if (ComNumber(port_.name) > 0 || (added && port_.device != port_.name)) {
        lines << QString::fromStdString(port_.device);
    }
    if (!port_.byId.empty()) lines << QString::fromStdString(port_.byId);
    const QString text = lines.join('\n');
    device_->setText(Breakable(text));
    device_->setToolTip(text);
}

QString StationPortRow::DeviceText() const {
    return device_->text().remove(kBreak);
}

void StationPortRow::SetInRun(bool inRun) {
    inRun_ = inRun;
    // The check box is not the operator's to change during the run, but the port it names is
    // live: its name keeps the colours of an enabled control.
    QPalette palette = choice_->parentWidget()->palette();
    if (inRun) {
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    }
    choice_->setPalette(palette);
    ShowOutcome();
}

template <typename Call>
void StationPortRow::Post(Call call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    posted_.Post(std::move(call));
}

QString StationPortRow::StateWords() const {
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
        case State::Verifying: return tr("Burned, reading the flash back to verify it");
        case State::Rebooting: return tr("Burned, rebooting the receiver");
        case State::Loaded:
            return stopRequested_ || ended_
                       ? tr("Loaded and rebooted")
                       : tr("Loaded and rebooted. Waiting for the next receiver");
        case State::Failed:
            return ended_ ? tr("Failed, port stopped")
                          : tr("Failed, waiting for the next receiver");
        case State::Stopped: return tr("Stopped");
        case State::BurnLeft:
            return tr(
                "Stopped during the burn: the receiver goes on burning alone and was not "
                "rebooted. Let it finish before switching it off.");
    }
    return {};
}

QString StationPortRow::StateText() const {
    if (current_ == State::Failed) return StateWords() + ": " + failure_;
    return StateWords();
}

void StationPortRow::Enter(State state) {
    current_ = state;
    const bool progress =
        state == State::Downloading || state == State::Burning || state == State::Verifying;
    // A new figure starts from nothing; out of one, the bar and its words stand empty.
    if (progress) {
        meter_.Reset();
        figuresWritten_ = {};
    } else {
        SetBar(bar_, 0);
    }
    SetText(figures_, {});
    bar_->setTextVisible(progress);
    Refresh();
}

void StationPortRow::ShowOutcome() {
    const bool loaded = current_ == State::Loaded;
    const bool bad = current_ == State::Failed || current_ == State::BurnLeft;
    SetText(reason_, current_ == State::Failed ? failure_ : QString());
    reason_->setVisible(current_ == State::Failed && !failure_.isEmpty());
    restart_->setVisible(Restartable());
    // A tint of the palette's own window colour, so that the row's text stays readable in a
    // light palette and a dark one alike.
    QColor tint;
    if (loaded || bad) {
        const QColor window = choice_->parentWidget()->palette().color(QPalette::Window);
        tint = Blend(window, loaded ? QColor(40, 170, 60) : QColor(220, 40, 40), 0.28);
    }
    if (tint != tint_) {
        tint_ = tint;
        choice_->parentWidget()->update(Band());
    }
}

QRect StationPortRow::Band() const {
    QRect band;
    for (const QWidget* widget :
         {static_cast<const QWidget*>(choice_), static_cast<const QWidget*>(device_),
          static_cast<const QWidget*>(state_), static_cast<const QWidget*>(progress_),
          static_cast<const QWidget*>(reason_)}) {
        if (!widget->isHidden()) band |= widget->geometry();
    }
    // From side to side of the rows, and a little above and below the row's own widgets.
    const QWidget* rows = choice_->parentWidget();
    return QRect(0, band.top() - 2, rows->width(), band.height() + 4);
}

void StationPortRow::Refresh() {
    SetText(state_, StateWords());
    SetText(loadedLabel_, QString::number(loaded_));
    SetText(failedLabel_, QString::number(failed_));
    ShowOutcome();
    emit stateChanged(current_, StateText());
}

void StationPortRow::Begin(bool continueOnDiffer) {
    continueOnDiffer_ = continueOnDiffer;
    stopRequested_ = false;
    ended_ = false;
    end_ = CycleEnd::Served;
    loaded_ = 0;
    failed_ = 0;
    message_.clear();
    failure_.clear();
    failedLabel_->setToolTip({});
    Enter(State::Idle);
}

void StationPortRow::Restarted() {
    stopRequested_ = false;
    ended_ = false;
    end_ = CycleEnd::Served;
    message_.clear();
    Enter(State::Idle);
}

void StationPortRow::StopRequested() {
    if (ended_) return;
    stopRequested_ = true;
    if (current_ == State::Burning || current_ == State::Verifying || current_ == State::Rebooting)
        Refresh();
}

void StationPortRow::ReceiverEnded(const ReceiverReport& report, const PortTally& tally) {
    loaded_ = tally.loaded;
    failed_ = tally.failed;
    switch (report.result) {
        case ReceiverResult::Loaded:
        case ReceiverResult::Dumped: Enter(State::Loaded); break;
        case ReceiverResult::Failed:
            // The failure in its own words; an answer the station gave for the operator says
            // which setting gave it.
            failure_ = QString::fromStdString(FailureReason(report.failure));
            if (failure_.isEmpty() ||
                (report.failure.kind == FailureKind::Declined && !message_.isEmpty())) {
                failure_ = message_;
            }
            if (failure_.isEmpty()) failure_ = ToQt(StageName(report.failure.stage));
            // Kept where the operator can find it once the port serves the next receiver.
            failedLabel_->setToolTip(failure_);
            Enter(State::Failed);
            break;
        case ReceiverResult::Cancelled: Enter(State::Stopped); break;
    }
}

void StationPortRow::PortEnded(CycleEnd end) {
    ended_ = true;
    end_ = end;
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
        case Stage::Verify:
            if (started) Reach(State::Verifying);
            if (event.step == StageStep::Succeeded) Reach(State::Rebooting);
            return;
        default: return;
    }
}

void StationPortRow::OnProgress(const ProgressEvent& event) {
    // Only the latest figure is kept, and shown at the window's next beat.
    bool due = false;
    {
        std::lock_guard lock(figureMutex_);
        // The figure's own time, not the time the window gets to it: the rate stays true.
        latest_ = Figure{event, ProgressMeter::Clock::now()};
        due = !figureAwaited_;
        figureAwaited_ = true;
    }
    if (!due) return;
    if (beat_ != nullptr) {
        beat_->Due(this);
    } else {
        Post([this] { ShowFigure(); });
    }
}

void StationPortRow::ShowFigure() {
    Figure figure;
    {
        std::lock_guard lock(figureMutex_);
        figure = latest_;
        figureAwaited_ = false;
    }
    const ProgressEvent& event = figure.event;
    const bool shown = event.what == ProgressOf::Burn     ? current_ == State::Burning
                       : event.what == ProgressOf::Verify ? current_ == State::Verifying
                                                          : current_ == State::Downloading;
    if (!shown) return;
    SetBar(bar_, event.percent);
    meter_.Update(event.done, event.total, figure.at);
    if (figure.at - figuresWritten_ >= kFiguresEvery || event.done >= event.total) {
        figuresWritten_ = figure.at;
        // "1.25 MiB of 2.00 MiB" over "11.3 KiB/s, 1 min 52 s left".
        QString text = QString::fromStdString(meter_.Text());
        if (const auto comma = text.indexOf(QStringLiteral(", ")); comma >= 0)
            text.replace(comma, 2, QChar('\n'));
        SetText(figures_, text);
    }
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
