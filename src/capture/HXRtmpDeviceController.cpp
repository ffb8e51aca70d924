/*
 * Runs one network stream input as three worker threads joined by bounded queues. A reader thread
 * opens a Demuxer, checks codecs and frame size, and pushes raw packets into the input queues. A
 * decoder thread decodes them and re-stamps each frame or audio block onto the master clock plus a
 * buffering latency, filling the output queues. A paced display thread hands due items to the
 * delegate and to preview views. connectStream starts the reader, waits for the connection and
 * then starts the decoder; startCapture starts the display thread; shutdown stops all three,
 * destroys the demuxer and decoder, clears queues and sync, and returns the connection state to
 * Idle.
 */
#include "capture/HXRtmpDeviceController.h"

#include <pthread.h>

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "capture/Decoder.h"
#include "capture/Demuxer.h"
#include "capture/HXDeviceControllerDelegateProtocol.h"
#include "foundation/FrameBuffer.h"
#include "foundation/FramePoolSizer.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXLogQueue.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/SampleData.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/Log.h"

namespace {

// Units per second for video stamps and master-clock reads: 1/30 s is 2000 units.
constexpr int32_t kVideoTimescale = 60000;
constexpr const char* kReaderName = "RTMP Device Reader";
constexpr const char* kDisplayName = "RTMP Device Display Thread";
constexpr const char* kDecodeText = "Unable to decode audio or video.  Check camera codec settings.";
// The check comes before the increment, so the eleventh null read in a row, with no good packet
// between, ends the reader and starts a reconnect.
constexpr int kNullReadsBeforeReconnect = 10;
// The decoder keeps filling an output queue while it holds less than this many items or less than
// kOutputQueueMs of media; it pauses only when both limits are reached.
constexpr std::size_t kOutputQueueItems = 15;
constexpr float kOutputQueueMs = 1000.0f;
// The display loop aims at 120 turns per second, and every kPacingTurns turns it rescales its
// sleep to keep that rate.
constexpr float kPacingInterval = 1.0f / 120.0f;
constexpr int kPacingTurns = 500;
// The counter is checked before it is raised, so the fourth five-second stall latches the
// controller unhealthy and disconnects it.
constexpr int kDisplayTimeoutsAllowed = 3;

// Converts a clock duration into floating seconds for comparisons against thresholds such as 0.5 s
// or 60 s.
double seconds(Clock::Duration d) {
  return std::chrono::duration<double>(d).count();
}

// Sleeps on the given clock, so an injected clock decides how long waits in the loops take.
void pauseFor(Clock& clock, double sec) {
  clock.sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(sec)));
}

// A non-positive timescale gives 0 rather than a division by zero; value 120000 at timescale 60000
// gives 2.0 s.
float mediaSeconds(const MediaTime& t) {
  return t.timescale > 0 ? static_cast<float>(static_cast<double>(t.value) / t.timescale) : 0.0f;
}

// A zero timescale marks a time that has not been recorded yet; the sync code relies on this to
// detect a first packet.
bool isSet(const MediaTime& t) { return t.timescale != 0; }

// Milliseconds between the oldest and newest queued items, using the newest item's timescale:
// sample times 60000 and 90000 at 60000 give 500 ms. An empty queue or a zero timescale gives 0.
template <class T>
float queuedTime(const BoundedQueue<std::shared_ptr<T>>& queue) {
  const auto firstEntry = queue.peek();
  const auto lastEntry = queue.peekLast();
  const std::shared_ptr<T> first = firstEntry ? *firstEntry : nullptr;
  const std::shared_ptr<T> last = lastEntry ? *lastEntry : nullptr;
  if (!first || !last || last->sampleTimeScale() == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(last->sampleTime() - first->sampleTime()) * 1000.0 /
                            last->sampleTimeScale());
}

}  // namespace

// The controller is handed out as a shared_ptr because reconnects, background disconnects and
// preview additions capture weak_from_this().
std::shared_ptr<HXRtmpDeviceController> HXRtmpDeviceController::create(std::string url, Environment environment) {
  return std::shared_ptr<HXRtmpDeviceController>(new HXRtmpDeviceController(std::move(url), std::move(environment)));
}

// Each dependency missing from the Environment falls back to a shared default: the shared master
// clock, the system clock, the global background queue and the main queue.
HXRtmpDeviceController::HXRtmpDeviceController(std::string url, Environment environment)
    : clock_(environment.clock ? std::move(environment.clock) : HXAVClockReference::sharedManager()),
      steadyClock_(environment.steadyClock ? std::move(environment.steadyClock) : Clock::system()),
      backgroundQueue_(environment.backgroundQueue ? std::move(environment.backgroundQueue)
                                                   : DispatchQueue::global(DispatchQueue::QoS::Background)),
      mainQueue_(environment.mainQueue ? std::move(environment.mainQueue) : DispatchQueue::main()) {
  MutexLock lock(textMutex_);
  remoteURL_ = std::move(url);
}

// shutdown stops the threads the controller still tracks; threads that would not stop in time, or
// that stopped themselves, sit in strayThreads_ and are joined here.
HXRtmpDeviceController::~HXRtmpDeviceController() {
  shutdown();
  std::vector<std::shared_ptr<Worker>> stray;
  {
    MutexLock lock(updateLock_);
    // Taken out under the lock so that joining does not hold updateLock_.
    stray.swap(strayThreads_);
  }
  // Their loops read this object: wait for them rather than leave them running.
  for (auto& worker : stray) {
    worker->cancel();
    if (!worker->thread.joinable()) continue;
    // The last owner let go on one of our own threads: it ends right after this.
    if (worker->thread.get_id() == std::this_thread::get_id()) {
      // Joining the calling thread would throw std::system_error, so that thread is detached
      // instead.
      worker->thread.detach();
    } else {
      worker->thread.join();
    }
  }
}

// --- Small accessors.

void HXRtmpDeviceController::setDelegate(std::weak_ptr<HXDeviceControllerDelegateProtocol> delegate) {
  MutexLock lock(textMutex_);
  delegate_ = std::move(delegate);
}

// Returns null once the delegate is gone; callers test the result before use.
std::shared_ptr<HXDeviceControllerDelegateProtocol> HXRtmpDeviceController::delegate() const {
  MutexLock lock(textMutex_);
  return delegate_.lock();
}

void HXRtmpDeviceController::setVideoAllocator(std::shared_ptr<FrameBuffer> allocator) {
  MutexLock lock(mediaMutex_);
  videoAllocator_ = std::move(allocator);
}

void HXRtmpDeviceController::setVideoPoolSizer(std::shared_ptr<FramePoolSizer> sizer) {
  MutexLock lock(mediaMutex_);
  videoPoolSizer_ = std::move(sizer);
}

