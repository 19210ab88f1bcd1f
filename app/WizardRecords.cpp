/*
 * Opens the default records file at the first Ready call that gets through, and keeps the outcome:
 * a store, a note that it cannot write, or no store at all.
 */
#include "app/WizardRecords.h"

bool WizardRecords::Ready(const std::function<bool(const std::string& question)>& ask,
                          std::function<void(const std::string& notice)> waiting) {
    if (decided_) return true;
    auto store = std::make_unique<RecordStore>(DefaultRecordsPath());
    store->SetWaitingNotice(std::move(waiting));
    switch (store->Open()) {
        case RecordStore::Status::Ready: break;
        case RecordStore::Status::Unwritable:
            // The receivers are served all the same; each record that is lost says so.
            note_ = "The receivers' records cannot be written: " + store->Problem();
            break;
        case RecordStore::Status::Refused:
            // Declining returns false with decided_ still unset, so the next call opens the file
            // and asks again.
            if (!ask(store->Problem() + "\n\nGo on without keeping the receivers' records?"))
                return false;
            // Dropping the store leaves Sink null, the mark of going on without records.
            store.reset();
            break;
    }
    store_ = std::move(store);
    decided_ = true;
    return true;
}
