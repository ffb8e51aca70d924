// A text field that tells its delegate when it gains keyboard focus for typing and when
// it loses it. GUI thread only.
#pragma once

#include <QLineEdit>

class HXFocusTextFieldDelegate;

class HXFocusTextField : public QLineEdit {
  Q_OBJECT

 public:
  explicit HXFocusTextField(QWidget* parent = nullptr) : QLineEdit(parent) {}
  // Not owned; clear it before the delegate goes.
  void setFocusDelegate(HXFocusTextFieldDelegate* delegate) { delegate_ = delegate; }
  HXFocusTextFieldDelegate* focusDelegate() const { return delegate_; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  HXFocusTextFieldDelegate* delegate_ = nullptr;
};