std::string HXRtmpDeviceController::controllerErrorText() const {
  MutexLock lock(textMutex_);
  return controllerErrorText_;
}

void HXRtmpDeviceController::setControllerErrorText(std::string text) {
  MutexLock lock(textMutex_);
  controllerErrorText_ = std::move(text);
}

std::string HXRtmpDeviceController::remoteURL() const {
  MutexLock lock(textMutex_);
  return remoteURL_;
}

// Used in every log and notification line that names the stream, so credentials in the URL stay
// out of them.
std::string HXRtmpDeviceController::maskedRemoteURL() const { return Demuxer::maskedURL(remoteURL()); }

void HXRtmpDeviceController::setRemoteURL(std::string url) {
  MutexLock lock(textMutex_);
  remoteURL_ = std::move(url);
}

MediaTime HXRtmpDeviceController::masterClockStartTime() const {
  MutexLock lock(syncMutex_);
  return masterClockStartTime_;
}

MediaTime HXRtmpDeviceController::sourceStartTimeStamp() const {
  MutexLock lock(syncMutex_);
  return sourceStartTimeStamp_;
}

// Reads the master clock in 60000 units; with no clock the result is an unset MediaTime.
MediaTime HXRtmpDeviceController::masterNow() const {
  return clock_ ? clock_->getMasterClockRefForTimescale(kVideoTimescale) : MediaTime{};
}

// If the local copy is the only owner left, ownership moves to a background-queue block, so the
// delegate is destroyed there.
void HXRtmpDeviceController::releaseDelegate(std::shared_ptr<HXDeviceControllerDelegateProtocol> d) {
  // The device owns this controller: its last reference must not go on one of our own
  // threads, whose loop would go on inside a destroyed controller.
  if (d && d.use_count() == 1) backgroundQueue_->async([d = std::move(d)] {});
}

// The delegate is looked up on each call, so a delegate that has gone away just gets nothing.
void HXRtmpDeviceController::notify(int32_t kind, const std::string& message) {
  auto d = delegate();
  if (d) d->notifyControllerUpdate(kind, message);
  releaseDelegate(std::move(d));
}

// -1 means the stream carries no video, which sets it apart from an empty queue (0).
float HXRtmpDeviceController::queuedVideoTime() const {
  if (!streamVideoFound_) return -1.0f;
  return queuedTime(videoQueue_);
}

float HXRtmpDeviceController::queuedAudioTime() const {
  if (!streamAudioFound_) return -1.0f;
  return queuedTime(audioQueue_);
}

// Seconds of master clock since sync started: master 12.5 s with start 10.0 s gives 2.5. An unset
// start counts as 0, so the result is then the whole master time.
float HXRtmpDeviceController::connectionSyncTime() const {
  return mediaSeconds(masterNow()) - mediaSeconds(masterClockStartTime());
}

// Only stores the target; the decoder loop notices a change of more than 0.01 ms and resyncs
// timestamps and queues.
void HXRtmpDeviceController::updateBufferSize(float bufferMs) {
  HXLogInfo("Update buffer size: [{:.1f}]:[{:.1f}] ==> [{:.1f}]", queuedVideoTime(), queuedAudioTime(), bufferMs);
  HXLogInfo("Queue Depth For Audio: [{}]Video: [{}]", audioQueue_.count(), videoQueue_.count());
  maxBufferedTime_ = bufferMs;
}

// Texts shorter than two characters (an empty error included), I/O errors and refused connections
// all become kUnableToConnectText. Any text containing "401" gets a credentials hint appended.
std::string HXRtmpDeviceController::mapConnectionErrorText(const std::string& text) {
  if (text.size() < 2 || text.find("Input/output error") != std::string::npos ||
      text.find("Connection refused") != std::string::npos)
    return kUnableToConnectText;
  if (text.find("401") != std::string::npos) return text + "\n\nPlease check user and password configuration.";
  return text;
}

// --- Threads.

std::shared_ptr<HXRtmpDeviceController::Worker> HXRtmpDeviceController::startWorker(
    std::string name, void (HXRtmpDeviceController::*loop)(Worker&)) {
  // executing is set before the thread starts, so shutdownThread treats the worker as running even
  // if its body has not begun yet.
  auto worker = std::make_shared<Worker>();
  worker->name = std::move(name);
  worker->executing = true;
  // The thread holds only a raw pointer; the Worker stays owned by a member, a local handle or
  // strayThreads_ until the thread has been joined or detached.
  Worker* raw = worker.get();
  worker->thread = std::thread([this, raw, loop] {
    // pthread names take at most 15 characters, so longer names are cut; an empty name (the
    // decoder's) leaves the default name.
    if (!raw->name.empty()) pthread_setname_np(pthread_self(), raw->name.substr(0, 15).c_str());
    (this->*loop)(*raw);
    // Clearing executing under the worker mutex before notifying means a waiter's predicate cannot
    // miss the change.
    MutexLock lock(raw->mutex);
    raw->executing = false;
    raw->finished.notify_all();
  });
  return worker;
}

// Cancels the worker and waits up to retryTimeout_ rounds of one second each. On success the
// thread is joined and the caller's handle cleared; otherwise the handle moves to strayThreads_
// for the destructor.
void HXRtmpDeviceController::shutdownThread(std::shared_ptr<Worker>& worker) {
  if (!worker) return;
  if (worker->thread.get_id() == std::this_thread::get_id()) {
    // A loop never stops itself this way; keep the handle for the destructor.
    worker->cancel();
    MutexLock lock(updateLock_);
    strayThreads_.push_back(std::move(worker));
    return;
  }
  for (int32_t tries = 0; worker->executing && tries < retryTimeout_; ++tries) {
    worker->cancel();
    HXLogInfo("Shutting Down RTMP Device Thread: {}", worker->name);
    UniqueLock lock(worker->mutex);
    worker->finished.wait_for(lock, std::chrono::seconds(1),
                              [&]() REQUIRES(worker->mutex) { return !worker->executing.load(); });
  }
  // A thread still running after the wait latches the controller unhealthy; the reader and display
  // loops test isHealthy_ and leave.
  if (worker->executing) {
    isHealthy_ = false;
    MutexLock lock(updateLock_);
    strayThreads_.push_back(std::move(worker));
    return;
  }
  if (worker->thread.joinable()) worker->thread.join();
  worker.reset();
}

// --- Connecting.

