// Turns the ffmpeg program's text output into a percentage: the first "Duration:" stamp
// gives the length, each later "time=" stamp the position. Not shared: the job's output
// reader thread feeds it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class HXFFmpegProgressHandler {
 public:
  using Callback = std::function<void(float percent)>;

  HXFFmpegProgressHandler() = default;
  explicit HXFFmpegProgressHandler(Callback callback) : callback_(std::move(callback)) {}
  void bindCallback(Callback callback) { callback_ = std::move(callback); }

  // One chunk of output. Reports once per chunk: the position over the duration in
  // percent, 0 while the duration is unknown. An empty chunk reports nothing. A line cut
  // by the chunk's end is read with the next chunk.
  void update(const std::string& chunk);

  // "HH:mm:ss.SS" as milliseconds; 0 when the text is not such a time.
  static int64_t longFromString(const std::string& text);
  // a / b * 100.
  static float percentOf(float a, float b) { return a / b * 100.0f; }

  int64_t durationMs() const { return durationMs_; }
  int64_t progressMs() const { return progressMs_; }

 private:
  Callback callback_;
  int64_t durationMs_ = 0;
  int64_t progressMs_ = 0;
  std::string partialLine_;
};
