/*
 * Each request is posted as a queued call on the application object, so the dialog work runs on
 * the GUI thread whichever thread asks. The owner callback is carried into that call and asked
 * there for the window to parent the dialog. Without an application object, an alert is dropped
 * and a folder request answers none at once.
 */
#include "foundation/ui/HXQtAlertPresenter.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>

#include "foundation/ui/HXAlertUtils.h"
#include "platform/Log.h"

void HXQtAlertPresenter::install(std::function<QWidget*()> owner) {
  HXAlertPresenter::setShared(std::make_shared<HXQtAlertPresenter>(std::move(owner)));
}

void HXQtAlertPresenter::showAlert(const std::string& title, const std::string& body) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // A local copy is captured so the queued call holds its own callback instead of reading the
  // member later.
  auto owner = owner_;
  // The owner is asked on the GUI thread, where the main window lives.
  QMetaObject::invokeMethod(app, [owner, title, body] {
    HXAlertUtils::alert(owner ? owner() : nullptr, title, body);
  }, Qt::QueuedConnection);
}

void HXQtAlertPresenter::chooseDirectory(std::function<void(std::optional<std::string>)> done) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    if (done) done(std::nullopt);
    return;
  }
  auto owner = owner_;
  QMetaObject::invokeMethod(app, [owner, done] {
    QWidget* parent = owner ? owner() : nullptr;
    // The dialog is parented to the owner's top-level window, and has no parent when the owner
    // answers null.
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
      const QStringList files = dialog->selectedFiles();
      if (!done) return;
      // Only an accepted dialog with at least one selection answers its first path; a cancel or an
      // empty selection answers none.
      if (result == QDialog::Accepted && !files.isEmpty())
        done(files.first().toStdString());
      else
        done(std::nullopt);
    });
    // open() returns at once; the answer arrives later through the finished handler.
    dialog->open();
  }, Qt::QueuedConnection);
}