bool HXRtmpDeviceController::connectStream(bool audio, bool video) {
  shouldCaptureAudio_ = audio;
  shouldCaptureVideo_ = video;
  {
    MutexLock lock(mediaMutex_);
    if (!videoAllocator_ && !videoPoolSizer_) {
      HXLogError("Must set video frame allocator");
      return false;
    }
  }
  std::shared_ptr<Worker> old;
  {
    MutexLock lock(updateLock_);
    old = std::move(readerThread_);
  }
  // The old reader is stopped before isHealthy_ is reset, since a reader that cannot be stopped
  // latches it false.
  shutdownThread(old);
  // Each attempt starts healthy: the latch ends the threads of the attempt that set it,
  // and must not refuse every later connection.
  isHealthy_ = true;
  std::shared_ptr<Worker> reader = startWorker(kReaderName, &HXRtmpDeviceController::readerLoop);
  {
    MutexLock lock(updateLock_);
    readerThread_ = reader;
  }
  // The timeout is checked after each one-second pause: with retryTimeout_ at 10, the eleventh
  // poll, past 10 s, gives up.
  const auto started = steadyClock_->now();
  while (!isConnected()) {
    HXLogInfo("Waiting on connection");
    pauseFor(*steadyClock_, 1);
    if (isConnected()) break;
    if (seconds(steadyClock_->now() - started) > retryTimeout_) {
      isHealthy_ = false;
      HXLogError("Failed to connect");
      break;
    }
    // initReader cancels its reader when opening fails, and disconnect cancels it to end a
    // reconnect, so the wait stops early in both cases.
    if (reader->cancelled()) break;
  }
  if (isConnected() && isHealthy_) {
    // The decoder thread is given an empty name, so startWorker leaves its thread name as it is.
    auto decoder = startWorker("", &HXRtmpDeviceController::decoderLoop);
    std::shared_ptr<Worker> previous;
    {
      MutexLock lock(updateLock_);
      previous = std::move(decoderThread_);
      decoderThread_ = std::move(decoder);
    }
    // The previous decoder is stopped only after the new one is installed, outside the lock,
    // because shutdownThread can take updateLock_.
    shutdownThread(previous);
    return true;
  }
  // On failure the reader's error text is turned into the user-facing message; an empty text
  // becomes kUnableToConnectText.
  setControllerErrorText(mapConnectionErrorText(controllerErrorText()));
  return false;
}

bool HXRtmpDeviceController::startAudioCapture() {
  // Refused while a shutdown is in progress; otherwise the capture flag is set and a live display
  // thread is reused.
  if (shuttingDown()) return false;
  shouldCaptureAudio_ = true;
  startCapture(false);
  return true;
}

bool HXRtmpDeviceController::startVideoCapture() {
  if (shuttingDown()) return false;
  shouldCaptureVideo_ = true;
  startCapture(false);
  return true;
}

// Starts a new display thread when forced or when none is live (absent, cancelled or finished); a
// running display thread is otherwise kept as is.
void HXRtmpDeviceController::startCapture(bool force) {
  MutexLock lock(updateLock_);
  if (force || !displayThread_ || displayThread_->cancelled() || !displayThread_->executing) {
    std::shared_ptr<Worker> old = std::move(displayThread_);
    if (old && old->executing) {
      // Stopping it needs the lock for a stray thread: let go of the handle outside.
      updateLock_.unlock();
      shutdownThread(old);
      updateLock_.lock();
    } else if (old && old->thread.joinable()) {
      old->thread.join();
    }
    displayThread_ = startWorker(kDisplayName, &HXRtmpDeviceController::displayLoop);
  }
}

// Opens the demuxer, needs at least one codec, builds a real-time Decoder, and drops any
// capability whose decoder failed to start. It checks that a 4-byte-per-pixel frame fits the pool,
// then publishes demuxer_ and decoder_. Every failure leaves the error text set for connectStream.
bool HXRtmpDeviceController::initReader(Worker& reader) {
  const std::string url = remoteURL();
  const std::string masked = Demuxer::maskedURL(url);
  HXLogInfo("Connecting to {}", masked);
  // Clears any text from an earlier attempt, so a failure that sets no text maps to
  // kUnableToConnectText.
  setControllerErrorText("");
  std::shared_ptr<Demuxer> demuxer;
  try {
    // The cancel predicate captures the worker's cancelFlag by value, so a stop can break off a
    // blocking open or read.
    demuxer = std::make_shared<Demuxer>(url, [flag = reader.cancelFlag] { return flag->load(); });
  } catch (const DemuxerError& e) {
    setControllerErrorText(Demuxer::maskUserInfoIn(e.what(), url));
  } catch (const std::exception& e) {
    setControllerErrorText(Demuxer::maskUserInfoIn(e.what(), url));
  }
  if (!demuxer) return false;
  // With no codec at all the attempt fails and the error text stays empty.
  if (!demuxer->videoCodecData() && !demuxer->audioCodecData()) return false;
  try {
    streamAudioFound_ = demuxer->audioCodecData() != nullptr;
    streamVideoFound_ = demuxer->videoCodecData() != nullptr;
    HXLogInfo("Connected to network device.  Video: [{}] Audio: [{}]", streamVideoFound_ ? 1 : 0,
              streamAudioFound_ ? 1 : 0);
    {
      MutexLock lock(mediaMutex_);
      // Marks when the stream opened; the reader's idle check waits five seconds from here.
      connectionTime_ = steadyClock_->now();
    }
    auto decoder = std::make_shared<Decoder>(demuxer->videoCodecData(), demuxer->audioCodecData());
    decoder->setIsRealTime(true);
    if (demuxer->videoCodecData() && !decoder->videoCodecData()) {
      HXLogError("Failed to initialize video decoder.  Removing capability");
      streamVideoFound_ = false;
    }
    if (demuxer->audioCodecData() && !decoder->audioCodecData()) {
      HXLogError("Failed to initialize audio decoder.  Removing capability");
      streamAudioFound_ = false;
    }
    if (!streamVideoFound_ && !streamAudioFound_) {
      setControllerErrorText(kDecodeText);
      HXLogError("{}", kDecodeText);
      return false;
    }
    // mediaMutex_ is held to the end, so the allocator and pool sizer checked here are the ones
    // passed to the decoder and published with it.
    MutexLock lock(mediaMutex_);
    if (auto video = demuxer->videoCodecData()) {
      // 64-bit product: a 1920x1080 stream needs 8294400 bytes, and a pool whose largest frame is
      // smaller rejects it.
      const int64_t needed = int64_t{4} * video->width() * video->height();
      const int64_t largest = videoPoolSizer_  ? videoPoolSizer_->maxFrameSize()
                              : videoAllocator_ ? videoAllocator_->maxFrameSize()
                                                : 0;
      if (largest < needed) {
        HXLogError("Video too large: width = [{}] : height = [{}]", video->width(), video->height());
        setControllerErrorText("Camera output resolution too high.  Check camera configuration.");
        return false;
      }
    }
    decoder->setVideoAllocator(videoAllocator_);
    decoder->setVideoPoolSizer(videoPoolSizer_);
    // Published only after every check has passed, so a failed attempt never installs a
    // half-set-up demuxer or decoder.
    demuxer_ = std::move(demuxer);
    decoder_ = std::move(decoder);
    return true;
  } catch (const std::exception&) {
    setControllerErrorText("Generic error: Could not connect to source.");
    HXLogError("Generic error: Could not connect to source.");
    return false;
  }
}

