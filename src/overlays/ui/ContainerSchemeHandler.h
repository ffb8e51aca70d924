// Serves the files of one overlay container to its pages under the container scheme
// ("strevio-overlay://container/overlay.html"). Nothing outside the container folder is
// served: paths that leave it, also through links, are refused. "/Shared/<name>" that the
// container lacks comes from the shared web files ("../Shared/..." of a page). Owner thread: the main
// thread (the web engine calls it there).
#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>

class ContainerSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  ContainerSchemeHandler(const QString& containerPath, QObject* parent = nullptr);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // The file a request path names inside the container, or an empty text when it names
  // none (missing, a folder, or outside the container).
  QString resolvedPath(const QString& requestPath) const;

 private:
  static QString resolvedIn(const QString& root, const QString& requestPath);

  QString root_;  // canonical container path, empty when the folder does not exist
};
