// The H.264 encoder of one rendition: submits program frames to its compression session
// (VideoToolboxEncoder), turns each compressed sample into an NZPacket with the stream's
// codec data (an avcC record of the SPS without VUI timing and the PPS), and keeps the
// output near its target: bitrate scale factors, a bitrate monitor that rebuilds the
// session when the output drifts, and forced key frames when they become too rare.
// Frames come from one feed thread; packets leave on the session's output thread;
// updateBitrateScaler may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "encoding/EncoderProtocol.h"
#include "encoding/VideoToolboxEncoder.h"
#include "encoding/VideoToolboxEncoderDelegate.h"
#include "platform/Mutex.h"

class VideoEncoder_Toolbox : public EncoderProtocol, public VideoToolboxEncoderDelegate {
 public:
  static constexpr double kResetAboveFactor = 1.25;
  static constexpr double kResetBelowFactor = 0.5;
  // Domain of the error of a frame the session refused.
  static constexpr const char* kErrorDomain = "VideoToolboxEncoderError";

  explicit VideoEncoder_Toolbox(std::shared_ptr<EncoderInfo> info, VideoToolboxEncoder::Options options = {});
  ~VideoEncoder_Toolbox() override;

  // False, with the reason in `error`, when the frame cannot be read or the session
  // refuses it (no session, queue full).
  bool asyncEncodeVideo(const std::shared_ptr<HXVideoFrame>& frame, EncoderError* error) override;
  // Logs "Audio encode not supported." and refuses.
  bool asyncEncodeAudio(const std::shared_ptr<SampleData>& block, EncoderError* error) override;
  bool readyForData() override { return true; }
  // Encodes what is in flight (delivering it), closes the session and tells the
  // delegate encoderStopped.
  void finishAndFlushEncoder() override;
  void updateBitrateScaler(float scaleFactor) override;

  std::shared_ptr<EncoderDelegateProtocol> delegate() const override;
  void setDelegate(std::weak_ptr<EncoderDelegateProtocol> delegate) override;
  std::shared_ptr<EncoderInfo> encoderInfo() const override;
  void setEncoderInfo(std::shared_ptr<EncoderInfo> info) override;
  std::shared_ptr<NZCodecData> videoCodecData() const override;
  std::shared_ptr<NZCodecData> audioCodecData() const override { return nullptr; }

  // Output path (session output thread).
  void encoderDidEncodeSampleBuffer(VideoToolboxEncoder& encoder, EncodedSampleBuffer& sample) override;

  // The avcC record of `sps` (header byte first) and `pps`; empty when the SPS is shorter
  // than 4 bytes or either is larger than 65535 bytes.
  static std::vector<uint8_t> buildAvcDecoderConfigurationRecord(const std::vector<uint8_t>& sps,
                                                                const std::vector<uint8_t>& pps);

  bool needsReset() const { return needsReset_.load(); }
  bool needsKeyFrame() const { return needsKeyFrame_.load(); }
  float reducedBitrateScaler() const { return reducedBitrateScaler_.load(); }
  int32_t currentEncodedBitrate() const { return currentEncodedBitrate_.load(); }
  int32_t bitrateCheckInterval() const { return bitrateCheckInterval_; }
  void setBitrateCheckInterval(int32_t seconds) { bitrateCheckInterval_ = seconds; }
  bool usingHardware() const;
  VideoToolboxEncoder* toolboxEncoder() const { return toolboxEncoder_.get(); }

 private:
  void monitorBitrate(int64_t dtsValue, int32_t dtsTimescale);
  void watchKeyFrameGap(float decodingSeconds);

  std::atomic<bool> needsReset_{false};
  std::atomic<bool> needsKeyFrame_{false};
  std::atomic<float> reducedBitrateScaler_{1.0f};
  std::atomic<int32_t> currentEncodedBitrate_{0};
  int32_t bitrateCheckInterval_ = 5;
  // Output thread only.
  float lastKeyFrameTime_ = 0.0f;
  float lastKeyFrameCheckTime_ = 0.0f;
  uint64_t totalBytes_ = 0;
  // Cleared by a reset on the feed thread, used on the output thread.
  std::atomic<uint64_t> bitrateCheckTime_{0};

  mutable Mutex mutex_;
  std::shared_ptr<EncoderInfo> encoderInfo_ GUARDED_BY(mutex_);
  std::weak_ptr<EncoderDelegateProtocol> delegate_ GUARDED_BY(mutex_);
  std::shared_ptr<NZCodecData> videoCodecData_ GUARDED_BY(mutex_);
  std::unique_ptr<VideoToolboxEncoder> toolboxEncoder_;
};
