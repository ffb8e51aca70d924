// Writes already encoded H.264 and AAC packets into one output through libavformat: an
// MP4 file (also when named ".mov"), an FLV file or an RTMP stream. It neither encodes
// nor decodes. Not shared: one thread at a time drives a muxer (a replay channel's
// queue); opening and the header take the process-wide FFmpeg output lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class EncoderInfo;
class NZCodecData;
class NZPacket;
struct AVFormatContext;

class Muxer {
 public:
  // An empty muxer: set the URL and the codec data, then startSession().
  Muxer();
  // Stores the three, deletes a file at that path and opens the output at once; a failed
  // opening leaves a muxer that writes nothing.
  Muxer(std::string urlString, std::shared_ptr<NZCodecData> videoCodecData,
        std::shared_ptr<NZCodecData> audioCodecData);
  // Releases the output without a trailer when finish() was not called.
  ~Muxer();

  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // Checks the set-up and opens the output; true when open with the header pending.
  bool startSession();
  // Writes a pending header, then converts the packet's times into its output stream's
  // time base, counted from the common start of both streams. Call right before
  // writePacket() for every packet.
  bool rescalePacketTiming(NZPacket& packet);
  // Writes a pending header, then hands the packet's record to the interleaving writer,
  // which takes its payload over. A packet before the start (negative pts) is skipped and
  // answers true; false when the header or the write failed.
  bool writePacket(NZPacket& packet);
  // Writes the trailer (when a header was written), closes and frees the output. False
  // when the trailer was refused; the output is released all the same.
  bool finish();

  // The output container libavformat should use for `url`, by its scheme first (rtmp,
  // rtmps: "flv"), then by the extension of its last path component, in any case (mp4,
  // mov, m4v: "mp4"; flv: "flv"); empty when none applies.
  static std::string containerForUrl(const std::string& url);

  const std::string& urlString() const { return urlString_; }
  void setUrlString(std::string value) { urlString_ = std::move(value); }
  const std::shared_ptr<NZCodecData>& videoCodecData() const { return videoCodecData_; }
  void setVideoCodecData(std::shared_ptr<NZCodecData> value) { videoCodecData_ = std::move(value); }
  const std::shared_ptr<NZCodecData>& audioCodecData() const { return audioCodecData_; }
  void setAudioCodecData(std::shared_ptr<NZCodecData> value) { audioCodecData_ = std::move(value); }
  bool enableVideo() const { return videoCodecData_ != nullptr; }
  bool enableAudio() const { return audioCodecData_ != nullptr; }
  bool enableData() const { return enableData_; }
  void setEnableData(bool value) { enableData_ = value; }
  const std::shared_ptr<EncoderInfo>& encoderInfo() const { return encoderInfo_; }
  void setEncoderInfo(std::shared_ptr<EncoderInfo> value) { encoderInfo_ = std::move(value); }

  int32_t videoStreamIndex() const { return videoStreamIndex_; }
  int32_t audioStreamIndex() const { return audioStreamIndex_; }
  int32_t dataStreamIndex() const { return dataStreamIndex_; }
  // N of the time base 1/N the container chose for each stream; 0 before the header.
  int32_t outputVideoTimebase() const { return outputVideoTimebase_; }
  int32_t outputAudioTimebase() const { return outputAudioTimebase_; }
  uint32_t sourceAudioSampleRate() const { return sourceAudioSampleRate_; }
  // libavformat's text for the last refused header; empty when none.
  const std::string& headerErrorText() const { return headerError_; }

 private:
  enum class HeaderState { None, Pending, Written, Failed, Closed };

  bool openOutput();
  bool writeHeaderIfPending();
  bool addVideoStream();
  bool addAudioStream();
  bool addDataStream();
  void deleteExistingFile() const;
  void releaseOutput();

  std::string urlString_;
  std::shared_ptr<NZCodecData> videoCodecData_;
  std::shared_ptr<NZCodecData> audioCodecData_;
  bool enableData_ = false;
  std::shared_ptr<EncoderInfo> encoderInfo_;

  int32_t videoStreamIndex_ = -1;
  int32_t audioStreamIndex_ = -1;
  int32_t dataStreamIndex_ = -1;
  int32_t outputVideoTimebase_ = 0;
  int32_t outputAudioTimebase_ = 0;
  uint32_t sourceAudioSampleRate_ = 0;

  AVFormatContext* context_ = nullptr;
  HeaderState header_ = HeaderState::None;
  int64_t videoStart_ = -1;  // in the video output time base
  int64_t audioStart_ = -1;  // in the audio output time base
  std::string headerError_;
};