// Opens the stream, then reads packets until cancelled, unhealthy or out of demuxer. It feeds the
// input queues, refreshes the status line about once a second, and reconnects after too many null
// reads.
void HXRtmpDeviceController::readerLoop(Worker& reader) {
  if (initReader(reader)) {
    using S = HXRtmpConnectionState;
    // Opened during a shutdown: connected until the shutdown ends.
    if (!connection_.moveFrom(S::Idle, S::Connected)) connection_.moveFrom(S::StoppingIdle, S::StoppingConnected);
  } else {
    // No loop runs after a failed open; cancelling also lets connectStream's wait end at once.
    reader.cancel();
  }
  videoCount_ = 0;
  videoBytes_ = 0;
  lastDTS_ = 0;
  statusUpdate_ = steadyClock_->now();
  statusUpdateLogs_ = statusUpdate_;
  gopSize_ = 0;
  keyFrameCount_ = 0;
  totalCount_ = 0;
  auto lastPacketTime = steadyClock_->now();
  int nullReads = 0;
  std::shared_ptr<Demuxer> demuxer;
  {
    MutexLock lock(mediaMutex_);
    // A local reference lets reads run without mediaMutex_ and keeps the demuxer alive even if
    // shutdown drops demuxer_.
    demuxer = demuxer_;
  }
  while (!reader.cancelled() && isHealthy_ && demuxer) {
    auto packet = demuxer->readPacket();
    if (packet) {
      const double gap = seconds(steadyClock_->now() - lastPacketTime);
      // Gaps over half a second between useful packets are logged.
      if (gap > 0.5)
        HXLogInfo("[{}] readerLoop slow frame: [{}] : [{:f}]", maskedRemoteURL(), packet->type(), gap);
      if (packet->type() == NZPacket::kTypeVideo) {
        if (streamVideoFound_) {
          if (seconds(steadyClock_->now() - statusUpdate_) > 1.0) updateVideoLogs(*packet);
          // Decoding starts at the first key frame. Inter frames before it are counted but not
          // queued, and a resync clears keyFrameFound_, so feeding waits for the next key frame.
          if (packet->keyFrame()) {
            ++keyFrameCount_;
            keyFrameFound_ = true;
            asyncVideoDecode(packet);
          } else if (keyFrameFound_) {
            asyncVideoDecode(packet);
          }
          ++videoCount_;
          ++totalCount_;
          videoBytes_ += packet->size();
        }
      } else if (packet->type() == NZPacket::kTypeAudio) {
        if (!streamAudioFound_) {
          // Audio the stream did not announce: reopen to get its codec data.
          streamAudioFound_ = true;
          const std::string url = remoteURL();
          std::shared_ptr<Demuxer> fresh;
          try {
            fresh = std::make_shared<Demuxer>(url, [flag = reader.cancelFlag] { return flag->load(); });
          } catch (const std::exception&) {
            setControllerErrorText("Unable to set up demuxer.");
            HXLogError("Unable to set up demuxer.");
          }
          if (fresh) {
            auto decoder = std::make_shared<Decoder>(fresh->videoCodecData(), fresh->audioCodecData());
            decoder->setIsRealTime(true);
            // The new decoder is installed even when neither codec could be set up; only the error
            // text records it.
            if (!decoder->videoCodecData() && !decoder->audioCodecData()) {
              setControllerErrorText(kDecodeText);
              HXLogError("{}", kDecodeText);
            }
            MutexLock lock(mediaMutex_);
            decoder->setVideoAllocator(videoAllocator_);
            decoder->setVideoPoolSizer(videoPoolSizer_);
            demuxer_ = fresh;
            decoder_ = std::move(decoder);
            demuxer = fresh;
          }
        }
        // Queued whether or not the reopen succeeded.
        asyncAudioDecode(packet);
      } else {
        continue;  // data and other packets neither reset nor count
      }
      nullReads = 0;
      lastPacketTime = steadyClock_->now();
    } else {
      HXLogInfo("Remote Device received null packet.\nReconnecting Stream:[{}]", maskedRemoteURL());
      // nullReads is reset by every audio or video packet, so only a run of null reads counts
      // toward a reconnect.
      if (nullReads >= kNullReadsBeforeReconnect) {
        // A cancelled reader just exits; otherwise a reconnect job (at most one at a time) takes
        // over.
        if (!reader.cancelled()) asyncReconnect();
        break;
      }
      ++nullReads;
    }
    std::optional<Clock::TimePoint> opened;
    {
      MutexLock lock(mediaMutex_);
      opened = connectionTime_;
    }
    // Open for more than five seconds with no capture and no preview: the stream is disconnected
    // on the background queue, because disconnect stops this reader. Later calls find the state
    // already Idle and return at once.
    if (opened && seconds(steadyClock_->now() - *opened) > 5.0 && !shouldCaptureAudio_ && !shouldCaptureVideo_ &&
        previewsEmpty()) {
      disconnectInBackground();
    }
  }
  HXLogInfo("Exiting Reader Thread");
}

