/*
 * Collects up to 33 return addresses with backtrace, turns them into symbol lines and skips frame
 * zero.
 */
#include "platform/CallStack.h"

#include <execinfo.h>

#include <cstdlib>

std::string CallStack::symbols() {
  void* frames[33];
  const int n = backtrace(frames, 33);
  char** names = backtrace_symbols(frames, n);
  std::string text;
  for (int i = 1; names && i < n; ++i) text += std::string(names[i]) + "\n";
  std::free(names);
  return text;
}
