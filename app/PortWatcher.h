#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include "core/PortNames.h"

// Tells when the machine's list of ports may have changed: an adapter plugged in or pulled, a
// COM name made or removed in the port directory. It watches the folders that hold them (the
// system says when an entry comes or goes; nothing is polled) and tells once for a burst of
// changes, as a plugged adapter makes its node and then its by-id name.
class PortWatcher : public QObject {
    Q_OBJECT

  public:
    PortWatcher(PortDirectories dirs, QObject* parent);

  signals:
    void changed();

  private:
    // Watches every folder of the list that is there now: one made since is watched from here on.
    void WatchFolders();
    void OnFolderChanged();

    const PortDirectories dirs_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
};
