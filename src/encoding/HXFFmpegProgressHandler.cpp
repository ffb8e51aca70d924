#include "encoding/HXFFmpegProgressHandler.h"

#include <regex>

#include "platform/Log.h"

namespace {

constexpr size_t kMaxLine = 64 * 1024;

const std::regex& durationRegex() {
  static const std::regex re(R"(Duration: (\d{2}:\d{2}:\d{2}\.\d{2}),)");
  return re;
}

const std::regex& updateRegex() {
  static const std::regex re(R"(time=(\d{2}:\d{2}:\d{2}\.\d{2}))");
  return re;
}

}  // namespace

int64_t HXFFmpegProgressHandler::longFromString(const std::string& text) {
  static const std::regex re(R"((\d{2}):(\d{2}):(\d{2})\.(\d{2}))");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return 0;
  const int64_t minutes = std::stoll(m[2].str());
  const int64_t seconds = std::stoll(m[3].str());
  if (minutes > 59 || seconds > 59) return 0;
  return ((std::stoll(m[1].str()) * 60 + minutes) * 60 + seconds) * 1000 + std::stoll(m[4].str()) * 10;
}

void HXFFmpegProgressHandler::update(const std::string& chunk) {
  if (chunk.empty()) {
    HXLogError("File not ready or end of file reached");
    return;
  }
  // Reads arrive as the pipe fills: a "Duration:" or "time=" stamp can be cut in two.
  // Only whole lines (ended by a line feed, or the carriage return of the tool's
  // progress line) are read; the rest waits for the next chunk.
  std::string text = std::move(partialLine_) + chunk;
  const size_t end = text.find_last_of("\r\n");
  partialLine_ = end == std::string::npos ? std::move(text) : text.substr(end + 1);
  if (end == std::string::npos) text.clear();
  else text.resize(end + 1);
  if (partialLine_.size() > kMaxLine) partialLine_.clear();  // no line of the tool is this long
  std::smatch m;
  if (durationMs_ == 0) {
    // A chunk that announces the duration reports 0 for itself.
    if (std::regex_search(text, m, durationRegex())) durationMs_ = longFromString(m[1].str());
  } else if (std::regex_search(text, m, updateRegex())) {
    progressMs_ = longFromString(m[1].str());
  }
  const float percent =
      durationMs_ != 0 ? percentOf(static_cast<float>(progressMs_), static_cast<float>(durationMs_)) : 0.0f;
  if (callback_) callback_(percent);
}
