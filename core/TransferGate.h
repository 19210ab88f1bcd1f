#pragma once

#include <mutex>

// Whether the receiver is in a transfer, and the moments when only its answer can tell: from
// the carriage return of "transfer N" (or "transferraw N") to its answer, and from the last
// frame to the answer that ends the transfer. A stop in such a moment does not cut the line:
// the answer comes within the reply limit, and the job ends once it has it. Then a receiver
// left in a transfer is told to leave it ("TIXE_DMC"), and one that is not hears nothing.
class TransferGate {
  public:
    // A new run: no transfer, no stop.
    void Reset() {
        std::lock_guard lock(mutex_);
        transferring_ = awaiting_ = stopped_ = false;
    }
    // The job sends what only the receiver's answer settles. False when the run is stopped
    // already: nothing is sent.
    bool Await() {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        awaiting_ = true;
        return true;
    }
    // The answer came, or did not: the receiver is in a transfer or not. True when the run was
    // stopped meanwhile: the job ends now.
    bool Settle(bool transferring) {
        std::lock_guard lock(mutex_);
        awaiting_ = false;
        transferring_ = transferring;
        return stopped_;
    }
    // The run is stopped. True when the line may be cut at once; false while an answer is on
    // its way (the job ends itself once it has it).
    bool Stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        return !awaiting_;
    }
    // The job sends what must reach the receiver whole and echoed (a text of the knock): a stop
    // meanwhile lets it finish. False when the run is stopped already: nothing is sent.
    bool Hold() { return Await(); }
    // The held text is through. True when the run was stopped meanwhile: the job ends now.
    bool Release() {
        std::lock_guard lock(mutex_);
        awaiting_ = false;
        return stopped_;
    }
    // The receiver has left the transfer, or was told to.
    void Leave() {
        std::lock_guard lock(mutex_);
        transferring_ = false;
    }
    bool Transferring() const {
        std::lock_guard lock(mutex_);
        return transferring_;
    }

  private:
    mutable std::mutex mutex_;
    bool transferring_ = false;
    bool awaiting_ = false;
    bool stopped_ = false;
};
