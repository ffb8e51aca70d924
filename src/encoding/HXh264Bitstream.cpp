/*
 * Calls the C H.264 reader and writer, with contexts owned by unique_ptrs so they are freed on
 * every return path. The SPS rewrite reads the unit into one context and clears its VUI timing
 * fields. It then writes the unit into a stack buffer of kWorkingBufferSize bytes and traces the
 * result through a second context before copying it out.
 */
#include "encoding/HXh264Bitstream.h"

#include <cstring>
#include <memory>

#include "encoding/H264Bitstream.h"

namespace {

// Deleter that frees a context through the C library, not with delete.
struct ContextFree {
  void operator()(BitstreamContext* context) const { h264ContextFree(context); }
};
using ContextPtr = std::unique_ptr<BitstreamContext, ContextFree>;

ContextPtr newContext(std::FILE* traceFile) {
  ContextPtr context(h264ContextNew());
  context->traceFile = traceFile;
  return context;
}

}  // namespace

void HXh264Bitstream::ReadH264Bitstream(const uint8_t* bytes, int length, std::FILE* traceFile) {
  ContextPtr context = newContext(traceFile);
  h264TraceNal(context.get(), bytes, length);
}

int HXh264Bitstream::ModifyH264Bitstream(const uint8_t* sps, int length, uint8_t* newSPS, int newSPSLength,
                                         std::FILE* traceFile) {
  ContextPtr context = newContext(traceFile);
  ContextPtr check = newContext(traceFile);
  return ModifyH264Bitstream(*context, *check, sps, length, newSPS, newSPSLength);
}

int HXh264Bitstream::ModifyH264Bitstream(BitstreamContext& context, BitstreamContext& check, const uint8_t* sps,
                                         int length, uint8_t* newSPS, int newSPSLength) {
  // The caller's context may hold a previous unit's fields, so it is reset before reading.
  h264ContextReset(&context);
  // A unit that did not read whole as an SPS must not be written from a half-filled record.
  if (h264TraceNal(&context, sps, length) < 0 || context.nal.nal_unit_type != 7) return -1;
  VuiParameters& vui = context.sps.vui;
  // With the present flag cleared, the writer leaves out the timing fields; the values set next
  // only fill the record.
  vui.timing_info_present_flag = 0;
  vui.num_units_in_tick = 1;
  vui.time_scale = 60;
  vui.fixed_frame_rate_flag = 0;

  uint8_t work[kWorkingBufferSize];
  int written = h264WriteNal(&context, work, kWorkingBufferSize);
  if (written <= 0) return -1;
  // The first byte of the working buffer is not copied, so the result is one byte shorter than
  // what the writer reported.
  int nalLength = written - 1;
  if (!newSPS || nalLength > newSPSLength) return -1;
  h264ContextReset(&check);
  // Traces the bytes about to be returned through a freshly reset second context, so the trace
  // shows the rewritten unit; its result does not change the answer.
  h264TraceNal(&check, work + 1, nalLength);
  std::memcpy(newSPS, work + 1, static_cast<size_t>(nalLength));
  return nalLength;
}
