#pragma once

#include <string>

#include "records/ReceiverRecord.h"

// Where the receiver cycle leaves each receiver's record, once the receiver's run has ended and
// before the next receiver is served.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    // Keeps the record for good; answers why it could not, for the operator's warning, or
    // nothing when it was kept.
    virtual std::string Write(const ReceiverRecord& record) = 0;
};
