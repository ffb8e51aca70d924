/*
 * Keeps at most one QFileSystemWatcher: watch makes a new one and unwatch drops it. Its notices
 * for the watched path become fileChanged, or fileDeleted once the file no longer exists, and a
 * deletion also ends the watch.
 */
#include "overlays/ui/FormFileWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

FormFileWatch::FormFileWatch(QObject* parent) : QObject(parent) {}

FormFileWatch::~FormFileWatch() = default;

bool FormFileWatch::watch(const QString& path) {
  unwatch();
  QFile probe(path);
  // The read-only probe checks access up front and closes when it leaves scope.
  if (path.isEmpty() || !QFileInfo(path).isFile() || !probe.open(QIODevice::ReadOnly)) {
    return false;
  }
  watcher_ = new QFileSystemWatcher(this);
  if (!watcher_->addPath(path)) {
    unwatch();
    return false;
  }
  path_ = path;
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, &FormFileWatch::onFileChanged);
  return true;
}

void FormFileWatch::unwatch() {
  if (watcher_ != nullptr) {
    watcher_->disconnect(this);
    // deleteLater is used because this can run from inside the watcher's own signal.
    watcher_->deleteLater();
    watcher_ = nullptr;
  }
  path_.clear();
}

void FormFileWatch::onFileChanged(const QString& path) {
  if (path != path_) {
    return;
  }
  if (!QFileInfo::exists(path)) {
    unwatch();
    emit fileDeleted(path);
    return;
  }
  // A file replaced by a rename is a new file: watch it again.
  if (!watcher_->files().contains(path)) {
    watcher_->addPath(path);
  }
  emit fileChanged(path);
}
