/*
 * Sends the observer an error notice captioned "Error" that belongs to the stage's sheet.
 */
#include "core/RunObserver.h"

#include <utility>

void ShowError(RunObserver& observer, std::string text, NoticeLevel level, std::string details) {
    observer.OnNotice(
        Notice{std::move(text), "Error", level, MessageOwner::Sheet, std::move(details)});
}
