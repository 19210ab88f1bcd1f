#pragma once

// Receive time limits of the receiver's console, as counts of polls (see kNominalPoll).
inline constexpr int kEchoPolls = 50000;          // echo of each command byte
inline constexpr int kComtestEchoPolls = 100000;  // echo of "comtest"; bytes after a burn tag
inline constexpr int kReplyPolls = 500000;        // acknowledgements and replies
inline constexpr int kBurnTagPolls = 2000000;     // the next burn progress tag

// What tells a receiver in a transfer to leave it and wait at its console again.
inline constexpr char kLeaveTransfer[] = "TIXE_DMC";
