// Where the encoder manager sends the packets of a go-live: the stream session. It takes
// the packets over and disposes them after writing. Called from the encoders' output
// threads and the recorder's feed thread: implementations are safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

class NZPacket;

class EncoderDestination {
 public:
  virtual ~EncoderDestination() = default;
  virtual void postVideoFrames(const std::vector<std::shared_ptr<NZPacket>>& packets,
                               const std::string& streamName) = 0;
  virtual void postAudioFrames(const std::vector<std::shared_ptr<NZPacket>>& packets,
                               const std::string& streamName) = 0;
  // Stops the stream; `immediately` false lets it write what is queued first.
  virtual void stopStream(bool immediately) = 0;
};
