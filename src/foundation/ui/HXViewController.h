// Base of the application's view controllers and preference panes: a widget named
// after its layout that hands key presses to the hot key manager. GUI thread only.
#pragma once

#include <QWidget>

#include <string>

class HXViewController : public QWidget {
  Q_OBJECT

 public:
  explicit HXViewController(std::string nibName = {}, QWidget* parent = nullptr);
  const std::string& nibName() const { return nibName_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string nibName_;
};
