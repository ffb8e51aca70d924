// The web page of a broadcast page window: tells when one of its forms is submitted and
// lets a file input pick a single file. GUI thread only.
#pragma once

#include <QWebEnginePage>

class HXBroadcastEditPage : public QWebEnginePage {
  Q_OBJECT

 public:
  using QWebEnginePage::QWebEnginePage;

 signals:
  void formSubmitted();

 protected:
  // Every navigation is allowed; a main-frame form submission is reported first.
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                          const QStringList& acceptedMimeTypes) override;
};
