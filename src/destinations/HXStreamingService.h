// A streaming destination as the stream session and the encoders see it: its type, name,
// selected broadcast and the program-wide stream-event channel (level 0 stops the
// stream). Implementations are called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "encoding/StreamEventChannel.h"

class HXBaseBroadcast;

class HXStreamingService : public StreamEventChannel {
 public:
  // `type` values.
  enum ServiceType : int32_t { kTypeRecordToFile = 0, kTypeGenericRTMP = 1, kTypeCloud = 2 };
  ~HXStreamingService() override = default;

  virtual int32_t type() const = 0;
  virtual std::string name() const = 0;
  virtual std::shared_ptr<HXBaseBroadcast> selectedBroadcast() const = 0;
  // The service allows RTMP over port 80; no by default.
  virtual bool supportsRTMPTunneling() const { return false; }
  // Runs queued timed events that are due at `streamTimeSeconds`; nothing by default.
  virtual void checkQueuedEvents(float streamTimeSeconds) { (void)streamTimeSeconds; }
};
