// Decodes the packets of one demuxed input: H.264 video into 2vuy frames whose memory
// comes from the owner's frame pool, and compressed audio into one- or two-channel
// planar float blocks. Not shared: one thread decodes at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct SwrContext;
class FrameBuffer;
class FramePoolSizer;
class HXVideoFrame;
class NZCodecData;
class NZPacket;
class SampleData;
class SWScaleAPI;

class Decoder {
 public:
  // What one packet gave: a frame for video, a block for audio, or neither.
  struct Output {
    std::shared_ptr<HXVideoFrame> video;
    std::shared_ptr<SampleData> audio;
  };

  // Opens an H.264 decoder for `video` and the decoder of `audio`'s codec; either may
  // be null. A decoder that cannot be opened is logged and its codec data cleared.
  Decoder(std::shared_ptr<NZCodecData> video, std::shared_ptr<NZCodecData> audio);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Output decodePacket(const NZPacket& packet);

  std::shared_ptr<NZCodecData> videoCodecData() const { return videoCodecData_; }
  std::shared_ptr<NZCodecData> audioCodecData() const { return audioCodecData_; }
  bool isRealTime() const { return isRealTime_; }
  void setIsRealTime(bool realTime) { isRealTime_ = realTime; }
  std::shared_ptr<FrameBuffer> videoAllocator() const { return videoAllocator_; }
  void setVideoAllocator(std::shared_ptr<FrameBuffer> allocator) { videoAllocator_ = std::move(allocator); }
  // When set, each frame's memory comes from the sizer's pool for that frame's size
  // (which then becomes videoAllocator) instead of a fixed pool.
  std::shared_ptr<FramePoolSizer> videoPoolSizer() const { return videoPoolSizer_; }
  void setVideoPoolSizer(std::shared_ptr<FramePoolSizer> sizer) { videoPoolSizer_ = std::move(sizer); }
  std::shared_ptr<SWScaleAPI> videoConverter() const { return videoConverter_; }
  // Sum of the durations of the audio blocks decoded so far.
  int64_t nextAudioPTS() const { return nextAudioPTS_; }
  void setNextAudioPTS(int64_t value) { nextAudioPTS_ = value; }

 private:
  std::shared_ptr<HXVideoFrame> decodeVideo(const NZPacket& packet);
  std::shared_ptr<SampleData> decodeAudio(const NZPacket& packet);
  std::shared_ptr<HXVideoFrame> frameFromPicture(const AVFrame* picture, int32_t timescale);
  std::shared_ptr<SampleData> blockFromSamples(const AVFrame* samples, int32_t timescale);
  static void freeContext(AVCodecContext*& context);

  AVCodecContext* videoCodecContext_ = nullptr;
  AVCodecContext* audioCodecContext_ = nullptr;
  std::shared_ptr<NZCodecData> videoCodecData_;
  std::shared_ptr<NZCodecData> audioCodecData_;
  std::shared_ptr<FrameBuffer> videoAllocator_;
  std::shared_ptr<FramePoolSizer> videoPoolSizer_;
  std::shared_ptr<SWScaleAPI> videoConverter_;
  SwrContext* resampler_ = nullptr;
  // Input layout of resampler_ (format, rate, channels); rebuilt when it changes.
  int resamplerFormat_ = -1;
  int resamplerRate_ = 0;
  int resamplerChannels_ = 0;
  int64_t nextAudioPTS_ = 0;
  bool isRealTime_ = false;
  AVFrame* picture_ = nullptr;
  AVFrame* samples_ = nullptr;
};
