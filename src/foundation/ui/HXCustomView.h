// Base of the custom-drawn views. Qt clips children to their parents already, so what
// remains of the base is the common type the layouts name. GUI thread only.
#pragma once

#include <QWidget>

class HXCustomView : public QWidget {
  Q_OBJECT

 public:
  explicit HXCustomView(QWidget* parent = nullptr) : QWidget(parent) {}
};