// Runs about once a second on the reader thread. It builds a status line with resolution, bitrate,
// frame rate, GOP size, clock skew and queue depths, and every 60 s also writes it to the log.
void HXRtmpDeviceController::updateVideoLogs(const NZPacket& packet) {
  const auto now = steadyClock_->now();
  if (seconds(now - statusUpdateLogs_) > 60.0) {
    updateLogs_ = true;
    statusUpdateLogs_ = now;
    // GOP size is packets per key frame over the last minute: 600 packets with 20 key frames gives
    // 30.
    gopSize_ = keyFrameCount_ > 0 ? static_cast<float>(totalCount_) / static_cast<float>(keyFrameCount_) : 0.0f;
    totalCount_ = 0;
    keyFrameCount_ = 0;
  } else {
    updateLogs_ = false;
  }
  const float span = packet.timescale() > 0
                         ? static_cast<float>(packet.dts() - lastDTS_) / static_cast<float>(packet.timescale())
                         : 0.0f;
  // Bits over the DTS span since the last update, in kbit/s: 250000 bytes over 1.0 s gives about
  // 1953.
  const float bitrate = static_cast<float>(videoBytes_) * 8.0f / span / 1024.0f;
  lastDTS_ = packet.dts();
  const double elapsed = seconds(now - statusUpdate_);
  const double frameRate = elapsed > 0 ? static_cast<double>(videoCount_) / elapsed : 0.0;
  int32_t width = 0;
  int32_t height = 0;
  if (auto codec = packet.codecData()) {
    width = codec->width();
    height = codec->height();
  }
  float skew = 0.0f;
  float mc = 0.0f;
  float vs = 0.0f;
  {
    MutexLock lock(syncMutex_);
    mc = mediaSeconds(masterNow()) - mediaSeconds(masterClockStartTime_);
    vs = (packet.timescale() > 0 ? static_cast<float>(packet.dts()) / static_cast<float>(packet.timescale()) : 0.0f) -
         mediaSeconds(sourceStartTimeStamp_);
    // The first call opens a 60-second window. The next call after it sets the skew to master
    // elapsed over source elapsed, e.g. 120.6 / 120.0 = 1.005, and closes the window so a new one
    // starts.
    if (!clockSkewUpdate_) {
      clockSkewUpdate_ = now;
    } else if (seconds(now - *clockSkewUpdate_) > 60.0) {
      clockSkewFactor_ = vs != 0.0f ? mc / vs : 0.0f;
      clockSkewUpdate_.reset();
    }
    skew = clockSkewFactor_;
  }
  const std::string line = fmt::format(
      "resolution: [{}] x [{}]  bitrate(kbps): [{:.0f}]  framerate: [{:.1f}] \ngop size: [{:.0f}]  clock skew: "
      "[{:.1f}] time: mc[{:.1f}] vs[{:.1f}] \ninput queue: v[{}] : a[{}] output queue: v[{}] : a[{}]",
      width, height, bitrate, frameRate, gopSize_, skew, mc, vs, inputVideoQueue_.count(), inputAudioQueue_.count(),
      videoQueue_.count(), audioQueue_.count());
  // The delegate gets the line on every update; the log gets it only when the 60-second window
  // turned over.
  notify(HXDeviceControllerDelegateProtocol::kUpdateStatus, line);
  if (updateLogs_) HXLogInfo("{}: {}", "HXRtmpDeviceController::updateVideoLogs", line);
  const uint64_t drops = droppedInputVideoPackets() + droppedInputAudioPackets() + droppedOutputVideoFrames() +
                         droppedOutputAudioBlocks();
  // Drop counts are cumulative, so a warning is written only when their sum has changed since the
  // last warning.
  if (drops != queueDropsLogged_) {
    HXLogWarning("[{}]: queues full, dropped: input v[{}] : a[{}] output v[{}] : a[{}]", maskedRemoteURL(),
                 droppedInputVideoPackets(), droppedInputAudioPackets(), droppedOutputVideoFrames(),
                 droppedOutputAudioBlocks());
    queueDropsLogged_ = drops;
  }
  // Starts the next window for frame rate and bitrate.
  videoCount_ = 0;
  videoBytes_ = 0;
  statusUpdate_ = now;
}

// --- Reconnecting and stopping.

void HXRtmpDeviceController::reconnectWithURLString(const std::string& url) {
  // The same URL while a reconnect runs is ignored. A different URL is stored, and the running
  // job's next attempt picks it up through remoteURL().
  if (asyncReconnectActive_ && url == remoteURL()) return;
  HXLogWarning("Updating url: {}", Demuxer::maskedURL(url));
  setRemoteURL(url);
  if (!asyncReconnectActive_) asyncReconnect();
}

void HXRtmpDeviceController::asyncReconnect() {
  // The exchange admits one reconnect job at a time; later calls return until the job clears the
  // flag.
  if (asyncReconnectActive_.exchange(true)) return;
  reconnectCancelled_ = false;
  std::weak_ptr<HXRtmpDeviceController> weak = weak_from_this();
  // The job holds only a weak reference, so it does nothing if the controller is gone before it
  // runs.
  backgroundQueue_->async([weak] {
    if (auto self = weak.lock()) self->reconnectRun();
  });
}

// Stops everything, then tries connectStream up to retryCount_ times with a one-second pause
// between tries. It stops early if the URL is emptied or the reconnect is cancelled, and restarts
// the display thread on success.
void HXRtmpDeviceController::reconnectRun() {
  shutdown();
  for (int32_t attempt = 0; attempt < retryCount_ && !remoteURL().empty() && !reconnectCancelled_; ++attempt) {
    if (connectStream(hasAudio(), hasVideo())) {
      // Retry limits go back to their constants after every run, successful or not.
      retryTimeout_ = kRetryTimeoutSec;
      retryCount_ = kRetryCount;
      // A disconnect that came while connecting wins: the stream does not come back.
      if (!reconnectCancelled_) startCapture(true);
      // Cleared on every exit, since disconnect polls this flag and asyncReconnect refuses while
      // it is set.
      asyncReconnectActive_ = false;
      return;
    }
    if (reconnectCancelled_) break;
    HXLogInfo("Failed reconnect, trying again.");
    pauseFor(*steadyClock_, 1);
    notify(HXDeviceControllerDelegateProtocol::kUpdateStatus, "Failed to connect, trying again");
  }
  retryTimeout_ = kRetryTimeoutSec;
  retryCount_ = kRetryCount;
  if (reconnectCancelled_) {
    HXLogInfo("Reconnect ended by a disconnect");
  } else {
    const std::string masked = maskedRemoteURL();
    HXLogError("Remote stream failed to restart: [{}]", masked);
    notify(HXDeviceControllerDelegateProtocol::kUpdateError, fmt::format("Remote stream failed: {}", masked));
    // After the last failed attempt the controller is stopped and the delegate gets an error.
    shutdown();
  }
  asyncReconnectActive_ = false;
}

// Runs disconnect on the background queue, for callers on the controller's own threads that
// disconnect would stop.
void HXRtmpDeviceController::disconnectInBackground() {
  std::weak_ptr<HXRtmpDeviceController> weak = weak_from_this();
  backgroundQueue_->async([weak] {
    if (auto self = weak.lock()) self->disconnect();
  });
}

void HXRtmpDeviceController::disconnect() {
  using S = HXRtmpConnectionState;
  // An open stream is disconnected, also while a shutdown is stopping its threads; so is
  // a reconnect run still connecting, which would otherwise bring the stream back.
  const bool open =
      connection_.moveFrom(S::Connected, S::Idle) || connection_.moveFrom(S::StoppingConnected, S::StoppingIdle);
  // With nothing open and no reconnect running, a disconnect does nothing, so repeated calls are
  // harmless.
  if (!open && !asyncReconnectActive_) return;
  // An empty URL also ends reconnectRun's loop and blocks later attempts until a URL is set again.
  setRemoteURL("");
  notify(HXDeviceControllerDelegateProtocol::kUpdateStopping, "Network device disconnect");
  if (asyncReconnectActive_) {
    reconnectCancelled_ = true;
    MutexLock lock(updateLock_);
    if (readerThread_) readerThread_->cancel();  // ends the run's wait for its connection
  }
  // Waits in one-second steps until the reconnect job has cleared its flag, so the shutdown below
  // cannot race a connection being rebuilt.
  while (asyncReconnectActive_) {
    HXLogInfo("Waiting for reconnect process to end");
    pauseFor(*steadyClock_, 1);
  }
  shutdown();
  stopAudioCapture();
  stopVideoCapture();
}

