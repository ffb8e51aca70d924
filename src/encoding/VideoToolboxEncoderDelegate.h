// Receiver of each compressed sample of a VideoToolboxEncoder, called on the session's
// output thread, one sample at a time in decoding order.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/NZPacket.h"
#include "platform/MediaTime.h"

class VideoToolboxEncoder;

// One compressed picture: NAL units each preceded by a 4-byte big-endian length, its
// times, its sync flag and the parameter sets of the stream.
struct EncodedSampleBuffer {
  AVPacketPtr packet;  // payload with pts, dts and duration in the presentation time scale
  MediaTime presentationTime;
  MediaTime decodingTime;  // invalid when the encoder gave none
  MediaTime duration;
  bool notSync = false;  // not a key frame
  std::vector<uint8_t> sequenceParameterSet;  // header byte first, no start code
  std::vector<uint8_t> pictureParameterSet;
};

class VideoToolboxEncoderDelegate {
 public:
  virtual ~VideoToolboxEncoderDelegate() = default;
  // `sample.packet` may be taken over.
  virtual void encoderDidEncodeSampleBuffer(VideoToolboxEncoder& encoder, EncodedSampleBuffer& sample) = 0;
};
