#include "app/WizardWindow.h"
#include "app/NoticeIcons.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "app/BurnPage.h"
#include "app/RecordsWindow.h"
#include "app/SourcePage.h"
#include "app/TransferPage.h"
#include "app/WizardIds.h"
#include "core/PortNames.h"
#include "resources/PageTexts.h"

namespace {

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

WizardWindow::WizardWindow(CycleSettings settings, QWidget* parent)
    : QDialog(parent), run_(*this), cycle_(run_, settings) {
    setWindowTitle(ToQt(texts::kWindowTitle));
    stack_ = new QStackedWidget(this);
    sourcePage_ = new SourcePage(*this);
    transferPage_ = new TransferPage(*this);
    burnPage_ = new BurnPage(*this);
    stack_->addWidget(sourcePage_);
    stack_->addWidget(transferPage_);
    stack_->addWidget(burnPage_);

    // Left of the buttons, so that it takes no room from the pages.
    tally_ = new QLabel(this);
    tally_->setObjectName("recordTally");
    // Its room is kept on page 1 as well, so that the window does not change size.
    QSizePolicy keep = tally_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    tally_->setSizePolicy(keep);
    tally_->hide();
    tally_->setText(ToQt(TallyText()));
    recordNote_ = new QLabel(this);
    recordNote_->setObjectName("recordNote");
    recordNote_->setWordWrap(true);
    recordNote_->hide();

    // The records of every receiver served, at any moment of a run.
    recordsButton_ = new QPushButton(tr("&Records..."), this);
    recordsButton_->setObjectName("records");
    recordsButton_->setAutoDefault(false);
    connect(recordsButton_, &QPushButton::clicked, this, [this] { OpenRecordsWindow(this); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(recordsButton_);
    buttons->addWidget(tally_);
    buttons->addStretch();
    // Alt and the underlined letter press a button; Escape is Cancel's.
    const std::array<std::pair<int, const char*>, 4> labels = {{{ids::kBack, "< &Back"},
                                                                {ids::kNext, "&Next >"},
                                                                {ids::kFinish, "&Finished"},
                                                                {ids::kCancel, "Cancel"}}};
    for (auto [id, text] : labels) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setObjectName(QString::number(id));
        button->setAutoDefault(false);
        buttons_[id] = button;
        buttons->addWidget(button);
    }
    buttons_[ids::kNext]->setDefault(true);  // Enter means Next, on every page
    connect(buttons_[ids::kBack], &QPushButton::clicked, this, &WizardWindow::Back);
    connect(buttons_[ids::kNext], &QPushButton::clicked, this, &WizardWindow::Next);
    connect(buttons_[ids::kFinish], &QPushButton::clicked, this, &WizardWindow::Finish);
    connect(buttons_[ids::kCancel], &QPushButton::clicked, this, &WizardWindow::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stack_, 1);
    layout->addWidget(recordNote_);
    layout->addLayout(buttons);
    // No smaller than the pages; larger gives the paths and the lines of text more room.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setSizeGripEnabled(true);
    SetActivePage(0);

    // The time waited for a receiver, and the countdown of the pause.
    auto* clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, [this] { Tick(); });
    clock->start(1000);
}

WizardWindow::~WizardWindow() {
    Shutdown();
}

WizardPage* WizardWindow::Page(int index) const {
    return static_cast<WizardPage*>(stack_->widget(index));
}

void WizardWindow::SetActivePage(int index) {
    OnUiThread([this, index] {
        if (index < 0 || index >= stack_->count() || closing_) return;
        stack_->setCurrentIndex(index);
        tally_->setVisible(index >= 1);
        Page(index)->OnSetActive();
    });
}

int WizardWindow::ActivePage() const {
    return stack_->currentIndex();
}

QPushButton* WizardWindow::Button(int id) const {
    auto found = buttons_.find(id);
    return found == buttons_.end() ? nullptr : found->second;
}

QWidget* WizardWindow::Control(int id) const {
    if (id == ids::kTally) return tally_;
    for (int i = 0; i < stack_->count(); ++i) {
        if (QWidget* control = Page(i)->Control(id)) return control;
    }
    return nullptr;
}

void WizardWindow::Back() {
    if (!Button(ids::kBack)->isEnabled() || cycle_.Phase() == CyclePhase::Pausing) return;
    int current = ActivePage();
    // The cycle that failed may still be writing its receiver's record: the burn page's way
    // back starts a cycle of its own, which would wait for it.
    if (current == 2 && cycle_.Running()) return;
    if (Page(current)->OnWizardBack() == -1) return;
    // Page 2's way back leaves the cycle to end; Next waits until it has.
    SetActivePage(current - 1);
}

void WizardWindow::Next() {
    if (!Button(ids::kNext)->isEnabled()) return;
    // In the pause after a good load: the next receiver is knocked for at once.
    if (cycle_.Phase() == CyclePhase::Pausing) {
        cycle_.KnockNow();
        return;
    }
    // The last cycle is still ending (its record being written): starting now would wait.
    if (ActivePage() == 0 && cycle_.Running()) return;
    // Only page 1 moves on by itself; the cycle brings up pages 2 and 3.
    if (ActivePage() != 0 || !RecordsReady() || Page(0)->OnWizardNext() == -1) return;
    cycle_.SetRecordSink(records_.Sink());
    if (!choicePath_.isEmpty()) SaveChoice(choicePath_, sourcePage_->Chosen());
    {
        std::lock_guard lock(boxMutex_);
        answerForTheRun_.reset();
    }
    const SourceChoice& source = run_.source;
    SetPortName(!source.portName.empty() ? source.portName : FormatPortName(source.portIndex + 1));
    cycle_.Start(std::move(sourcePage_->DumpTarget()));
}

void WizardWindow::RememberChoicesIn(const QString& path) {
    choicePath_ = path;
    if (std::optional<RememberedChoice> last = LoadChoice(path)) sourcePage_->Restore(*last);
}

bool WizardWindow::RecordsReady() {
    const bool noteBefore = !records_.Note().empty();
    const auto waiting = [this](const std::string& notice) {
        ui_.Post([this, text = ToQt(notice)] {
            recordNote_->setText(text);
            recordNote_->show();
            waitingNoteShown_ = true;
        });
    };
    if (!records_.Ready([this](const std::string& question) { return AskYesNo(question); },
                        waiting)) {
        return false;
    }
    if (!noteBefore && !records_.Note().empty()) {
        recordNote_->setText(ToQt(records_.Note()));
        recordNote_->show();
    }
    return true;
}

void WizardWindow::OnReceiverEnded(const ReceiverReport& report) {
    WizardView::OnReceiverEnded(report);
    // The cycle goes on with the next receiver; the notes follow when the window gets to them.
    ui_.Post([this, report] { ReceiverEnded(report); });
}

void WizardWindow::OnCycleEnded(CycleEnd end) {
    OnUiThread([this, end] {
        // Escape or close came while the receiver burned: now it is rebooted, the window goes.
        // A burn that failed stays on screen: the operator must see it.
        const bool close = closeWhenEnded_.exchange(false) && end != CycleEnd::Failed;
        if (close && !closing_) done(QDialog::Rejected);
    });
}

void WizardWindow::CallOperator() {
    QApplication::alert(this);
    if (soundOn) QApplication::beep();
}

void WizardWindow::ReceiverEnded(const ReceiverReport& report) {
    ++receiversEnded_;
    if (report.result != ReceiverResult::Cancelled) CallOperator();
    if (waitingNoteShown_ && report.recordWarning.empty()) {
        recordNote_->hide();  // the record waited, and is written
        waitingNoteShown_ = false;
    }
    if (!report.rebootWarning.empty()) {
        recordNote_->setText(ToQt(report.rebootWarning));
        recordNote_->show();
        waitingNoteShown_ = false;
    }
    if (!report.recordWarning.empty()) {
        waitingNoteShown_ = false;
        // Numbered since the wizard started, so that each lost record reads as a new note.
        recordNote_->setText(
            QString("Receiver %1: %2").arg(receiversEnded_).arg(ToQt(report.recordWarning)));
        recordNote_->show();
    }
}

void WizardWindow::WaitOutTheReceiver() {
    // The receiver must not be interrupted: the page says so (after what the cycle has queued
    // for it), and the window goes once the receiver has been rebooted, or stays on a failure.
    ui_.Later([this] { ExplainBurnWait(); });
    closeWhenEnded_ = true;
    cycle_.FinishFromBurnPage();
}

void WizardWindow::Finish() {
    if (!Button(ids::kFinish)->isEnabled()) return;
    // Pressed just as a read-back begins: the window waits for its verdict.
    const CyclePhase phase = cycle_.Phase();
    if (phase == CyclePhase::Burning || phase == CyclePhase::Verifying) {
        return WaitOutTheReceiver();
    }
    if (Page(ActivePage())->OnWizardFinish() == -1) return;
    // Finished after a good load lets the cycle end with the reboot, never before it.
    finishing_ = true;
    accept();
}

void WizardWindow::reject() {
    if (!sessionEnding_) {
        const CyclePhase phase = cycle_.Phase();
        if (phase == CyclePhase::Pausing) {
            // The receiver is rebooted already: the cycle ends at once, as with Finished.
            finishing_ = true;
            QDialog::reject();
            return;
        }
        if (phase == CyclePhase::Burning || phase == CyclePhase::Verifying ||
            phase == CyclePhase::Rebooting) {
            return WaitOutTheReceiver();
        }
        // Otherwise every road out is the Cancel button's.
        if (!Button(ids::kCancel)->isEnabled()) return;
        if (cycle_.RequestStop(StopKind::Cancel) == StopAnswer::Refused) return;
    }
    QDialog::reject();
}

void WizardWindow::EndSession() {
    sessionEnding_ = true;
    done(QDialog::Rejected);
}

void WizardWindow::EndSessionSoon() {
    ui_.Later([this] { EndSession(); });
}

void WizardWindow::done(int result) {
    // The window goes at once; the cycle ends behind it (a knock's text goes out whole, an
    // answer on its way is let come, the record is written) while its events are served.
    hide();
    Shutdown();
    QDialog::done(result);
}

void WizardWindow::Shutdown() {
    if (shutDown_.exchange(true)) return;
    closing_ = true;
    if (finishing_ && !sessionEnding_) {
        cycle_.FinishFromBurnPage();
    } else {
        cycle_.RequestStop(StopKind::Now);
    }
    // Nothing the cycle does waits for this thread, and a stop ends its waits at once; the
    // window's events are still served until it has ended (a record may be being written).
    while (cycle_.Running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    cycle_.Join();
    run_.port.Close();
    sourcePage_->DumpTarget().Discard();
}

void WizardWindow::OnUiThread(std::function<void()> call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    if (shutDown_) return;
    // Queued, in order, and never waited for: the cycle's thread must not wait for this one,
    // which may itself be waiting for the cycle (Finished, a close).
    ui_.Post(std::move(call));
}

int WizardWindow::WaitForAnswer(const std::function<void(std::function<void(int)>)>& ask,
                                int fallback) {
    {
        std::lock_guard lock(boxMutex_);
        if (questionsAbandoned_) return fallback;
        boxAnswer_.reset();
    }
    ui_.Post([this, ask, fallback] {
        auto answer = [this](int button) {
            {
                std::lock_guard lock(boxMutex_);
                boxAnswer_ = button;
            }
            boxAnswered_.notify_all();
        };
        if (closing_) return answer(fallback);
        ask(answer);
    });
    // Every stop ends this wait at once (AbandonQuestions).
    std::unique_lock lock(boxMutex_);
    boxAnswered_.wait(lock, [this] { return boxAnswer_.has_value() || questionsAbandoned_; });
    return boxAnswer_.value_or(fallback);
}

int WizardWindow::WaitForBox(const std::function<QMessageBox*()>& make, int fallback) {
    return WaitForAnswer(
        [this, make](std::function<void(int)> answer) {
            QMessageBox* box = make();
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            connect(box, &QMessageBox::finished, this, [answer, box](int) {
                QAbstractButton* clicked = box->clickedButton();
                answer(clicked ? box->standardButton(clicked) : QMessageBox::NoButton);
            });
            openBox_ = box;
            box->open();
        },
        fallback);
}

void WizardWindow::AbandonQuestions() {
    {
        std::lock_guard lock(boxMutex_);
        questionsAbandoned_ = true;
    }
    boxAnswered_.notify_all();
    ui_.Post([this] {
        if (openBox_) openBox_->reject();
    });
}

void WizardWindow::ResumeQuestions() {
    std::lock_guard lock(boxMutex_);
    questionsAbandoned_ = false;
}

void WizardWindow::ShowControl(int controlId, bool visible) {
    OnUiThread([this, controlId, visible] {
        if (QWidget* control = Control(controlId)) control->setVisible(visible);
    });
}

void WizardWindow::SetControlText(int controlId, std::string_view text) {
    QString value = ToQt(text);
    OnUiThread([this, controlId, value] {
        if (auto* label = qobject_cast<QLabel*>(Control(controlId))) label->setText(value);
    });
}

void WizardWindow::EnableButton(int buttonId, bool enabled) {
    OnUiThread([this, buttonId, enabled] {
        if (QPushButton* button = Button(buttonId)) button->setEnabled(enabled);
    });
}

void WizardWindow::SetProgressPosition(int barId, int position) {
    OnUiThread([this, barId, position] {
        if (auto* bar = qobject_cast<QProgressBar*>(Control(barId))) bar->setValue(position);
    });
}

void WizardWindow::SetProgressRange(int barId, int lowest, int highest) {
    OnUiThread([this, barId, lowest, highest] {
        if (auto* bar = qobject_cast<QProgressBar*>(Control(barId))) bar->setRange(lowest, highest);
    });
}

void WizardWindow::OnNotice(const Notice& message) {
    auto make = [this, message] {
        auto* box = new QMessageBox(IconOf(message.level),
                                    message.owner == MessageOwner::Application
                                        ? QApplication::applicationName()
                                        : QString::fromStdString(message.caption),
                                    QString::fromStdString(message.text), QMessageBox::Ok, this);
        if (!message.details.empty())
            box->setInformativeText(QString::fromStdString(message.details));
        return box;
    };
    if (showMessage) {
        OnUiThread([this, message] {
            if (!closing_) showMessage(message);
        });
    } else if (QThread::currentThread() == thread()) {
        std::unique_ptr<QMessageBox> box(make());
        box->exec();
    } else {
        WaitForBox(make, QMessageBox::Ok);
    }
}

bool WizardWindow::Ask(const Question& question) {
    {
        std::lock_guard lock(boxMutex_);
        if (question.forEveryReceiver && answerForTheRun_) return *answerForTheRun_;
    }
    return AskYesNo(question.text, question.forEveryReceiver);
}

bool WizardWindow::AskYesNo(std::string_view text, bool forTheRun) {
    QString question = ToQt(text);
    OnUiThread([this] { CallOperator(); });
    if (askYesNo) {
        auto ask = [this, question](std::function<void(int)> answer) {
            answer(askYesNo(question, QApplication::applicationName()) ? QMessageBox::Yes
                                                                       : QMessageBox::No);
        };
        if (QThread::currentThread() == thread()) {
            return askYesNo(question, QApplication::applicationName());
        }
        return WaitForAnswer(ask, QMessageBox::No) == QMessageBox::Yes;
    }
    // No is the default: Enter pressed out of habit must not replace a file or change a
    // receiver's layout.
    auto make = [this, question, forTheRun] {
        auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), question,
                                    QMessageBox::Yes | QMessageBox::No, this);
        box->setDefaultButton(QMessageBox::No);
        if (forTheRun) {
            auto* keep = new QCheckBox(tr("&Apply to every receiver of this run"), box);
            box->setCheckBox(keep);
            // Read when the box closes; the answer is kept for the run only if it is ticked.
            connect(box, &QMessageBox::finished, this, [this, box, keep] {
                QAbstractButton* clicked = box->clickedButton();
                if (!keep->isChecked() || !clicked) return;
                std::lock_guard lock(boxMutex_);
                answerForTheRun_ = box->standardButton(clicked) == QMessageBox::Yes;
            });
        }
        return box;
    };
    if (QThread::currentThread() == thread()) {
        std::unique_ptr<QMessageBox> box(make());
        return box->exec() == QMessageBox::Yes;
    }
    return WaitForBox(make, QMessageBox::No) == QMessageBox::Yes;
}
