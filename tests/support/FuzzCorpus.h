// Replays a fuzz target's seed corpus (and every crash added to it) through the target's
// own entry point, one GoogleTest failure per file that the target does not accept.
// Targets may quiet the log for their run; the level is restored for the suite's other
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Log.h"

namespace fuzz_corpus {

using Entry = int (*)(const uint8_t* data, size_t size);

// The number of files replayed from fuzz/corpus/<folder>.
inline int replay(const std::string& folder, Entry entry) {
  const std::filesystem::path corpus = std::filesystem::path(STREVIO_SOURCE_DIR) / "fuzz/corpus" / folder;
  const LogLevel level = Log::level();
  int files = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.path().filename().string());
    EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++files;
  }
  Log::setLevel(level);
  return files;
}

}  // namespace fuzz_corpus
