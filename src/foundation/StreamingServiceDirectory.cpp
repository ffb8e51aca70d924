/*
 * Keeps the installed registry in one atomic shared pointer, so install and readers on any thread
 * can swap and load it without a lock.
 */
#include "foundation/StreamingServiceDirectory.h"

#include <atomic>

#include "foundation/StreamingServiceProtocol.h"

namespace {
std::atomic<std::shared_ptr<StreamingServiceDirectory>>& slot() {
  static std::atomic<std::shared_ptr<StreamingServiceDirectory>> directory;
  return directory;
}
}  // namespace

std::shared_ptr<StreamingServiceDirectory> StreamingServiceDirectory::installed() { return slot().load(); }

void StreamingServiceDirectory::install(std::shared_ptr<StreamingServiceDirectory> directory) {
  slot().store(std::move(directory));
}

std::shared_ptr<StreamingServiceProtocol> StreamingServiceDirectory::current() {
  // Loading once into a local keeps the registry alive for this call even if another thread
  // installs a replacement meanwhile.
  const auto directory = installed();
  return directory ? directory->currentStreamingService() : nullptr;
}

bool StreamingServiceDirectory::streamActive() {
  const auto directory = installed();
  return directory && directory->streamStateActive();
}
