// A streaming destination as the media engine sees it: its type and name, the selected
// broadcast the recorder and streamer stream, RTMP tunnelling permission, the timed-event
// check the streamer makes per packet, and the stream-event channel (level 0 stops the
// stream). The destinations implement it. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/StreamEventChannel.h"

class HXBaseBroadcast;

class StreamingServiceProtocol : public StreamEventChannel {
 public:
  // `type` values of the destinations the engine tells apart.
  enum ServiceType : int32_t { kTypeRecordToFile = 0, kTypeGenericRTMP = 1, kTypeCloud = 2 };

  ~StreamingServiceProtocol() override = default;

  virtual int32_t type() const = 0;
  virtual std::string name() const = 0;
  virtual std::shared_ptr<HXBaseBroadcast> selectedBroadcast() const = 0;
  // The service allows RTMP over port 80; no by default.
  virtual bool supportsRTMPTunneling() const { return false; }
  // Runs queued timed events that are due at `streamTimeSeconds` (streamer thread);
  // nothing by default.
  virtual void checkQueuedEvents(float streamTimeSeconds) { (void)streamTimeSeconds; }
};
