// libFuzzer target over the ffmpeg program's progress output, which the export code reads
// from outside (list files of imported packages have the playlist list fuzzer). Property:
// every reported percentage is a finite number, never negative. Seeds: fuzz/corpus/exporttext.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encoding/HXFFmpegProgressHandler.h"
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
  HXFFmpegProgressHandler handler([](float percent) {
    if (!std::isfinite(percent) || percent < 0.0f) fail("a percentage is not a finite, positive number");
  });
  // The output arrives in chunks of any size.
  const size_t half = size / 2;
  handler.update(std::string(text.substr(0, half)));
  handler.update(std::string(text.substr(half)));
  return 0;
}
