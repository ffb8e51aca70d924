// Chromium's flags for the application's web views, applied before the application
// object exists: no GPU (virtual displays and many production machines have no usable
// one), and no sandbox only when running as root, where Chromium refuses to start with
// it. Flags already in the environment are kept. Main thread, before QApplication.
#pragma once

#include <string>

class HXWebEngineSetup {
 public:
  static constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

  // `existing` with "--disable-gpu" and, for root, "--no-sandbox" appended when missing.
  static std::string chromiumFlags(const std::string& existing, bool runningAsRoot);
  // Sets the flags variable and the shared OpenGL contexts the web views need.
  static void prepare();
};