void HXRtmpDeviceController::shutdown() {
  // shutdownMutex_ runs one shutdown at a time. The loop below moves the state into the matching
  // Stopping state, or ends when shuttingDown() already reports a stop.
  MutexLock serial(shutdownMutex_);
  using S = HXRtmpConnectionState;
  // Retried while a reader moves the state between the two attempts.
  while (!connection_.moveFrom(S::Connected, S::StoppingConnected) && !connection_.moveFrom(S::Idle, S::StoppingIdle) &&
         !shuttingDown()) {
  }
  // Dropping previews first means no view gets frames while the threads stop.
  removeAllPreviews();
  std::shared_ptr<Worker> reader;
  std::shared_ptr<Worker> decoder;
  std::shared_ptr<Worker> display;
  {
    // The handles are taken out under the lock and stopped outside it, because shutdownThread may
    // take updateLock_ to park a stray thread.
    MutexLock lock(updateLock_);
    reader = std::move(readerThread_);
    decoder = std::move(decoderThread_);
    display = std::move(displayThread_);
  }
  // The reader stops first so no new packets arrive, then the decoder, then the display thread.
  shutdownThread(reader);
  shutdownThread(decoder);
  shutdownThread(display);
  std::shared_ptr<Demuxer> demuxer;
  std::shared_ptr<Decoder> decoderObject;
  {
    // Demuxer and decoder are moved out under the lock and destroyed outside it, so their teardown
    // does not hold mediaMutex_.
    MutexLock lock(mediaMutex_);
    demuxer = std::move(demuxer_);
    decoderObject = std::move(decoder_);
    connectionTime_.reset();
  }
  if (demuxer) HXLogInfo("Destroy demuxer");
  demuxer.reset();
  if (decoderObject) HXLogInfo("Destroy decoder");
  decoderObject.reset();
  resetInputOutputQueues();
  resetTimeStampSync();
  // Set so that the next decoder loop also starts from clean sync and queues.
  resyncRequired_ = true;
  // From either Stopping state, including a StoppingConnected left by a reader that opened during
  // the stop, the connection returns to Idle.
  if (shuttingDown()) connection_.moveTo(S::Idle);
}

// --- Decoding and re-timing (decoder thread).

void HXRtmpDeviceController::resetTimeStampSync() {
  HXLogInfo("{}", "HXRtmpDeviceController::resetTimeStampSync");
  MutexLock lock(syncMutex_);
  masterClockStartTime_ = MediaTime{};
  sourceStartTimeStamp_ = MediaTime{};
  firstVideoPacketTimestamp_ = MediaTime{};
  firstAudioPacketTimestamp_ = MediaTime{};
  keyFrameFound_ = false;
}

void HXRtmpDeviceController::resetInputOutputQueues() {
  inputVideoQueue_.clear();
  inputAudioQueue_.clear();
  videoQueue_.clear();
  audioQueue_.clear();
}

// A push that made the full queue drop a packet sets resyncRequired_, so the decoder resets sync
// and queues and feeding restarts at a key frame.
void HXRtmpDeviceController::asyncVideoDecode(std::shared_ptr<NZPacket> packet) {
  const uint64_t droppedBefore = inputVideoQueue_.droppedCount();
  inputVideoQueue_.push(std::move(packet));
  if (inputVideoQueue_.droppedCount() != droppedBefore) resyncRequired_ = true;
}

// Audio drops are counted by the queue but never force a resync.
void HXRtmpDeviceController::asyncAudioDecode(std::shared_ptr<NZPacket> packet) {
  inputAudioQueue_.push(std::move(packet));
}

// Each turn decodes at most one packet, video before audio, and sleeps 100 ms only when neither
// queue can make progress.
void HXRtmpDeviceController::decoderLoop(Worker& worker) {
  while (!worker.cancelled()) {
    const float wanted = maxBufferedTime_;
    // A changed buffer target also resyncs: moving from 500 to 750 ms resets sync and empties all
    // four queues.
    if (resyncRequired_ || std::fabs(processingBufferLatency_ - wanted) > 0.01f) {
      resetTimeStampSync();
      resetInputOutputQueues();
      resyncRequired_ = false;
    }
    processingBufferLatency_ = wanted;
    // Decoding goes on while either limit has room: 20 frames spanning 600 ms still decode, since
    // 600 ms is under kOutputQueueMs.
    if ((queuedVideoTime() < kOutputQueueMs || videoQueue_.count() < kOutputQueueItems) &&
        inputVideoQueue_.count() > 0) {
      // Taken out after decoding: the decoder's drain check counts it as waiting.
      if (auto packet = inputVideoQueue_.peek(); packet && *packet) processVideoPacket(**packet);
      inputVideoQueue_.tryPop();
      continue;
    }
    if ((queuedAudioTime() < kOutputQueueMs || audioQueue_.count() < kOutputQueueItems) &&
        inputAudioQueue_.count() > 0) {
      if (auto packet = inputAudioQueue_.peek(); packet && *packet) processAudioPacket(**packet);
      inputAudioQueue_.tryPop();
      continue;
    }
    pauseFor(*steadyClock_, 0.1);
  }
}

