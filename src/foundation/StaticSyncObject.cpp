#include "foundation/StaticSyncObject.h"

// Function-local statics: made once even when several threads ask at the same time,
// and never destroyed, so a thread still running at exit can take them.
Mutex& StaticSyncObject::sharedDemuxLock() {
  static auto* lock = new Mutex;
  return *lock;
}

RecursiveMutex& StaticSyncObject::sharedFFMPegObject() {
  static auto* lock = new RecursiveMutex;
  return *lock;
}

RecursiveMutex& StaticSyncObject::sharedHLSObject() {
  static auto* lock = new RecursiveMutex;
  return *lock;
}
