/*
 * Keeps the wizard's last choice in an INI file through QSettings. SaveChoice writes every field
 * under the "choice/" and "attention/" keys; LoadChoice reads them back, with a default for each
 * missing key, so the two must keep the same keys and encodings.
 */
#include "app/RememberedChoice.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

QString DefaultChoicePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/keyupgrade/wizard.ini";
}

std::optional<RememberedChoice> LoadChoice(const QString& path) {
    // With no path or no file there is nothing to restore, and the wizard starts as new.
    if (path.isEmpty() || !QFileInfo::exists(path)) return std::nullopt;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return std::nullopt;
    RememberedChoice choice;
    choice.portIndex = settings.value("choice/port", 0).toInt();
    // Any text other than "upload", a missing key included, reads as Download.
    choice.mode =
        settings.value("choice/mode").toString() == "upload" ? RunMode::Upload : RunMode::Download;
    choice.file = settings.value("choice/file").toString().toStdString();
    choice.typeIndex = settings.value("choice/type", -1).toInt();
    choice.typeText = settings.value("choice/typeText").toString().toStdString();
    choice.fileSize = settings.value("choice/fileSize", 0).toULongLong();
    choice.fileChanged = settings.value("choice/fileChanged", 0).toLongLong();
    choice.fileNumber = settings.value("choice/fileNumber", 0).toULongLong();
    choice.verify = settings.value("choice/verify", false).toBool();
    choice.sound = settings.value("attention/sound", false).toBool();
    // Only the lower bound is kept here; Restore clamps the top to the port list it has.
    if (choice.portIndex < 0) choice.portIndex = 0;
    return choice;
}

void SaveChoice(const QString& path, const RememberedChoice& choice) {
    if (path.isEmpty()) return;
    // Makes the directory first, so the very first save can write its file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue("choice/port", choice.portIndex);
    settings.setValue("choice/mode", choice.mode == RunMode::Upload ? "upload" : "download");
    settings.setValue("choice/file", QString::fromStdString(choice.file));
    settings.setValue("choice/type", choice.typeIndex);
    settings.setValue("choice/typeText", QString::fromStdString(choice.typeText));
    // The 64-bit values go through qulonglong and qlonglong, the types QVariant holds at that
    // width.
    settings.setValue("choice/fileSize", static_cast<qulonglong>(choice.fileSize));
    settings.setValue("choice/fileChanged", static_cast<qlonglong>(choice.fileChanged));
    settings.setValue("choice/fileNumber", static_cast<qulonglong>(choice.fileNumber));
    settings.setValue("choice/verify", choice.verify);
    settings.setValue("attention/sound", choice.sound);
    settings.sync();
}
