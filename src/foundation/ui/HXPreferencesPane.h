// What a pane of the preferences window answers: its identifier (also its toolbar item
// and part of its stored-size key), toolbar image and label, the hooks around being
// shown, and its view. GUI thread only.
#pragma once

#include <string>

class QWidget;

class HXPreferencesPane {
 public:
  virtual ~HXPreferencesPane() = default;

  virtual std::string identifier() const = 0;
  // Name of the toolbar image among the application's images.
  virtual std::string toolbarItemImage() const = 0;
  virtual std::string toolbarItemLabel() const = 0;
  // Just before the view becomes the window's content.
  virtual void viewWillAppear() {}
  // After the view was removed, and when the window is about to close.
  virtual void viewDidDisappear() {}
  // Takes the keyboard when the pane is shown; none: the window's first control.
  virtual QWidget* initialKeyView() { return nullptr; }
  // Finishes an edit in progress; false keeps the window on this pane.
  virtual bool commitEditing() { return true; }
  virtual QWidget* view() = 0;
};
