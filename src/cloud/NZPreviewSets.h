// One thumbnail set of a stream start: folder name, image format, rate and size.
// Built once, then read from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NZPreviewSets {
 public:
  static std::shared_ptr<NZPreviewSets> create(const nlohmann::json& dictionary);
  static std::vector<std::shared_ptr<NZPreviewSets>> listFrom(const nlohmann::json& list);

  const nlohmann::json& name() const { return name_; }
  const nlohmann::json& format() const { return format_; }
  float fps() const { return fps_; }        // float value of "fps" (0 when absent)
  int32_t width() const { return width_; }  // integer value of "width" (0 when absent)
  int32_t height() const { return height_; }
  std::string debugString() const;  // the source object as text (secrets masked)
  std::string description() const { return debugString(); }

 private:
  nlohmann::json source_, name_, format_;
  float fps_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
