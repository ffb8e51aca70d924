// Opens a media file or network stream (RTMP, RTSP, HTTP, anything libavformat reads),
// finds its H.264 video, audio and data streams and hands out their packets one at a
// time. Not shared: one thread opens and reads it at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct AVFormatContext;
struct AVStream;
class NZCodecData;
class NZPacket;

// Raised when an input cannot be opened ("Connection Failed: <library text>") or has
// no stream at all ("No video stream found"). what() is the reason.
class DemuxerError : public std::runtime_error {
 public:
  explicit DemuxerError(const std::string& reason) : std::runtime_error(reason) {}
  static constexpr const char* kName = "DemuxerError";
  std::string reason() const { return what(); }
};

class Demuxer {
 public:
  // Answers true when a blocking open or read should give up (the owner is stopping).
  using InterruptCheck = std::function<bool()>;

  // Opens `filename` (a path or a stream address) under the process-wide demux lock
  // (taken without waiting). Throws DemuxerError. `interrupt`, when given, is polled
  // by the library during blocking network work.
  explicit Demuxer(const std::string& filename, InterruptCheck interrupt = {});
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // The next packet (owning its library packet), or null at the end of the input, on a
  // read error or after close(). Adopts an audio stream that appears after opening.
  std::shared_ptr<NZPacket> readPacket();
  void close();

  std::shared_ptr<NZCodecData> videoCodecData() const { return videoCodecData_; }
  void setVideoCodecData(std::shared_ptr<NZCodecData> data) { videoCodecData_ = std::move(data); }
  std::shared_ptr<NZCodecData> audioCodecData() const { return audioCodecData_; }
  void setAudioCodecData(std::shared_ptr<NZCodecData> data) { audioCodecData_ = std::move(data); }
  int32_t videoIndex() const { return videoIndex_; }
  int32_t audioIndex() const { return audioIndex_; }
  int32_t dataIndex() const { return dataIndex_; }

  // The address with any user information ("user:password@") replaced by "****@",
  // and every copy of that user information inside longer texts (library errors)
  // masked too. Safe for logs and messages.
  static std::string maskedURL(std::string_view url);
  // `text` with every occurrence of `url`'s user information masked.
  static std::string maskUserInfoIn(std::string_view text, std::string_view url);

 private:
  static int interruptCallback(void* opaque);
  static std::shared_ptr<NZCodecData> codecDataForStream(const AVStream* stream);

  AVFormatContext* file_ = nullptr;
  int32_t videoIndex_ = -1;
  int32_t audioIndex_ = -1;
  int32_t dataIndex_ = 0;
  bool dataFound_ = false;
  std::shared_ptr<NZCodecData> videoCodecData_;
  std::shared_ptr<NZCodecData> audioCodecData_;
  InterruptCheck interrupt_;
};
