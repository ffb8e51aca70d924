// The AAC-LC encoder of a go-live (or of a replay channel) on libavcodec's native AAC
// encoder. Submission only queues the audio block; the encoder's loop thread takes the
// blocks in order, drops late ones, fills gaps of whole 1024-sample blocks with silence,
// encodes and delivers NZPackets to its delegate. At the finish the queued blocks and the
// encoder's drained tail are delivered before the thread ends.
// asyncEncodeAudio: one feeding thread. startEncoding / finishAndFlushEncoder: the
// owner's thread. Accessors: any thread. The delegate is called on the loop thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "encoding/EncoderDelegateProtocol.h"
#include "encoding/EncoderProtocol.h"
#include "foundation/HXLogQueue.h"
#include "platform/BoundedQueue.h"
#include "platform/MediaTime.h"
#include "platform/Mutex.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class AudioEncoder_FFMPEG : public EncoderProtocol {
 public:
  static constexpr const char* kErrorDomain = "com.corvanetech.strevio.audioencoder";
  static constexpr int32_t kSamplesPerBlock = 1024;
  static constexpr int32_t kChannels = 2;
  // Blocks waiting for the loop thread: about 10 s at 48 kHz, far beyond any normal
  // encode delay. A stalled encoder loses its oldest blocks; the gap they leave is
  // filled with silence like any other.
  static constexpr size_t kQueueCapacity = 470;

  explicit AudioEncoder_FFMPEG(std::shared_ptr<EncoderInfo> info);
  // Logs "Destroy Audio Encoder"; ends a loop thread that still runs.
  ~AudioEncoder_FFMPEG() override;

  void startEncoding() override;
  bool asyncEncodeAudio(const std::shared_ptr<SampleData>& block, EncoderError* error) override;
  bool asyncEncodeVideo(const std::shared_ptr<HXVideoFrame>& frame, EncoderError* error) override;
  bool appendVideoSample(const std::shared_ptr<HXVideoFrame>& frame);
  bool readyForData() override { return contextReady_.load(); }
  // Ends intake, lets the loop encode what is queued, drain the encoder and deliver it
  // all, and waits for the loop thread to end.
  void finishAndFlushEncoder() override;

  std::shared_ptr<EncoderDelegateProtocol> delegate() const override;
  void setDelegate(std::weak_ptr<EncoderDelegateProtocol> delegate) override;
  std::shared_ptr<EncoderInfo> encoderInfo() const override;
  void setEncoderInfo(std::shared_ptr<EncoderInfo> info) override;
  std::shared_ptr<NZCodecData> videoCodecData() const override { return nullptr; }
  std::shared_ptr<NZCodecData> audioCodecData() const override;

  // 1/sample rate once the codec is set up; {0, 0} before.
  int32_t encodedTimeBaseNum() const { return timeBaseNum_.load(); }
  int32_t encodedTimeBaseDen() const { return timeBaseDen_.load(); }
  size_t queuedBlocks() const { return audioQueue_.count(); }
  // Blocks the full queue dropped since creation.
  uint64_t droppedBlocks() const { return audioQueue_.droppedCount(); }
  bool hasStarted() const { return hasStarted_.load(); }
  bool hasFinished() const { return hasFinished_.load(); }

  // A silent block of 1024 samples at `timeStamp`: two zeroed float channels, 48000 Hz.
  static std::shared_ptr<SampleData> generateAudioSampleForTimestamp(const MediaTime& timeStamp);

 private:
  bool initCodecContext(std::string& errorString);
  void saveAudioSourceDescription(const SampleData& block);
  bool checkAudioSourceDescription(const SampleData& block, std::string& errorString);
  void processLoop();
  std::shared_ptr<SampleData> fillMissingAudio(const SampleData& block, const MediaTime& previous);
  // The packets of one block (possibly none), or nothing with `error` filled.
  std::optional<NZPacketArray> encodeAudioFrameWithData(const SampleData& block, EncoderError& error);
  NZPacketArray flushEncoder();
  void deliver(NZPacketArray packets);
  void finishEncoding();
  void freeAllContexts();
  std::shared_ptr<NZPacket> wrapPacket(AVPacket* packet, int32_t timescale);

  mutable Mutex mutex_;
  std::shared_ptr<EncoderInfo> info_ GUARDED_BY(mutex_);
  std::weak_ptr<EncoderDelegateProtocol> delegate_ GUARDED_BY(mutex_);
  std::shared_ptr<NZCodecData> audioCodecData_ GUARDED_BY(mutex_);

  // Set up on the feeding thread with the first block, used by the loop thread after it
  // took that block from the queue, freed by the loop thread (or by the owner once no
  // loop thread runs).
  AVCodecContext* audioCodecContext_ = nullptr;
  AVFrame* audioFrame_ = nullptr;
  uint8_t* audioSampleBuffer_ = nullptr;
  std::atomic<bool> contextReady_{false};
  std::atomic<int32_t> timeBaseNum_{0};
  std::atomic<int32_t> timeBaseDen_{0};

  // Feeding thread only.
  uint32_t savedBytesPerFrame_ = 0;
  uint32_t savedChannelsPerFrame_ = 0;
  uint32_t savedFormatFlags_ = 0;
  uint32_t savedFormatID_ = 0;
  uint32_t savedSampleRate_ = 0;

  std::atomic<bool> hasStarted_{false};
  std::atomic<bool> hasFinished_{false};
  std::atomic<bool> finishRequested_{false};
  // Closed by the finish (or the destructor): the loop drains it and ends.
  BoundedQueue<std::shared_ptr<SampleData>> audioQueue_{kQueueCapacity, QueueOverflowRule::DropOldest};
  HXLogQueue logQueue_{"Audio encoder logger"};  // loop thread
  std::thread processingThread_;
};
