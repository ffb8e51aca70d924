// Class operations over the H.264 bitstream reader and writer: trace one NAL unit, and
// rewrite an encoder's SPS without VUI timing before the stream's codec data is built.
// Any thread: each call works on fresh contexts of its own.
#pragma once

#include <cstdint>
#include <cstdio>

struct BitstreamContext;

class HXh264Bitstream {
 public:
  // Reads one NAL unit with the tracing reader; the trace goes to `traceFile`.
  static void ReadH264Bitstream(const uint8_t* bytes, int length, std::FILE* traceFile = stdout);

  // Reads the SPS NAL unit `sps`, clears its VUI timing and writes it into `newSPS`
  // (header byte first, no start code). Answers the length written, or -1 when the unit
  // cannot be read or written or the result does not fit in `newSPSLength` bytes.
  static int ModifyH264Bitstream(const uint8_t* sps, int length, uint8_t* newSPS, int newSPSLength,
                                 std::FILE* traceFile = stdout);
  // The same in two contexts of the caller's (reset first, trace files as they are set),
  // for callers that rewrite many units without allocating.
  static int ModifyH264Bitstream(BitstreamContext& context, BitstreamContext& check, const uint8_t* sps, int length,
                                 uint8_t* newSPS, int newSPSLength);

  static constexpr int kWorkingBufferSize = 1024;
};
