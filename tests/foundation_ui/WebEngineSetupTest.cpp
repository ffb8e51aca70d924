/*
 * Checks that chromiumFlags keeps the existing flag text and appends "--disable-gpu", and also
 * "--no-sandbox" when running as root. Each flag is added only if that exact whole token is
 * absent. A trailing space is not doubled.
 */
#include <gtest/gtest.h>

#include "foundation/ui/HXWebEngineSetup.h"

TEST(WebEngineSetup, FlagsKeepTheOperatorsAndAddOnlyWhatIsMissing) {
  struct Case {
    const char* existing;
    bool root;
    const char* expected;
  };
  const Case cases[] = {
      {"", false, "--disable-gpu"},
      {"", true, "--disable-gpu --no-sandbox"},
      {"--disable-gpu", true, "--disable-gpu --no-sandbox"},
      {"--no-sandbox --disable-gpu", true, "--no-sandbox --disable-gpu"},
      {"--lang=en ", false, "--lang=en --disable-gpu"},
      // A look-alike flag is not the flag.
      {"--disable-gpu-compositing", false, "--disable-gpu-compositing --disable-gpu"},
  };
  for (const auto& c : cases) {
    // The trace names the failing case by its existing flag text.
    SCOPED_TRACE(c.existing);
    EXPECT_EQ(HXWebEngineSetup::chromiumFlags(c.existing, c.root), c.expected);
  }
}
