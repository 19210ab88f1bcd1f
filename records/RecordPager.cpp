/*
 * Runs RecordReader page reads on a worker thread started in the constructor. Ask stores the
 * request as next_ and raises wanted_. That wakes Run, and it makes the reader's abandon predicate
 * stop a read of an older generation; answers of stale generations are dropped.
 */
#include "records/RecordPager.h"

#include "records/RecordReader.h"

RecordPager::RecordPager(std::string path, std::function<void(PageAnswer)> answer)
    : path_(std::move(path)), answer_(std::move(answer)), thread_([this] { Run(); }) {}

RecordPager::~RecordPager() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    asked_.notify_one();
    thread_.join();
}

void RecordPager::Ask(PageRequest request) {
    {
        std::lock_guard lock(mutex_);
        wanted_ = request.generation;
        next_ = std::move(request);
    }
    asked_.notify_one();
}

void RecordPager::Run() {
    RecordReader reader(path_);
    unsigned reading = 0;
    // Set before Open, so that the reader can install its progress check.
    reader.AbandonWhen([&] {
        std::lock_guard lock(mutex_);
        return ending_ || wanted_ != reading;
    });
    bool opened = false;
    for (;;) {
        PageRequest request;
        {
            std::unique_lock lock(mutex_);
            asked_.wait(lock, [&] { return ending_ || next_.has_value(); });
            if (ending_) return;
            request = std::move(*next_);
            next_.reset();
            reading = request.generation;
        }
        PageAnswer answer;
        answer.generation = request.generation;
        // Opening is retried with each request until it succeeds.
        if (!opened) opened = reader.Open(RecordReader::Check::Layout, answer.problem);
        answer.read =
            opened && reader.Page(request.query, request.after ? &*request.after : nullptr,
                                  request.lastId, request.count, answer.rows, answer.problem);
        {
            std::lock_guard lock(mutex_);
            if (ending_) return;
            if (wanted_ != request.generation) continue;  // stopped for a newer one
        }
        answer_(std::move(answer));
    }
}
