// The clip media layer under the clip player and the video asset: opens one clip file
// with libavformat, describes its tracks and duration, seeks to the key frame at or
// before a time, and decodes its pictures in order into BGRA frames stamped with their
// clip time. A playlist package (a folder with a list file) reads as one clip: its items
// in order, their pictures on one continuous clip time. Not shared: one thread uses a
// reader at a time; each player takes its own.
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
struct SwsContext;
class HXVideoFrame;
class PixelBuffer;

class HXClipReader {
 public:
  // Why a clip cannot be read.
  enum class OpenError { None, Unreadable, NoVideoTrack, NoDecoder };

  // One decoded picture: the frame (BGRA, its time stamp the clip time at 60000) and
  // whether it was a key frame.
  struct Picture {
    std::shared_ptr<HXVideoFrame> frame;
    MediaTime time;
    bool keyFrame = false;
  };

  // Null with `error` set when the file cannot be opened, has no video, or its video
  // cannot be decoded. A package opens the items that can be read (the others are
  // logged and left out) and fails with the first item's error when none can.
  static std::unique_ptr<HXClipReader> open(const std::string& path, OpenError* error = nullptr);
  ~HXClipReader();
  HXClipReader(const HXClipReader&) = delete;
  HXClipReader& operator=(const HXClipReader&) = delete;

  bool hasAudio() const;
  // Length of the whole file (container duration, else the video stream's); for a
  // package the sum of its items'.
  MediaTime duration() const { return duration_; }
  // A package's size is its first item's.
  int32_t width() const;
  int32_t height() const;
  // Average video frame rate, 0 when unknown.
  double frameRate() const { return frameRate_; }

  // The next picture in decode order of presentation, or a null frame at the end of the
  // clip or on a read error (atEnd() tells which).
  Picture nextPicture();
  bool atEnd() const;
  // Positions the reader so that the next picture is the key frame at or before `time`
  // (the first picture for times before the start). False when the file refuses.
  bool seek(MediaTime time);
  // The picture showing at `time` (the last one at or before it), scaled to
  // width x height BGRA; null when there is none. Moves the reader.
  std::shared_ptr<PixelBuffer> imageAt(MediaTime time, int32_t width, int32_t height);

 private:
  HXClipReader() = default;
  bool openFile(const std::string& path, OpenError* error);
  bool openPackage(const std::string& path, OpenError* error);
  Picture pictureFromFrame();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  MediaTime duration_ = MediaTime::zero();
  double frameRate_ = 0.0;
  bool draining_ = false;
  bool atEnd_ = false;

  // A package: its items' readers, the clip time each one starts at, and the one
  // being read.
  std::vector<std::unique_ptr<HXClipReader>> parts_;
  std::vector<MediaTime> partStarts_;
  size_t part_ = 0;
};
