// The live replay channel as the encoder manager sees it: whether replay is on, and a
// sink for copies of every encoded packet. Called from the encoders' output threads:
// implementations are safe from any thread.
#pragma once

#include <memory>
#include <vector>

class EncoderProtocol;
class NZPacket;

class LiveReplayDelegate {
 public:
  virtual ~LiveReplayDelegate() = default;
  virtual bool replayEnabled() const = 0;
  // Copies of one batch of `encoder`'s packets, each carrying its stream's codec data.
  virtual void encodedFramesCompleted(const std::vector<std::shared_ptr<NZPacket>>& packets,
                                      EncoderProtocol* encoder) = 0;
};
