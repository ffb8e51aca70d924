// The one file a form page watches: a change (write, growth, replacement) and the file's
// deletion are reported on the main thread; a deletion ends the watch. Watching a path
// that cannot be opened starts nothing. Main thread.
#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;

class FormFileWatch : public QObject {
  Q_OBJECT

 public:
  explicit FormFileWatch(QObject* parent = nullptr);
  ~FormFileWatch() override;

  // Ends the current watch, then watches `path`; false when it cannot be opened.
  bool watch(const QString& path);
  void unwatch();
  bool isWatching() const { return !path_.isEmpty(); }
  const QString& path() const { return path_; }

 signals:
  void fileChanged(const QString& path);
  void fileDeleted(const QString& path);

 private:
  void onFileChanged(const QString& path);

  QFileSystemWatcher* watcher_ = nullptr;  // child of this; one per watch
  QString path_;
};
