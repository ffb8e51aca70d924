// A password field drawn on white with its text set in by 6 points, where it is also
// edited. GUI thread only.
#pragma once

#include <QLineEdit>

class HXSecureTextField : public QLineEdit {
  Q_OBJECT

 public:
  explicit HXSecureTextField(QWidget* parent = nullptr) : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
    setTextMargins(6, 6, 0, 0);
    setStyleSheet("QLineEdit { background: white; color: black; }");
  }
};
