#include "app/PortWatcher.h"

#include <QFileInfo>

#include "core/PortList.h"

namespace {

// Long enough for udev to add the by-id name after the node, short enough to feel at once.
constexpr int kSettleMs = 150;

}  // namespace

PortWatcher::PortWatcher(PortDirectories dirs, QObject* parent)
    : QObject(parent), dirs_(std::move(dirs)), watcher_(this), settle_(this) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &PortWatcher::changed);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PortWatcher::OnFolderChanged);
    WatchFolders();
}

void PortWatcher::WatchFolders() {
    const QStringList watched = watcher_.directories();
    for (const std::string& folder : PortListFolders(dirs_)) {
        const QString path = QString::fromStdString(folder);
        if (!watched.contains(path) && QFileInfo(path).isDir()) watcher_.addPath(path);
    }
}

void PortWatcher::OnFolderChanged() {
    WatchFolders();
    settle_.start();
}
