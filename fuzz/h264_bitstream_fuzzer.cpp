// libFuzzer target over the H.264 bitstream reader, writer, dump and the SPS rewrite.
// The input is split at 00 00 01 start codes and its units are read in one context, so
// that slices meet the parameter sets read before them.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoding/H264Bitstream.h"
#include "encoding/HXh264Bitstream.h"

namespace {

std::FILE* devNull() {
  static std::FILE* file = std::fopen("/dev/null", "w");
  return file;
}

BitstreamContext* tracingToNowhere() {
  BitstreamContext* context = h264ContextNew();
  context->traceFile = devNull();
  return context;
}

void exercise(BitstreamContext* ctx, const uint8_t* unit, int size) {
  h264ReadNal(ctx, unit, size);
  h264TraceNal(ctx, unit, size);
  h264DumpNal(ctx, &ctx->nal, devNull());
  std::vector<uint8_t> out(static_cast<size_t>(size) * 2 + 16);
  int written = h264WriteNal(ctx, out.data(), static_cast<int>(out.size()));
  if (written > 1) h264ReadNal(ctx, out.data() + 1, written - 1);
  uint8_t small[8];
  h264WriteNal(ctx, small, sizeof small);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  int length = static_cast<int>(size);

  // Contexts live as long as the process and are reset per input: allocating and zeroing
  // them for each input cost far more than all the reading.
  static BitstreamContext* const ctx = tracingToNowhere();
  static BitstreamContext* const modify = tracingToNowhere();
  static BitstreamContext* const check = tracingToNowhere();
  h264ContextReset(ctx);
  int from = 0;
  for (int i = 0; i + 2 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      exercise(ctx, data + from, i - from);
      from = i + 3;
      i += 2;
    }
  }
  exercise(ctx, data + from, length - from);

  uint8_t newSps[HXh264Bitstream::kWorkingBufferSize];
  HXh264Bitstream::ModifyH264Bitstream(*modify, *check, data, length, newSps, sizeof newSps);
  HXh264Bitstream::ModifyH264Bitstream(*modify, *check, data, length, newSps, 16);
  return 0;
}
