// The replay channel of the encoded program ("Live View"): fed with copies of the program
// encoders' packets by the encoder manager, whose encoders it borrows for their codec
// data and never finishes. Any thread, as its base.
#pragma once

#include <memory>
#include <string>

#include "encoding/LiveReplayDelegate.h"
#include "replay/HXReplayObject.h"

class HXEncodedReplayObject : public HXReplayObject, public LiveReplayDelegate {
 public:
  static std::shared_ptr<HXEncodedReplayObject> create(std::string name, HXReplayManager& manager);

  bool replayEnabled() const override { return HXReplayObject::replayEnabled(); }
  // Adopts the encoder that made the packets, then buffers them.
  void encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* encoder) override;
  // Always cut from the encoded packets.
  void processCapturedFrames() override;

 private:
  using HXReplayObject::HXReplayObject;
};
