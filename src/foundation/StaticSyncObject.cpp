#include "foundation/StaticSyncObject.h"

// Function-local statics: made once even when several threads ask at the same time,
// and never destroyed, so a thread still running at exit can take them.
std::mutex& StaticSyncObject::sharedDemuxLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::recursive_mutex& StaticSyncObject::sharedFFMPegObject() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::recursive_mutex& StaticSyncObject::sharedHLSObject() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}
