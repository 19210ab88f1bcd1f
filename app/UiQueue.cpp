#include "app/UiQueue.h"

#include <QThread>

UiQueue::UiQueue(QObject* owner) : QObject(owner) {}

void UiQueue::Post(std::function<void()> call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    Later(std::move(call));
}

void UiQueue::Later(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (wakeQueued_) return;
        wakeQueued_ = true;
    }
    // By name: the event is Qt's own, and carries nothing of this program's.
    QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void UiQueue::RunPosted() {
    // One at a time, in order, each taken out before it runs: a call may post again.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty()) {
                wakeQueued_ = false;
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
    }
}
