// The MPEG-TS muxer for "srt://" destinations. Direct mode: the transport stream goes
// through a bounded ring to a send loop on its own thread, which sends it with libsrt
// in messages of up to seven 188-byte packets. Relay mode (the URL contains
// "stransmit", any case): datagrams to a loopback port that the relay helper forwards;
// the streamer keeps the child, restarts it with a back-off when it exits, and ends it
// at stop. Threads as MPEGTSStreamer; stopWithError from the session's worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "transport/MPEGTSStreamer.h"

class HXSRT;
class HXStransmitUtils;
class Process;
class TSPacketRing;

class SRTStreamer : public MPEGTSStreamer {
 public:
  static constexpr int32_t kRelayLatencyMs = 500;
  // A relay that ran shorter than this is restarted only after a back-off.
  static constexpr std::chrono::seconds kRelayQuickExit{5};
  static constexpr size_t kRingCapacityBytes = 188 * 7 * 4096;  // about 5 MiB
  // At stop, what is still queued may go out for this long.
  static constexpr std::chrono::seconds kDrainTimeout{2};

  // `relay`: the relay helper (null: the shared one). Throws StreamingError.
  static std::shared_ptr<SRTStreamer> create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                             Options options, HXStransmitUtils* relay = nullptr);
  ~SRTStreamer() override;

  static bool isRelayUrl(const std::string& url);
  void stopWithError(bool error) override;

  bool stransmitRunning() const { return stransmitRunning_.load(); }
  bool libsrtRunning() const { return libsrtRunning_.load(); }
  const std::string& localUri() const { return localUri_; }
  const std::string& srtUri() const { return srtUri_; }
  // The running relay child, if any (relay mode).
  std::shared_ptr<Process> relayProcess() const;

 private:
  SRTStreamer(std::string localTarget, std::string srtUri, std::shared_ptr<EncoderInfo> info, Options options,
              std::shared_ptr<TSPacketRing> ring, HXStransmitUtils* relay);
  void setStransmitRunning(bool running);
  void setLibsrtRunning(bool running);
  void stransmitLoop();
  void libsrtLoop();
  void stopCarriers();

  const std::string localUri_;
  const std::string srtUri_;
  const std::shared_ptr<TSPacketRing> ring_;  // direct mode
  HXStransmitUtils* const relay_;
  std::unique_ptr<HXSRT> srt_;  // direct mode; the send loop's until it has ended

  std::atomic<bool> stransmitRunning_{false};
  std::atomic<bool> libsrtRunning_{false};
  std::thread sendThread_;
  Mutex sendMutex_;
  std::condition_variable_any sendEnded_;
  bool sendLoopEnded_ GUARDED_BY(sendMutex_) = false;
  std::thread relayThread_;

  mutable Mutex relayMutex_;
  std::condition_variable_any relayChanged_;
  std::shared_ptr<Process> child_ GUARDED_BY(relayMutex_);
  uint64_t childGeneration_ GUARDED_BY(relayMutex_) = 0;
  bool childExited_ GUARDED_BY(relayMutex_) = false;
};
