#include "replay/HXEncodedReplayObject.h"

std::shared_ptr<HXEncodedReplayObject> HXEncodedReplayObject::create(std::string name, HXReplayManager& manager) {
  std::shared_ptr<HXEncodedReplayObject> channel(new HXEncodedReplayObject(std::move(name), manager));
  channel->start();
  return channel;
}

void HXEncodedReplayObject::encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* /*encoder*/) {
  // The program's encoders are not this channel's to finish, nor to keep: they end with
  // the stream. Clips and the server stream take the codec data the packets carry.
  setShouldStopEncoders(false);
  appendEncodedPackets(packets);
}

void HXEncodedReplayObject::processCapturedFrames() {
  setEncodeFramesInRealTime(true);
  HXReplayObject::processCapturedFrames();
}
