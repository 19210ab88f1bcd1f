/*
 * The wizard dialog stacks the three pages, builds the four buttons keyed by id and routes each
 * click through the current page's handler, which can keep the page by returning -1. Calls from
 * the job thread to the display are carried out with a blocking queued call, so the job waits
 * until the widget has changed; the two page messages are posted instead and dropped once closing.
 * Shutdown runs once, from done() or the destructor: it stops any pause, asks the job to stop and
 * serves events until the job has ended, so the job's blocking calls can finish.
 */
#include "app/CMyPropertySheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

#include "app/CMyPropertyPage1.h"
#include "app/CMyPropertyPage2.h"
#include "app/CMyPropertyPage3.h"
#include "core/Ids.h"
#include "resources/PageTexts.h"

namespace {

// An explicit length lets a string_view without a terminator convert.
QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Any other value shows no icon.
QMessageBox::Icon IconOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Stop: return QMessageBox::Critical;
        case MessageIcon::Exclamation: return QMessageBox::Warning;
        case MessageIcon::Information: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

}  // namespace

// run_ is declared before jobs_, so the run exists when the jobs are built from it.
CMyPropertySheet::CMyPropertySheet(QWidget* parent) : QDialog(parent), run_(*this), jobs_(run_) {
    setWindowTitle(ToQt(texts::kWindowTitle));
    stack_ = new QStackedWidget(this);
    page1_ = new CMyPropertyPage1(*this);
    page2_ = new CMyPropertyPage2(*this);
    page3_ = new CMyPropertyPage3(*this);
    stack_->addWidget(page1_);
    stack_->addWidget(page2_);
    stack_->addWidget(page3_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    const std::array<std::pair<int, const char*>, 4> labels = {{{ids::kBack, "< Back"},
                                                                {ids::kNext, "Next >"},
                                                                {ids::kFinish, "Finished"},
                                                                {ids::kCancel, "Cancel"}}};
    // Each button's object name is its id as a number.
    for (auto [id, text] : labels) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setObjectName(QString::number(id));
        // No button becomes default by focus, so Enter always means Next.
        button->setAutoDefault(false);
        buttons_[id] = button;
        buttons->addWidget(button);
    }
    buttons_[ids::kNext]->setDefault(true);  // Enter means Next, on every page
    connect(buttons_[ids::kBack], &QPushButton::clicked, this, &CMyPropertySheet::Back);
    connect(buttons_[ids::kNext], &QPushButton::clicked, this, &CMyPropertySheet::Next);
    connect(buttons_[ids::kFinish], &QPushButton::clicked, this, &CMyPropertySheet::Finish);
    connect(buttons_[ids::kCancel], &QPushButton::clicked, this, &CMyPropertySheet::CancelWizard);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stack_);
    layout->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    pauseTimer_.setSingleShot(true);
    connect(&pauseTimer_, &QTimer::timeout, this, [this] {
        // Moved out first, so a callback that starts another pause can set afterPause_ anew while
        // it runs.
        auto then = std::move(afterPause_);
        if (then) then();
    });
    // Activating page 0 runs its OnSetActive, which sets the buttons.
    SetActivePage(0);
}

CMyPropertySheet::~CMyPropertySheet() {
    Shutdown();
}

CWizardPage* CMyPropertySheet::Page(int index) const {
    return static_cast<CWizardPage*>(stack_->widget(index));
}

void CMyPropertySheet::SetActivePage(int index) {
    // Out-of-range indices and page changes while closing are ignored; showing page 1 marks the
    // transfer page as shown for Cancel.
    if (index < 0 || index >= stack_->count() || closing_) return;
    stack_->setCurrentIndex(index);
    if (index == 1) page2Shown_ = true;
    Page(index)->OnSetActive();
}

int CMyPropertySheet::ActivePage() const {
    return stack_->currentIndex();
}

QPushButton* CMyPropertySheet::Button(int id) const {
    auto found = buttons_.find(id);
    return found == buttons_.end() ? nullptr : found->second;
}

// Pages are searched in order and the first control with the id wins.
QWidget* CMyPropertySheet::Control(int id) const {
    for (int i = 0; i < stack_->count(); ++i) {
        if (QWidget* control = Page(i)->Control(id)) return control;
    }
    return nullptr;
}

void CMyPropertySheet::PauseThen(std::chrono::milliseconds duration, std::function<void()> then) {
    afterPause_ = std::move(then);
    // A new call replaces the pending callback and restarts the timer; e.g. 2000 ms at scale 0.01
    // fires after 20 ms.
    pauseTimer_.start(static_cast<int>(static_cast<double>(duration.count()) * pauseScale_));
}

void CMyPropertySheet::Back() {
    // Ignored while a pause runs or while the button is off; SetActivePage drops the step back
    // from page 0.
    if (Pausing() || !Button(ids::kBack)->isEnabled()) return;
    int current = ActivePage();
    if (Page(current)->OnWizardBack() == -1) return;
    SetActivePage(current - 1);
}