// Decodes under mediaMutex_ and drops frames with no duration or time. Each kept frame is stamped
// masterStart + (frame - sourceStart) + latency in 60000 units: masterStart 10 s, sourceStart 2 s,
// frame 2.5 s and latency 500 ms give 11.0 s.
void HXRtmpDeviceController::processVideoPacket(const NZPacket& packet) {
  std::shared_ptr<HXVideoFrame> frame;
  {
    MutexLock lock(mediaMutex_);
    if (decoder_) frame = decoder_->decodePacket(packet).video;
  }
  if (!frame || frame->sampleDuration() <= 0 || frame->sampleTime() <= 0) {
    ++failedDecodeCount_;
    return;
  }
  const MediaTime frameTime = frame->frameTimeStamp();
  UniqueLock lock(syncMutex_);
  // The master start is taken at the first good frame; audio-only streams set it in
  // processAudioPacket instead.
  if (!isSet(masterClockStartTime_)) {
    masterClockStartTime_ = masterNow();
    HXLogInfo("First video read packet: [{:f}] master clock: [{:f}]", mediaSeconds(frameTime),
              mediaSeconds(masterClockStartTime_));
  }
  ++videoDecodeCount_;
  if (frame->sampleTime() == lastDecodedVideo_) HXLogInfo("Repeated video");
  // A jump of more than one second of sample time between decoded frames is logged.
  if (frame->sampleTime() - lastDecodedVideo_ > frame->sampleTimeScale())
    HXLogInfo("Time skip: [{}] > [{}]", frame->sampleTime(), lastDecodedVideo_);
  lastDecodedVideo_ = frame->sampleTime();
  const MediaTime now = masterNow();
  // The first decoded frame fixes the source start in 60000 units and resets the skew factor to 1.
  if (!isSet(firstVideoPacketTimestamp_)) {
    firstVideoPacketTimestamp_ = frameTime;
    sourceStartTimeStamp_ = frameTime.convertScale(kVideoTimescale);
    clockSkewFactor_ = 1.0f;
    HXLogInfo("First decode packet: [{:f}] master clock: [{:f}]", mediaSeconds(frameTime),
              mediaSeconds(masterClockStartTime_));
  }
  lastDecodedVideoSeconds_ = mediaSeconds(frameTime);
  // Milliseconds to 60000 units, truncated: 500 ms gives 30000.
  const auto latencyUnits = static_cast<int64_t>(std::trunc(60000.0 * processingBufferLatency_ / 1000.0));
  if (!isSet(masterClockStartTime_) || !masterClockStartTime_.isNumeric()) {
    lock.unlock();
    HXLogInfo("[{}]: Clock Sync error. [{}] : [{}]", maskedRemoteURL(), inputVideoQueue_.count(), videoQueue_.count());
    resyncRequired_ = true;
    return;
  }
  const MediaTime stamp = masterClockStartTime_.convertScale(kVideoTimescale) +
                          (frameTime.convertScale(kVideoTimescale) - sourceStartTimeStamp_) +
                          MediaTime::make(latencyUnits, kVideoTimescale);
  frame->setFrameTimeStamp(stamp);
  const double sinceSync = mediaSeconds(now) - mediaSeconds(masterClockStartTime_);
  // With at most one item in each queue (the input count includes this packet) more than five
  // seconds after sync, the frame is dropped and a resync requested.
  if (videoQueue_.count() <= 1 && sinceSync > 5.0 && inputVideoQueue_.count() <= 1) {
    lock.unlock();
    HXLogInfo("[{}]: Decode queue drained. [{}] : [{}]", maskedRemoteURL(), inputVideoQueue_.count(),
              videoQueue_.count());
    resyncRequired_ = true;
    return;
  }
  // A frame is queued only if its stamp lies less than the latency ahead of now: with 500 ms
  // latency, a frame 0.4 s ahead is queued and one 0.6 s ahead is not.
  if (processingBufferLatency_ / 1000.0 > (stamp - now).seconds()) {
    lock.unlock();
    videoQueue_.push(frame);
    return;
  }
  // The stream runs ahead of the mapping: pull the mapping 1/30 s earlier.
  firstVideoPacketTimestamp_.value += firstVideoPacketTimestamp_.timescale / 30;
  sourceStartTimeStamp_.value += sourceStartTimeStamp_.timescale / 30;
}

// Stamps audio in its own sample rate on the same mapping as video. With video present, blocks are
// dropped until the first video frame has set both starts; without video, the first audio block
// sets them.
void HXRtmpDeviceController::processAudioPacket(const NZPacket& packet) {
  std::shared_ptr<SampleData> block;
  {
    MutexLock lock(mediaMutex_);
    if (decoder_) block = decoder_->decodePacket(packet).audio;
  }
  if (!block || block->sampleDuration() <= 0 || block->sampleTime() <= 0) return;
  const MediaTime blockTime = block->frameTimeStamp();
  const int32_t r = block->sampleTimeScale();
  MediaTime stamp;
  {
    MutexLock lock(syncMutex_);
    if (!isSet(firstAudioPacketTimestamp_)) firstAudioPacketTimestamp_ = blockTime;
    if (!streamVideoFound_ && !isSet(masterClockStartTime_)) {
      masterClockStartTime_ = masterNow();
      sourceStartTimeStamp_ = firstAudioPacketTimestamp_.convertScale(kVideoTimescale);
      HXLogInfo("First audio read packet: [{:f}] master clock: [{:f}]", mediaSeconds(blockTime),
                mediaSeconds(masterClockStartTime_));
    }
    if (!isSet(sourceStartTimeStamp_) || !isSet(masterClockStartTime_)) return;
    // Repeated sample times are counted as duplicates for the minute-long statistics.
    if (block->sampleTime() == lastDecodedAudio_) duplicateAudioSamples_ += block->numSamples();
    audioSamples_ += block->numSamples();
    const auto now = steadyClock_->now();
    // The first block logs at once with elapsed 0 and a 0 rate; after that, audio statistics are
    // logged every 60 s.
    if (!audioSampleTimer_ || seconds(now - *audioSampleTimer_) > 60.0) {
      const double total = static_cast<double>(block->sampleTime() - audioSampleDebugStart_) / r;
      const double elapsed = audioSampleTimer_ ? seconds(now - *audioSampleTimer_) : 0.0;
      HXLogInfo("[{}]: Current audio sample time: [{}] total time: [{:.1f}]", maskedRemoteURL(), block->sampleTime(),
                total);
      HXLogInfo("audio sample rate: [{:.1f}] duplicate samples: [{}]",
                elapsed > 0 ? static_cast<double>(audioSamples_) / elapsed : 0.0, duplicateAudioSamples_);
      audioSampleTimer_ = now;
      audioSamples_ = 0;
      duplicateAudioSamples_ = 0;
      audioSampleDebugStart_ = block->sampleTime();
    }
    lastDecodedAudio_ = block->sampleTime();
    lastDecodedAudioSeconds_ = mediaSeconds(blockTime);
    // Latency in sample-rate units: 500 ms at 48000 Hz gives 24000.
    const auto latencyUnits = static_cast<int64_t>(std::trunc(double{1.0} * r * processingBufferLatency_ / 1000.0));
    stamp = masterClockStartTime_.convertScale(r) + (blockTime - sourceStartTimeStamp_.convertScale(r)) +
            MediaTime::make(latencyUnits, r);
  }
  block->setFrameTimeStamp(stamp);
  audioQueue_.push(block);
}

// --- Display (display thread).

