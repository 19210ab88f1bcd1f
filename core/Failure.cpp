/*
 * Turns a failure's stage and kind into the short names a record or summary uses. It also builds
 * the operator's texts from a failure: the port-lost message with the system's reason in brackets,
 * and the failure text with its details after one space.
 */
#include "core/Failure.h"

std::string_view StageName(Stage stage) {
    switch (stage) {
        case Stage::None: return "";
        case Stage::Image: return "image";
        case Stage::PortTest: return "port test";
        case Stage::ReceiverInfo: return "receiver information";
        case Stage::Address: return "address";
        case Stage::Download: return "download";
        case Stage::Burn: return "burn";
        case Stage::Reboot: return "reboot";
        case Stage::Dump: return "dump";
        case Stage::Verify: return "verify";
    }
    // Reached only for a value outside the named cases, which gets the same empty name as
    // Stage::None.
    return "";
}

std::string_view KindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::None: return "";
        case FailureKind::PortOpen: return "port";
        case FailureKind::PortLost: return "port lost";
        case FailureKind::NoAnswer: return "no answer";
        case FailureKind::BadReply: return "bad reply";
        case FailureKind::Refused: return "refused";
        case FailureKind::Incompatible: return "incompatible";
        case FailureKind::File: return "file";
        case FailureKind::Declined: return "declined";
        case FailureKind::Cancelled: return "cancelled";
        case FailureKind::Interrupted: return "interrupted";
        case FailureKind::Mismatch: return "mismatch";
    }
    return "";
}

std::string PortWentAway(const std::string& reason) {
    std::string text = "The serial port went away: check the cable or adapter";
    // An empty reason adds nothing, so the text ends "cable or adapter."; a reason of "EIO" makes
    // it end "cable or adapter (EIO).".
    if (!reason.empty()) text += " (" + reason + ")";
    return text + ".";
}

std::string FailureReason(const Failure& failure) {
    if (failure.details.empty()) return failure.text;
    return failure.text + " " + failure.details;
}
