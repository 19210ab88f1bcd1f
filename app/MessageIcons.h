#pragma once

#include <QMessageBox>

#include "core/Display.h"

// The icon a message box shows for a stage's message.
inline QMessageBox::Icon IconOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Stop: return QMessageBox::Critical;
        case MessageIcon::Exclamation: return QMessageBox::Warning;
        case MessageIcon::Information: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}
