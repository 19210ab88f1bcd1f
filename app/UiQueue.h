#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

// Calls carried over to the thread a window lives on, in the order they were posted, from any
// thread and without waiting. The calls are held in a queue of this program's own, under its
// own lock, and only a bare wake-up goes through Qt's event queue: every hand-off from a job's
// thread to a window is one that a race checker can see.
class UiQueue : public QObject {
    Q_OBJECT

  public:
    explicit UiQueue(QObject* owner);

    // Runs `call` on the owner's thread: at once when called there, else as soon as the
    // owner's thread serves its events.
    void Post(std::function<void()> call);
    // Runs `call` on the owner's thread once it next serves its events, even when called there
    // (a request that must wait for the window's event loop to run).
    void Later(std::function<void()> call);

  private:
    Q_INVOKABLE void RunPosted();

    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    bool wakeQueued_ = false;
};