void HXRtmpDeviceController::displayLoop(Worker& worker) {
  HXLogQueue logQueue("Display Loop Log Queue", steadyClock_);
  logQueue.setMaxAge(HXLogQueue::Seconds(60));
  HXLogInfo("Starting remote device display thread");
  float interval = kPacingInterval;
  int turns = 0;
  auto adjusted = steadyClock_->now();
  std::optional<Clock::TimePoint> emptySince;
  int timeouts = 0;
  while (isHealthy_ && !worker.cancelled()) {
    bool videoShown = false;
    if (hasAudio()) {
      if (audioQueue_.count() > 0) {
        displayAudio();
        emptySince.reset();
      } else {
        logQueue.postLog(fmt::format("Audio queue empty: [{}]:[{}] Consider increasing buffer from: [{:f}]",
                                     inputAudioQueue_.count(), audioQueue_.count(), maxBufferedTime_.load()));
        if (!emptySince) emptySince = steadyClock_->now();
      }
    }
    if (hasVideo()) {
      // Two frames are needed because a frame's duration comes from the next frame's sample time.
      if (videoQueue_.count() >= 2) {
        displayVideo();
        emptySince.reset();
        videoShown = true;
      } else {
        logQueue.postLog(fmt::format("Video queue empty: [{}]:[{}] Consider increasing buffer from: [{:f}]",
                                     inputVideoQueue_.count(), videoQueue_.count(), maxBufferedTime_.load()));
        if (!emptySince) emptySince = steadyClock_->now();
      }
    }
    // A stall counts only on a turn with no video shown, five seconds after a queue went empty;
    // any delivery resets the timer.
    if (!videoShown && emptySince && seconds(steadyClock_->now() - *emptySince) > 5.0) {
      HXLogError("{}: display time out", "HXRtmpDeviceController::displayLoop");
      if (timeouts >= kDisplayTimeoutsAllowed) {
        isHealthy_ = false;
        notify(HXDeviceControllerDelegateProtocol::kUpdateError,
               "Device timed out with no new frames.  Check network.");
        // Disconnect runs in the background because it stops this display thread.
        disconnectInBackground();
      }
      ++timeouts;
      emptySince.reset();
    }
    if (++turns >= kPacingTurns) {
      const double elapsed = seconds(steadyClock_->now() - adjusted);
      // Rescales the sleep by the measured rate: 500 turns in 5.0 s is 100 per second, so 1/120 s
      // becomes about 1/144 s.
      if (elapsed > 0) interval = static_cast<float>(interval * (kPacingTurns / elapsed) / 120.0);
      turns = 0;
      adjusted = steadyClock_->now();
    }
    pauseFor(*steadyClock_, interval);
  }
  // Writes out any log lines still held in the queue before the thread ends.
  logQueue.flush();
  HXLogInfo("display thread stopped");
}

// Releases the head block once its stamp at its own sample rate is not in the future. It is popped
// even when audio capture is off, so the queue keeps draining.
void HXRtmpDeviceController::displayAudio() {
  const auto entry = audioQueue_.peek();
  const std::shared_ptr<SampleData> block = entry ? *entry : nullptr;
  if (!block || !clock_) return;
  const MediaTime now = clock_->getMasterClockRefForTimescale(block->sampleTimeScale());
  if ((block->frameTimeStamp() - now).value > 0) return;
  audioQueue_.tryPop();
  auto d = delegate();
  if (d && shouldCaptureAudio_) {
    audioPostedSampleCount_ += block->numSamples();
    d->receiveAudioData(block);
  }
  releaseDelegate(std::move(d));
}

// Releases the head frame once it is due, sets its duration from the next frame, and feeds
// previews even when video capture is off.
void HXRtmpDeviceController::displayVideo() {
  const auto firstEntry = videoQueue_.peek(0);
  const auto secondEntry = videoQueue_.peek(1);
  const std::shared_ptr<HXVideoFrame> first = firstEntry ? *firstEntry : nullptr;
  const std::shared_ptr<HXVideoFrame> second = secondEntry ? *secondEntry : nullptr;
  if (!first || !second || !clock_) return;
  const MediaTime now = clock_->getMasterClockRefForTimescale(kVideoTimescale);
  if ((first->frameTimeStamp() - now).value > 0) return;
  // Sample times 3000 and 5000 at 60000 give a duration of 2000 units, 1/30 s.
  first->setFrameDuration(MediaTime::make(second->sampleTime() - first->sampleTime(), first->sampleTimeScale()));
  videoQueue_.tryPop();
  auto d = delegate();
  if (d && shouldCaptureVideo_) d->receiveVideoFrame(first);
  releaseDelegate(std::move(d));
  updateView(first);
}

// --- Previews.

bool HXRtmpDeviceController::previewsEmpty() const {
  MutexLock lock(viewLock_);
  return internalViews_.empty();
}

// try_lock keeps the display thread from blocking on the view list; if the list is busy, previews
// skip this frame. Each kind of image is made once per frame and shared by all views wanting it.
void HXRtmpDeviceController::updateView(const std::shared_ptr<HXVideoFrame>& frame) {
  UniqueLock lock(viewLock_, std::defer_lock);
  if (!lock.try_lock() || internalViews_.empty()) return;
  const auto views = internalViews_;
  lock.unlock();
  std::shared_ptr<Image> cropped;
  std::shared_ptr<Image> whole;
  for (const auto& view : views) {
    if (view->wantsCroppedView()) {
      if (!cropped) cropped = frame->createCroppedCIImage();
      if (cropped) view->enqueueImageForRender(cropped, frame);
    } else {
      if (!whole) whole = frame->createCIImage();
      if (whole) view->enqueueImageForRender(whole, frame);
    }
  }
}

// The view is added on the main queue, and only if the controller still exists; a view already in
// the list is not added twice.
void HXRtmpDeviceController::addPreviewToView(const std::shared_ptr<PreviewView>& view) {
  if (!view) {
    HXLogError("{}: No view specified", "HXRtmpDeviceController::addPreviewToView");
    return;
  }
  std::weak_ptr<HXRtmpDeviceController> weak = weak_from_this();
  mainQueue_->async([weak, view] {
    auto self = weak.lock();
    if (!self) return;
    MutexLock lock(self->viewLock_);
    for (const auto& existing : self->internalViews_) {
      if (existing == view) {
        HXLogInfo("{}: View already assigned", "HXRtmpDeviceController::addPreviewToView");
        return;
      }
    }
    self->internalViews_.push_back(view);
    HXLogInfo("Add a renderer: {}", self->internalViews_.size());
  });
}

// Removes the view at once under viewLock_, with every copy of it taken out of the list.
void HXRtmpDeviceController::removePreviewFromView(const std::shared_ptr<PreviewView>& view) {
  HXLogInfo("{}", "HXRtmpDeviceController::removePreviewFromView");
  if (!view) {
    HXLogError("{}: No view specified", "HXRtmpDeviceController::removePreviewFromView");
    return;
  }
  MutexLock lock(viewLock_);
  auto& views = internalViews_;
  for (auto it = views.begin(); it != views.end();) {
    if (*it == view) {
      it = views.erase(it);
      HXLogInfo("Remove a renderer: {}", views.size());
    } else {
      ++it;
    }
  }
}

void HXRtmpDeviceController::removeAllPreviews() {
  HXLogInfo("{}", "HXRtmpDeviceController::removeAllPreviews");
  MutexLock lock(viewLock_);
  internalViews_.clear();
}
