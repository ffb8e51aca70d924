/*
 * Sets up Qt's own file dialog from the page's options: title, single or multiple selection, a
 * folder-only listing or an extension filter. accept is replaced so that pathsChosen reports a
 * selection only when fits approves it, and otherwise the dialog stays open. fits checks the
 * count, kind and extension of each path against the same options.
 */
#include "overlays/ui/FormOpenPanel.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// What the operator is asked for, so the panel says it at once.
QString title(const FormOpenPanel::Options& o) {
  if (o.allowFiles && o.allowFolders) {
    return o.allowMultiple ? QObject::tr("Choose Files or Folders") : QObject::tr("Choose a File or Folder");
  }
  if (o.allowFolders) {
    return o.allowMultiple ? QObject::tr("Choose Folders") : QObject::tr("Choose a Folder");
  }
  return o.allowMultiple ? QObject::tr("Choose Files") : QObject::tr("Choose a File");
}

}  // namespace

FormOpenPanel::FormOpenPanel(QWidget* parent, Options options) : QFileDialog(parent), options_(std::move(options)) {
  // With neither kind allowed nothing could be chosen, so files are allowed.
  if (!options_.allowFiles && !options_.allowFolders) {
    options_.allowFiles = true;
  }
  // The plain dialog: the platform's may not offer files and folders in one panel.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  setWindowTitle(title(options_));
  // Even with folders allowed, the mode asks for existing files; accept handles the folder case
  // itself.
  setFileMode(options_.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!options_.allowFiles) {
    // Folder-only listing: files are hidden, drives stay.
    setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  } else if (!options_.types.empty()) {
    QStringList patterns;
    // Type "png" becomes "*.png"; the patterns joined by spaces form one filter, e.g. "*.png
    // *.jpg".
    for (const auto& type : options_.types) patterns << QStringLiteral("*.") + QString::fromStdString(type);
    setNameFilter(patterns.join(QLatin1Char(' ')));
  }
}

bool FormOpenPanel::fits(const QStringList& paths) const {
  // An empty list never fits, so confirming with nothing selected is ignored.
  if (paths.isEmpty() || (!options_.allowMultiple && paths.size() > 1)) {
    return false;
  }
  return std::all_of(paths.begin(), paths.end(), [this](const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
      return options_.allowFolders;
    }
    if (!info.isFile() || !options_.allowFiles) {
      return false;
    }
    if (options_.types.empty()) {
      return true;
    }
    const QString suffix = info.suffix();
    return std::any_of(options_.types.begin(), options_.types.end(), [&suffix](const std::string& type) {
      // Case is ignored, so "PNG" matches "png". The suffix is the text after the last dot, so
      // "a.tar.gz" only matches "gz".
      return suffix.compare(QString::fromStdString(type), Qt::CaseInsensitive) == 0;
    });
  });
}

void FormOpenPanel::accept() {
  QStringList chosen = selectedFiles();
  // With nothing selected, the folder on show becomes the choice.
  if (chosen.isEmpty() && options_.allowFolders) {
    chosen << directory().absolutePath();
  }
  if (chosen.size() == 1 && QFileInfo(chosen.front()).isDir() && !options_.allowFolders) {
    QFileDialog::accept();  // opens the folder
    return;
  }
  if (!fits(chosen)) {
    return;
  }
  emit pathsChosen(chosen);
  // QDialog::accept skips QFileDialog's own accept handling and closes the dialog.
  QDialog::accept();
}
