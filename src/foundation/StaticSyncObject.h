// Process-wide locks that serialise FFmpeg context work across every demuxer, muxer
// and streamer. Any thread; each lock is made once, on first use, and lives until
// the process ends.
#pragma once

#include <mutex>

#include "platform/Mutex.h"

class StaticSyncObject {
 public:
  StaticSyncObject() = delete;

  // Taken by a demuxer around opening its input. Not re-entrant.
  static Mutex& sharedDemuxLock();
  // Taken by the streamers and the file muxer around creating, writing the header of,
  // finishing and tearing down their output contexts. Re-entrant.
  static RecursiveMutex& sharedFFMPegObject();
  // A second re-entrant lock, kept for HLS output.
  static RecursiveMutex& sharedHLSObject();
};
