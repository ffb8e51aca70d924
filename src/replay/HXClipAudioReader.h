// The audio half of the clip media layer: reads a clip file's first audio track with a
// demuxer of its own (so that it runs independently of the picture reader) and decodes
// it into two-channel planar float blocks at the track's own rate, stamped with their
// clip time. A playlist package reads as its items' sound in order, on the same clip time
// as its pictures (items without sound are silent; all are converted to the first
// sounding item's rate). Not shared: the clip player uses it under its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MediaTime.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
class SampleData;

class HXClipAudioReader {
 public:
  // Null when the file has no audio track or it cannot be decoded; `error` then gets
  // the reason, one line ending in a line break.
  static std::unique_ptr<HXClipAudioReader> open(const std::string& path, std::string* error = nullptr);
  ~HXClipAudioReader();
  HXClipAudioReader(const HXClipAudioReader&) = delete;
  HXClipAudioReader& operator=(const HXClipAudioReader&) = delete;

  int32_t sampleRate() const { return sampleRate_; }
  // The decoded blocks that start before `clipTime`, in order (none at the end).
  std::vector<std::shared_ptr<SampleData>> blocksBefore(MediaTime clipTime);
  // The next block is the one holding `clipTime` (or the first after it).
  bool seek(MediaTime clipTime);

 private:
  HXClipAudioReader() = default;
  bool openFile(const std::string& path, std::string& error);
  bool openPackage(const std::string& path, std::string& error);
  // Whether the reader has given out all it holds.
  bool exhausted() const { return atEnd_ && !pending_; }
  // The next decoded block, or null at the end.
  std::shared_ptr<SampleData> decodeNext();
  std::shared_ptr<SampleData> blockFromFrame();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* converter_ = nullptr;
  int converterFormat_ = -1;
  int audioIndex_ = -1;
  int32_t sampleRate_ = 0;
  bool draining_ = false;
  bool atEnd_ = false;
  std::shared_ptr<SampleData> pending_;
  // Blocks before this clip time (in samples) are dropped after a seek.
  int64_t skipBefore_ = 0;

  // A package: the readers of its sounding items, the clip time (in samples at
  // sampleRate_) each item starts and ends at, and the one being read.
  struct Part {
    std::unique_ptr<HXClipAudioReader> reader;
    int64_t start = 0;
    int64_t end = 0;
  };
  std::vector<Part> parts_;
  size_t part_ = 0;
};
