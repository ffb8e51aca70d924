/*
 * Sends the MPEG-TS muxer's output to an SRT destination by one of two carriers: a relay child
 * process fed over a local UDP datagram URL, or libsrt in this process fed through a packet ring.
 * create picks the carrier, builds the streamer, opens the muxer and starts that carrier's thread.
 * The relay thread restarts the child each time it exits and backs off when it keeps exiting
 * quickly. The libsrt thread moves the ring's chunks into the socket. A stop ends the muxer first,
 * then both carriers.
 */
#include "transport/SRTStreamer.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "transport/HXSRT.h"
#include "transport/HXStransmitUtils.h"
#include "transport/ReconnectSchedule.h"
#include "platform/Clock.h"
#include "transport/TSPacketRing.h"
#include "transport/UDPStreamer.h"

bool SRTStreamer::isRelayUrl(const std::string& url) { return HXUtils::stringContains(url, "stransmit"); }

std::shared_ptr<SRTStreamer> SRTStreamer::create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                                 Options options, HXStransmitUtils* relay) {
  // The relay helper would carry a passphrase on its command line, readable by any local
  // user: an encrypted output is sent with libsrt in this process instead.
  const bool encrypted = HXUrl::urlStringFindKey(url, "passphrase").has_value();
  // Relay mode applies only when the URL names the relay and carries no passphrase; every other
  // URL goes through the ring and libsrt.
  const bool relayMode = isRelayUrl(url) && !encrypted;
  if (isRelayUrl(url) && encrypted) HXLogInfo("SRT output with a passphrase: not relayed, sent with libsrt");
  std::shared_ptr<TSPacketRing> ring;
  std::string local;
  if (relayMode) {
    local = UDPStreamer::datagramUrl(HXStransmitUtils::createLocalUDPUri());
  } else {
    ring = std::make_shared<TSPacketRing>(kRingCapacityBytes);
    // In libsrt mode the muxer's bytes go into the ring instead of a socket; returning `size`
    // reports every byte as accepted.
    options.byteSink = [ring](const uint8_t* data, int size) {
      ring->push(data, static_cast<size_t>(size));
      return size;
    };
    local = url;
  }
  std::shared_ptr<SRTStreamer> streamer(new SRTStreamer(local, url, std::move(info), std::move(options), ring,
                                                        relay ? relay : &HXStransmitUtils::sharedManager()));
  streamer->open();
  if (relayMode)
    streamer->setStransmitRunning(true);
  else
    streamer->setLibsrtRunning(true);
  return streamer;
}

SRTStreamer::SRTStreamer(std::string localTarget, std::string srtUri, std::shared_ptr<EncoderInfo> info,
                         Options options, std::shared_ptr<TSPacketRing> ring, HXStransmitUtils* relay)
    : MPEGTSStreamer(localTarget, std::move(info), std::move(options)),
      localUri_(std::move(localTarget)),
      srtUri_(std::move(srtUri)),
      ring_(std::move(ring)),
      relay_(relay) {}

SRTStreamer::~SRTStreamer() { stopCarriers(); }

void SRTStreamer::setStransmitRunning(bool running) {
  if (running) {
    HXLogInfo("Using stransmit");
    stransmitRunning_.store(true);
    // The thread captures `this`; the destructor's stopCarriers joins it before the members go.
    relayThread_ = std::thread([this] { stransmitLoop(); });
  } else {
    {
      // Clearing the flag under relayMutex_ means the loop's predicate waits cannot miss it
      // between checking and sleeping.
      MutexLock lock(relayMutex_);
      stransmitRunning_.store(false);
    }
    relayChanged_.notify_all();
    if (relayThread_.joinable()) relayThread_.join();
  }
}

