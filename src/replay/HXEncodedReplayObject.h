// The replay channel of the encoded program ("Live View"): fed with copies of the program
// encoders' packets by the encoder manager; it never holds or finishes those encoders.
// Any thread, as its base.
#pragma once

#include <memory>
#include <string>

#include "encoding/LiveReplayDelegate.h"
#include "replay/HXReplayObject.h"

class HXEncodedReplayObject : public HXReplayObject, public LiveReplayDelegate {
 public:
  static std::shared_ptr<HXEncodedReplayObject> create(std::string name, HXReplayManager& manager);

  bool replayEnabled() const override { return HXReplayObject::replayEnabled(); }
  // Fed by packets only: frames of a slot of the same name are not this channel's.
  void addVideoFrame(const std::shared_ptr<HXVideoFrame>&) override {}
  // Buffers the packets (each carries its stream's codec data).
  void encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* encoder) override;
  // Always cut from the encoded packets.
  void processCapturedFrames() override;

 private:
  using HXReplayObject::HXReplayObject;
};
