/*
 * Builds the application's own prompts for the playlist builder. Each entry wraps an HXAlertUtils
 * call or a window-modal QFileDialog and reports the answer through the callback it was given.
 * Text input and confirmations turn the alert's two buttons into text or nullopt, and into true or
 * false. The file dialogs open without blocking, delete themselves once closed, and pass their
 * selection to the callback from the finished signal. Both dialogs start in a folder that
 * startFolder creates first when it is missing.
 */
#include "replay/ui/HXPlaylistBuilderPrompts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>

#include <filesystem>

#include "foundation/ui/HXAlertUtils.h"

namespace fs = std::filesystem;

namespace {

// The start folder of a dialog: created (without parents) when missing.
QString startFolder(const std::string& path) {
  // Errors go into ec instead of throwing. When the folder cannot be created, the second exists
  // check fails and the dialog gets an empty start folder instead of a path that does not exist.
  std::error_code ec;
  if (!fs::exists(path, ec)) fs::create_directory(path, ec);
  return fs::exists(path, ec) ? QString::fromStdString(path) : QString();
}

QStringList filtersOf(const std::vector<std::string>& types) {
  QStringList patterns;
  for (const auto& t : types) patterns << QString::fromStdString("*." + t);
  return {QString("Files (%1)").arg(patterns.join(' '))};
}

}  // namespace

HXPlaylistBuilderPrompts HXPlaylistBuilderPrompts::standard() {
  HXPlaylistBuilderPrompts p;
  p.textInput = [](QWidget* owner, const std::string& title, const std::string& prefill,
                   std::function<void(std::optional<std::string>)> done) {
    HXAlertUtils::textAlert(
        owner, title, "", prefill, [done](const std::string& text) { done(text); }, [done] { done(std::nullopt); });
  };
  p.confirm = [](QWidget* owner, const std::string& title, const std::string& body, std::function<void(bool)> done) {
    HXAlertUtils::alert(owner, title, body, [done] { done(true); }, [done] { done(false); });
  };
  p.alert = [](QWidget* owner, const std::string& title, const std::string& body) {
    HXAlertUtils::alert(owner, title, body);
  };
  p.popover = [](QWidget* owner, const std::string& title, const std::string& body, float seconds) {
    HXAlertUtils::popoverAlert(owner, title, body, seconds);
  };
  p.openDialog = [](QWidget* owner, const std::string& start, const std::vector<std::string>& types,
                    std::function<void(std::vector<std::string>)> done) {
    // open() returns at once, so the answer only ever arrives through finished. WA_DeleteOnClose
    // frees the dialog after that.
    auto* dialog = new QFileDialog(owner, QString(), startFolder(start));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // With no types the operator picks one folder instead of files, which matches the header's
    // contract.
    if (types.empty()) {
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
      dialog->setFileMode(QFileDialog::ExistingFiles);
      dialog->setNameFilters(filtersOf(types));
    }
    // The dialog is the context object, so this connection ends with it. Any result other than
    // Accepted gives the callback an empty list.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
      std::vector<std::string> chosen;
      if (result == QDialog::Accepted)
        for (const QString& f : dialog->selectedFiles()) chosen.push_back(f.toStdString());
      done(chosen);
    });
    dialog->open();
  };
  p.saveDialog = [](QWidget* owner, const std::string& start, const std::vector<std::string>& types,
                    const std::string& proposed, std::function<void(std::optional<std::string>)> done) {
    auto* dialog = new QFileDialog(owner, QString(), startFolder(start));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    if (!types.empty()) {
      dialog->setNameFilters(filtersOf(types));
      // Qt appends the first type as the suffix when the typed name has no extension.
      dialog->setDefaultSuffix(QString::fromStdString(types.front()));
    }
    dialog->selectFile(QString::fromStdString(proposed));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
      // The selection is read here, inside the handler, before the dialog deletes itself. A cancel
      // or an empty selection gives nullopt.
      const QStringList files = dialog->selectedFiles();
      if (result == QDialog::Accepted && !files.isEmpty())
        done(files.front().toStdString());
      else
        done(std::nullopt);
    });
    dialog->open();
  };
  p.openFile = [](const std::string& path) {
    // The path is handed to the desktop's handler for its file type as a local file URL.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  };
  return p;
}
