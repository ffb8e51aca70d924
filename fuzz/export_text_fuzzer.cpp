// libFuzzer target over the text the export code reads from outside: playlist list
// files of imported packages, and the ffmpeg program's progress output. Properties: a
// list entry is never empty, absolute or a step out of its package; every reported
// percentage is a finite number, never negative. Seeds: fuzz/corpus/exporttext.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "encoding/HXFFmpegProgressHandler.h"
#include "replay/HXAVPlaylist.h"
#include "FuzzSupport.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : HXAVPlaylist::listEntries(text)) {
    const std::filesystem::path path(entry);
    if (entry.empty() || path.is_absolute()) fail("an entry is empty or absolute");
    for (const auto& part : path)
      if (part == "..") fail("an entry steps out of its package");
  }
  HXFFmpegProgressHandler handler([](float percent) {
    if (!std::isfinite(percent) || percent < 0.0f) fail("a percentage is not a finite, positive number");
  });
  // The output arrives in chunks of any size.
  const size_t half = size / 2;
  handler.update(std::string(text.substr(0, half)));
  handler.update(std::string(text.substr(half)));
  return 0;
}
