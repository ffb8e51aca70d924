/*
 * Serialises whole lines from any thread through one mutex, flushing after each.
 */
#include "krtavrel/KRConsole.h"

#include <iostream>
#include <mutex>

namespace KRN::Tavrel {

void printLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << '\n' << std::flush;
}

}  // namespace KRN::Tavrel
