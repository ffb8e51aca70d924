// The streaming-service registry as the media engine sees it: the current destination and
// whether a stream is active. The registry installs itself when it is created; until then
// there is no destination and no stream. Lets the engine reach the registry without
// depending on the destinations. Any thread.
#pragma once

#include <memory>

class StreamingServiceProtocol;

class StreamingServiceDirectory {
 public:
  virtual ~StreamingServiceDirectory() = default;
  virtual std::shared_ptr<StreamingServiceProtocol> currentStreamingService() const = 0;
  // Streaming status starting (4) to stopping (10).
  virtual bool streamStateActive() const = 0;

  // The installed registry, or null.
  static std::shared_ptr<StreamingServiceDirectory> installed();
  static void install(std::shared_ptr<StreamingServiceDirectory> directory);

  // Conveniences over installed(): none / false without a registry.
  static std::shared_ptr<StreamingServiceProtocol> current();
  static bool streamActive();
};