void SRTStreamer::setLibsrtRunning(bool running) {
  if (running) {
    HXLogInfo("Using libsrt");
    srt_ = std::make_unique<HXSRT>(srtUri_);
    libsrtRunning_.store(true);
    sendThread_ = std::thread([this] { libsrtLoop(); });
  } else if (libsrtRunning_.exchange(false)) {
    // Let the tail out (the muxer's trailer included), but not forever.
    ring_->finish();
    {
      UniqueLock lock(sendMutex_);
      // Waits up to kDrainTimeout for libsrtLoop to mark its end; on timeout it logs the bytes
      // still queued, and the close below ends waitChunk.
      if (!sendEnded_.wait_for(lock, kDrainTimeout, [&]() REQUIRES(sendMutex_) { return sendLoopEnded_; }))
        HXLogError("SRT send queue not drained at stop: {} bytes dropped", ring_->queuedBytes());
    }
    ring_->close();
    if (sendThread_.joinable()) sendThread_.join();
  }
}

void SRTStreamer::libsrtLoop() {
  // Sleeps in the ring until whole packets are queued; ends when the ring is finished
  // and empty, or closed.
  while (true) {
    const auto chunk = ring_->waitChunk();
    // An empty chunk means the ring is finished and empty, or closed.
    if (chunk.empty()) break;
    srt_->writeData(chunk);
  }
  {
    MutexLock lock(sendMutex_);
    sendLoopEnded_ = true;
  }
  sendEnded_.notify_all();
}

void SRTStreamer::stransmitLoop() {
  std::optional<Clock::TimePoint> quickExitsSince;
  while (true) {
    uint64_t generation = 0;
    {
      MutexLock lock(relayMutex_);
      if (!stransmitRunning_.load()) return;
      // Each child gets its own number, so an exit callback from an earlier child that fires late
      // is ignored and cannot end the wait for the current one.
      generation = ++childGeneration_;
      childExited_ = false;
    }
    const auto started = clock().now();
    auto child = relay_->stream(localUri_, srtUri_, kRelayLatencyMs, [this, generation] {
      {
        MutexLock lock(relayMutex_);
        if (generation == childGeneration_) childExited_ = true;
      }
      relayChanged_.notify_all();
    });
    {
      UniqueLock lock(relayMutex_);
      // Published so relayProcess can return the live child while it runs.
      child_ = child;
      relayChanged_.wait(lock, [&]() REQUIRES(relayMutex_) { return childExited_ || !stransmitRunning_.load(); });
      child_.reset();
      if (!stransmitRunning_.load()) {
        lock.unlock();
        // The relay must not outlive the stream.
        if (child) {
          child->terminate();
          child->waitUntilExit();
        }
        return;
      }
    }
    const auto now = clock().now();
    // A child that ran at least kRelayQuickExit ends the back-off run and is restarted at once.
    if (now - started >= kRelayQuickExit) {
      quickExitsSince.reset();
      continue;
    }
    // A missing or failing program would otherwise be restarted in a tight loop.
    if (!quickExitsSince) quickExitsSince = started;
    const auto delay =
        ReconnectSchedule::nextDelay(std::chrono::duration_cast<std::chrono::seconds>(now - *quickExitsSince));
    HXLogInfo("[stransmit] exited at once; next start in {} s", delay.count());
    UniqueLock lock(relayMutex_);
    // The wait ends early when a stop clears the running flag.
    relayChanged_.wait_for(lock, delay, [&]() REQUIRES(relayMutex_) { return !stransmitRunning_.load(); });
  }
}

std::shared_ptr<Process> SRTStreamer::relayProcess() const {
  MutexLock lock(relayMutex_);
  return child_;
}

void SRTStreamer::stopCarriers() {
  setStransmitRunning(false);
  setLibsrtRunning(false);
  if (srt_) srt_->close();
}

void SRTStreamer::stopWithError(bool error) {
  // The muxer first, so that its last bytes reach the carrier before it stops.
  try {
    MPEGTSStreamer::stopWithError(error);
  } catch (...) {
    // The carriers are stopped even when the muxer's stop throws, and the exception is then
    // rethrown.
    stopCarriers();
    throw;
  }
  stopCarriers();
}
