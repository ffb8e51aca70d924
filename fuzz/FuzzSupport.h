// What the fuzz targets share: a silenced log and a private temporary folder.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Log.h"

namespace fuzz_support {

// The log stays silent for the whole run: the targets feed it garbage by design.
inline void quietLog() {
  static const bool quiet = [] {
    Log::setLevel(LogLevel::None);
    return true;
  }();
  (void)quiet;
}

// A folder of its own for the run, removed at exit.
struct TempRoot {
  explicit TempRoot(std::string pattern) {
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "no temporary folder\n");
      std::abort();
    }
    path = pattern;
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace fuzz_support
