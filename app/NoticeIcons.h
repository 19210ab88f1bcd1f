#pragma once

#include <QMessageBox>

#include "core/RunObserver.h"

// The icon a message box shows for a stage's message.
inline QMessageBox::Icon IconOf(NoticeLevel level) {
    switch (level) {
        case NoticeLevel::Stop: return QMessageBox::Critical;
        case NoticeLevel::Warning: return QMessageBox::Warning;
        case NoticeLevel::Information: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}
