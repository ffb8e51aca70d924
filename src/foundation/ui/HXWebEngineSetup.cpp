/*
 * Builds the Chromium flag string for the web views and writes it to the environment before the
 * application object exists. chromiumFlags is pure and keeps whatever flags were already there.
 * prepare reads the current value, merges in the needed flags and sets the shared OpenGL context
 * attribute.
 */
#include "foundation/ui/HXWebEngineSetup.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

std::string HXWebEngineSetup::chromiumFlags(const std::string& existing, bool runningAsRoot) {
  std::string flags = existing;
  // The check splits on whitespace and compares whole words, so a longer flag such as
  // "--disable-gpu-compositing" does not count as "--disable-gpu".
  auto has = [&flags](const std::string& flag) {
    std::istringstream words(flags);
    for (std::string word; words >> word;)
      if (word == flag) return true;
    return false;
  };
  auto add = [&](const std::string& flag) {
    if (has(flag)) return;
    // A separator is added only when one is missing: "--foo" becomes "--foo --disable-gpu", and
    // "--foo " becomes "--foo --disable-gpu" without a double space.
    if (!flags.empty() && flags.back() != ' ') flags += ' ';
    flags += flag;
  };
  add("--disable-gpu");
  if (runningAsRoot) add("--no-sandbox");
  return flags;
}

void HXWebEngineSetup::prepare() {
  // getenv gives null when the variable is unset, and that case is treated as an empty flag list.
  const char* current = std::getenv(kFlagsVariable);
  const std::string flags = chromiumFlags(current ? current : "", geteuid() == 0);
  setenv(kFlagsVariable, flags.c_str(), 1);
  // Qt reads this attribute only if it is set before the application object is created, which is
  // why this runs so early.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