void CMyPropertySheet::Next() {
    if (Pausing() || !Button(ids::kNext)->isEnabled()) return;
    int current = ActivePage();
    if (Page(current)->OnWizardNext() == -1) return;
    // Next on the last page stays there once the page has accepted it.
    if (current + 1 < stack_->count()) SetActivePage(current + 1);
}

void CMyPropertySheet::Finish() {
    // Unlike Back and Next, Finish and Cancel are not held back by a pause.
    if (!Button(ids::kFinish)->isEnabled()) return;
    if (Page(ActivePage())->OnWizardFinish() == -1) return;
    accept();
}

void CMyPropertySheet::CancelWizard() {
    if (!Button(ids::kCancel)->isEnabled()) return;
    // The transfer page's cancel runs whichever page is up, once it has been shown.
    if (page2Shown_) page2_->OnCancel();
    reject();
}

// accept and reject both end here, so every way of closing shuts the run down.
void CMyPropertySheet::done(int result) {
    Shutdown();
    QDialog::done(result);
}

void CMyPropertySheet::Shutdown() {
    // exchange lets only the first of done and the destructor run the body.
    if (shutDown_.exchange(true)) return;
    closing_ = true;
    pauseTimer_.stop();
    afterPause_ = nullptr;
    // The job may be waiting for a call it made to this thread: keep serving them until it
    // has ended, then join it.
    run_.stop.Request();
    jobs_.burnFlashEvent.Cancel();
    run_.port.Close();
    // processEvents serves the job's blocking calls already queued; without it the job could wait
    // on this thread forever and never end.
    while (jobs_.Running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    jobs_.Stop();
    run_.port.Close();
    run_.page1.imageFile.Reset();
}

int CMyPropertySheet::OnStartJob() {
    // Nothing starts while closing; 1 is returned as the handler's result.
    if (closing_) return 1;
    return jobs_.OnStartJob();
}

void CMyPropertySheet::OnUiThread(const std::function<void()>& call) {
    // On the user interface thread the call runs directly, since a blocking queued call to the own
    // thread would deadlock.
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    // After shutdown, calls from other threads are dropped instead of waiting.
    if (shutDown_) return;
    QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

void CMyPropertySheet::ShowControl(int controlId, bool visible) {
    OnUiThread([this, controlId, visible] {
        if (QWidget* control = Control(controlId)) control->setVisible(visible);
    });
}

void CMyPropertySheet::SetControlText(int controlId, std::string_view text) {
    // Converted before the hop, so the call holds its own copy of the text.
    QString value = ToQt(text);
    OnUiThread([this, controlId, value] {
        // Only labels take text; any other control with the id is left alone.
        if (auto* label = qobject_cast<QLabel*>(Control(controlId))) label->setText(value);
    });
}

void CMyPropertySheet::EnableButton(int buttonId, bool enabled) {
    OnUiThread([this, buttonId, enabled] {
        if (QPushButton* button = Button(buttonId)) button->setEnabled(enabled);
    });
}

void CMyPropertySheet::SetProgressPosition(int barId, int position) {
    OnUiThread([this, barId, position] {
        if (auto* bar = qobject_cast<QProgressBar*>(Control(barId))) bar->setValue(position);
    });
}

void CMyPropertySheet::SetProgressRange(int barId, int lowest, int highest) {
    OnUiThread([this, barId, lowest, highest] {
        if (auto* bar = qobject_cast<QProgressBar*>(Control(barId))) bar->setRange(lowest, highest);
    });
}

void CMyPropertySheet::ShowMessage(const MessageBoxRequest& message) {
    OnUiThread([this, message] {
        // A hook set on the sheet replaces the message box.
        if (showMessage) {
            showMessage(message);
            return;
        }
        QMessageBox box(IconOf(message.icon),
                        message.owner == MessageOwner::Application
                            ? QApplication::applicationName()
                            : QString::fromStdString(message.caption),
                        QString::fromStdString(message.text), QMessageBox::Ok, this);
        if (!message.details.empty())
            box.setInformativeText(QString::fromStdString(message.details));
        box.exec();
    });
}

// The caption argument is not used; the title is always the application's name.
bool CMyPropertySheet::AskYesNo(std::string_view text, std::string_view) {
    bool yes = false;
    QString question = ToQt(text);
    // yes is captured by reference because OnUiThread waits; a call dropped after shutdown leaves
    // it false.
    OnUiThread([this, &yes, question] {
        if (askYesNo) {
            yes = askYesNo(question, QApplication::applicationName());
            return;
        }
        yes = QMessageBox::warning(this, QApplication::applicationName(), question,
                                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    return yes;
}

void CMyPropertySheet::PostPageMessage(int messageId) {
    // Queued even from the user interface thread, so the page handler runs later from the event
    // loop and is skipped if closing has begun; ids other than these two do nothing.
    QMetaObject::invokeMethod(
        this,
        [this, messageId] {
            if (closing_) return;
            if (messageId == ids::WM_SHOW_BURN_PAGE) page2_->OnShowBurnPage();
            if (messageId == ids::WM_BURN_DONE) page3_->OnBurnDone();
        },
        Qt::QueuedConnection);
}
