// An alert run as a sheet on a destination window: message, informative text and button
// titles (none: "OK"); the answer is 1000 for the first button, 1001 for the second, ...
// Tests replace the presenter to read and answer the sheets. GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

class HXWindowSheet {
 public:
  static constexpr int kFirstButton = 1000;
  static constexpr int kSecondButton = 1001;

  using Answer = std::function<void(int)>;
  using Presenter = std::function<void(QWidget* window, const HXWindowSheet& sheet, Answer answer)>;

  std::string message;
  std::string information;
  std::vector<std::string> buttons;

  // Shows the sheet on `window` (window-modal message box, or the installed presenter).
  void present(QWidget* window, Answer answer = {}) const;
  // Empty: the message box again.
  static void setPresenter(Presenter presenter);
};
