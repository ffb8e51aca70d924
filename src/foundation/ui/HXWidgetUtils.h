// Widget helpers of the general utilities: the standard check-box look and loading
// the application's images into views. GUI thread only.
#pragma once

#include <string>

class QAbstractButton;
class QLabel;

class HXWidgetUtils {
 public:
  HXWidgetUtils() = delete;

  // Title in "LucidaGrande" 12 pt, left aligned, light grey (white 0.9) with a soft
  // dark shadow at (1, -1.1).
  static void setStandardCheckboxFormat(QAbstractButton* button);
  // Shows the named application image (from "resources" beside the executable, with
  // or without ".png"); false when there is no such image.
  static bool loadResourceImageWithImageView(QLabel* imageView, const std::string& imageName);
};
