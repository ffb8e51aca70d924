// The open panel a form page asks for: files, folders or both, one item or several, files
// of the listed extensions only (any folder). It stays open until the operator confirms
// items that fit and then reports them as full paths; cancelling reports nothing.
// Main thread.
#pragma once

#include <QFileDialog>
#include <QStringList>

#include <string>
#include <vector>

class FormOpenPanel : public QFileDialog {
  Q_OBJECT

 public:
  struct Options {
    std::vector<std::string> types;  // extensions without dot; empty: every type
    bool allowMultiple = false;
    bool allowFiles = true;
    bool allowFolders = false;  // neither allowed: files, as the panel would show them
  };

  FormOpenPanel(QWidget* parent, Options options);

  const Options& options() const { return options_; }
  // Whether these items may be chosen together: each an existing file of an allowed type
  // or an existing folder, of a kind the page allows, and one only unless several may be.
  bool fits(const QStringList& paths) const;

  // Confirms the selection when it fits; a single folder that may not be chosen is
  // opened instead, and with folders allowed an empty selection chooses the folder shown.
  void accept() override;

 signals:
  void pathsChosen(const QStringList& paths);

 private:
  Options options_;
};
