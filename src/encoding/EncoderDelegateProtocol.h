// The two callbacks from an encoder to its owner. Called on the encoder's output thread
// (the session thread of a video encoder, the loop thread of the AAC encoder); an
// implementation is callable from any thread.
#pragma once

#include <memory>
#include <vector>

class EncoderProtocol;
class NZPacket;

using NZPacketArray = std::vector<std::shared_ptr<NZPacket>>;

class EncoderDelegateProtocol {
 public:
  virtual ~EncoderDelegateProtocol() = default;
  // A batch of encoded packets of `encoder`, which stays alive during the call.
  virtual void encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* encoder) = 0;
  // `encoder` has finished.
  virtual void encoderStopped(EncoderProtocol* encoder) = 0;
};
