#pragma once

#include <functional>
#include <memory>
#include <string>

#include "records/RecordStore.h"

// The records file the wizard and the station window write to, the default one, opened when
// the first receiver is about to be served.
class WizardRecords {
  public:
    // Opens the file the first time. False when it is not a records file (or a newer
    // keyupgrade's) and the operator, asked through `ask`, would rather not go on without
    // records; then the next call asks again.
    // `waiting` is called, on the writing thread, when a record has waited a second for
    // another program that holds the file.
    bool Ready(const std::function<bool(const std::string& question)>& ask,
               std::function<void(const std::string& notice)> waiting = {});
    // Where the receivers' records go; null when the operator goes on without them.
    RecordSink* Sink() const { return store_.get(); }
    // Why records cannot be written, for a note; empty when they can.
    const std::string& Note() const { return note_; }

  private:
    std::unique_ptr<RecordStore> store_;
    bool decided_ = false;
    std::string note_;
};
