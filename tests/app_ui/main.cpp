#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "foundation/ui/HXWebEngineSetup.h"
#include "overlays/ui/WebPageHost.h"

// Chromium inside Qt WebEngine frees some of its objects through a base without a virtual
// destructor and leaves profile, network and font state at exit: findings in the library,
// not here (our own leaks are still reported).
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  HXWebEngineSetup::prepare();
  WebPageHost::prepareProcess();  // the overlay pages' scheme, before the application
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
