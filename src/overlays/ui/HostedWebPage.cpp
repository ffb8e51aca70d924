/*
 * Overrides QWebEnginePage's alert and file-chooser hooks so that they call the std::function
 * members set by the owner, with the log as the fallback for alerts.
 */
#include "overlays/ui/HostedWebPage.h"

#include "platform/Log.h"

HostedWebPage::HostedWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

void HostedWebPage::javaScriptAlert(const QUrl&, const QString& message) {
  if (alertHandler_) {
    alertHandler_(message);
  } else {
    HXLogInfo("Page alert: {}", message.toStdString());
  }
}

QStringList HostedWebPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
  // An empty list tells the engine no file was chosen, so the file input stays unchanged.
  return fileChooser_ ? fileChooser_() : QStringList();
}
