#include "replay/HXEncodedReplayObject.h"

std::shared_ptr<HXEncodedReplayObject> HXEncodedReplayObject::create(std::string name, HXReplayManager& manager) {
  std::shared_ptr<HXEncodedReplayObject> channel(new HXEncodedReplayObject(std::move(name), manager));
  channel->start();
  return channel;
}

void HXEncodedReplayObject::encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* encoder) {
  adoptEncoders(encoder);
  // The program's encoders are not this channel's to finish.
  setShouldStopEncoders(false);
  appendEncodedPackets(packets);
}

void HXEncodedReplayObject::processCapturedFrames() {
  setEncodeFramesInRealTime(true);
  HXReplayObject::processCapturedFrames();
}
