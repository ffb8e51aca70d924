// How the playlist builder asks the operator: text input, confirmations, alerts,
// popovers, file dialogs and opening a clip in the system's default application. Each
// answers later on the GUI thread; tests put scripted answers in their place. GUI
// thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

struct HXPlaylistBuilderPrompts {
  // Text input with "Save" and "Cancel": the text, or nullopt.
  std::function<void(QWidget* owner, const std::string& title, const std::string& prefill,
                     std::function<void(std::optional<std::string>)>)>
      textInput;
  // "Confirm" (true) or "Cancel" (false).
  std::function<void(QWidget* owner, const std::string& title, const std::string& body, std::function<void(bool)>)>
      confirm;
  std::function<void(QWidget* owner, const std::string& title, const std::string& body)> alert;
  std::function<void(QWidget* owner, const std::string& title, const std::string& body, float seconds)> popover;
  // Files of `types` (several), or one folder when `types` is empty (its start folder
  // is created when missing); none on Cancel.
  std::function<void(QWidget* owner, const std::string& start, const std::vector<std::string>& types,
                     std::function<void(std::vector<std::string>)>)>
      openDialog;
  // One file of `types` named first `proposed`; nullopt on Cancel.
  std::function<void(QWidget* owner, const std::string& start, const std::vector<std::string>& types,
                     const std::string& proposed, std::function<void(std::optional<std::string>)>)>
      saveDialog;
  std::function<void(const std::string& path)> openFile;

  // The application's alerts and non-blocking file dialogs.
  static HXPlaylistBuilderPrompts standard();
};
