// Base of the application's windows: each is a top-level widget named after its
// layout, closes itself when the application posts "ApplicationWillClose", and hands
// key presses to the hot key manager instead of letting them beep up the chain.
// GUI thread only.
#pragma once

#include <QWidget>

#include <string>

#include "platform/NotificationCenter.h"

class HXWindowController : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kApplicationWillClose = "ApplicationWillClose";

  // `center` null: the default notification center.
  explicit HXWindowController(std::string windowNibName, QWidget* parent = nullptr,
                              NotificationCenter* center = nullptr);
  ~HXWindowController() override;

  const std::string& windowNibName() const { return windowNibName_; }
  // Shows the window, brings it to the front and makes it the key window.
  virtual void showWindow();
  // "Closing <layout>", then closes the window (a hidden one as well).
  virtual void applicationWillClose();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string windowNibName_;
  ScopedObserver willCloseObserver_;
};
