/*
 * A web page for broadcast page windows that signals main-frame form submissions and opens a
 * single-file dialog.
 */
#include "destinations/ui/HXBroadcastEditPage.h"

#include <QFileDialog>
#include <QWebEngineView>

#include "foundation/HXUrl.h"
#include "platform/Log.h"

// Only form submissions in the main frame emit formSubmitted; any navigation, including these,
// still goes ahead.
bool HXBroadcastEditPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (type == NavigationTypeFormSubmitted && isMainFrame) {
    HXLogInfo("Broadcast page form submitted: {}", HXUrl::maskedForLog(url.toString().toStdString()));
    emit formSubmitted();
  }
  return true;
}

QStringList HXBroadcastEditPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
  // One file, never a folder, whatever the page asks for.
  QWidget* parent = QWebEngineView::forPage(this);
  const QString file = QFileDialog::getOpenFileName(parent ? parent->window() : nullptr);
  if (file.isEmpty()) return {};
  return {file};
}
