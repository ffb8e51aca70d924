// A streaming destination as the stream session sees it: its type, name, selected
// broadcast and the program-wide stream-event channel. Implementations are called from
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class HXBaseBroadcast;

class HXStreamingService {
 public:
  // `type` values.
  enum ServiceType : int32_t { kTypeRecordToFile = 0, kTypeGenericRTMP = 1, kTypeCloud = 2 };
  // `streamEventOccurred` levels.
  enum EventLevel : uint32_t { kLevelError = 0, kLevelWarning = 1, kLevelInfo = 3 };

  virtual ~HXStreamingService() = default;

  virtual int32_t type() const = 0;
  virtual std::string name() const = 0;
  virtual std::shared_ptr<HXBaseBroadcast> selectedBroadcast() const = 0;
  // The stream event; level 0 stops the stream with an error.
  virtual void streamEventOccurred(const std::string& title, const std::string& description,
                                   uint32_t level) = 0;
  // Runs queued timed events that are due at `streamTimeSeconds`; nothing by default.
  virtual void checkQueuedEvents(float streamTimeSeconds) { (void)streamTimeSeconds; }
};
