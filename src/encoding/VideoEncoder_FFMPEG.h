// A synchronous software video encoder for one rendition on libavcodec's MPEG-2 video
// encoder: frames (packed 4:2:2 by default, or the frame's own format) are converted to
// planar 4:2:0 at the profile's size with libswscale and encoded by encodeSample. Its
// asynchronous operations are not implemented. Not shared: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoding/EncoderDelegateProtocol.h"
#include "encoding/EncoderProtocol.h"
#include "platform/MediaTime.h"

struct AVCodecContext;
struct AVFrame;
class SWScaleAPI;

class VideoEncoder_FFMPEG : public EncoderProtocol {
 public:
  static constexpr const char* kErrorDomain = "FFMPEGEncoderError";

  // Names the segment file "videoBuff<kb/s>_<bufferCount>.mp4" in the application's tmp
  // folder (nothing is written) and allocates frames and the picture buffer.
  explicit VideoEncoder_FFMPEG(std::shared_ptr<EncoderInfo> info);
  // Logs "Destroy Video Encoder".
  ~VideoEncoder_FFMPEG() override;

  // Creates the codec once. Throws std::runtime_error ("FFMPEGEncoderError: ...") when
  // there is no MPEG-2 encoder or it cannot be opened for the profile.
  void startEncoding() override;
  // The packets of one frame (possibly none), or nothing with `error` filled.
  std::optional<NZPacketArray> encodeSample(const std::shared_ptr<HXVideoFrame>& frame, EncoderError* error);
  // Drains the encoder when a frame was encoded and frees the codec and scaler; answers
  // the drained packets.
  NZPacketArray finishEncoding();

  // Not implemented: log "Not implemented" and refuse.
  bool asyncEncodeVideo(const std::shared_ptr<HXVideoFrame>& frame, EncoderError* error) override;
  bool asyncEncodeAudio(const std::shared_ptr<SampleData>& block, EncoderError* error) override;
  void finishAndFlushEncoder() override;
  bool readyForData() override { return videoCodecContext_ != nullptr; }

  std::shared_ptr<EncoderDelegateProtocol> delegate() const override { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<EncoderDelegateProtocol> delegate) override { delegate_ = std::move(delegate); }
  std::shared_ptr<EncoderInfo> encoderInfo() const override { return info_; }
  void setEncoderInfo(std::shared_ptr<EncoderInfo> info) override { info_ = std::move(info); }
  std::shared_ptr<NZCodecData> videoCodecData() const override { return nullptr; }
  std::shared_ptr<NZCodecData> audioCodecData() const override { return nullptr; }

  const std::string& path() const { return path_; }
  std::string url() const { return "file://" + path_; }
  void setUrl(const std::string& url);
  bool start() const { return start_; }
  const MediaTime& startTime() const { return startTime_; }
  const MediaTime& lastPTS() const { return lastPTS_; }
  int32_t numberGoodFrames() const { return numberGoodFrames_; }
  int32_t gopSize() const { return gopSize_; }
  // 1/30: the codec's time base.
  int32_t encodedTimeBaseDen() const { return 30; }
  AVCodecContext* avCodec() const { return videoCodecContext_; }
  // Bytes of the planar 4:2:0 picture at the profile's size.
  size_t yuvDataBufferSize() const { return yuvDataBuffer_.size(); }

 private:
  void initCodecContext();
  void allocVideoFrames();
  void freeAllContexts();
  bool receivePackets(NZPacketArray& out, bool discardErrors);

  std::shared_ptr<EncoderInfo> info_;
  std::weak_ptr<EncoderDelegateProtocol> delegate_;
  std::string path_;
  AVCodecContext* videoCodecContext_ = nullptr;
  AVFrame* inputSampleFrame_ = nullptr;
  AVFrame* yuvOutputFrame_ = nullptr;
  std::unique_ptr<SWScaleAPI> theSwsContext_;
  std::vector<uint8_t> yuvDataBuffer_;
  int32_t outputWidth_ = 0;
  int32_t outputHeight_ = 0;
  int32_t gopSize_ = 0;
  int32_t inputWidth_ = 0;
  int32_t inputHeight_ = 0;
  int32_t numberGoodFrames_ = 0;
  int64_t framesEncoded_ = 0;
  bool start_ = false;
  MediaTime startTime_;
  MediaTime lastPTS_;
};
