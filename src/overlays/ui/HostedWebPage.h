// The web page of a page host: a page's script alerts and its file inputs go to the
// handlers its owner sets (none: alerts are logged, file inputs get nothing). Main thread.
#pragma once

#include <QStringList>
#include <QWebEnginePage>

#include <functional>

class HostedWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  using AlertHandler = std::function<void(const QString& message)>;
  // Answers the files a file input receives (empty: nothing chosen).
  using FileChooser = std::function<QStringList()>;

  HostedWebPage(QWebEngineProfile* profile, QObject* parent);

  void setAlertHandler(AlertHandler handler) { alertHandler_ = std::move(handler); }
  void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }

 protected:
  void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                          const QStringList& acceptedMimeTypes) override;

 private:
  AlertHandler alertHandler_;
  FileChooser fileChooser_;
};
