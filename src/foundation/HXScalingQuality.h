// How pictures are scaled: an archivable value naming the scaling type; a plain value
// type, safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class HXScalingQuality {
 public:
  HXScalingQuality() = default;
  explicit HXScalingQuality(int32_t scalingType) : scalingValue_(scalingType) {}

  int32_t scalingValue() const { return scalingValue_; }
  std::string stringValue() const {
    switch (scalingValue_) {
      case 0: return "Fast";
      case 1: return "Low Quality";
      case 2: return "Medium Quality-CPU";
      case 3: return "High Quality-CPU";
      case 4: return "Fast-GPU";
      case 5: return "High Quality Slow-GPU";
      default: return "NA";
    }
  }

  // Archived form: the single number "scalingValue". Json is nlohmann::json.
  template <class Json>
  Json archive() const {
    Json j = Json::object();
    j["scalingValue"] = static_cast<uint32_t>(scalingValue_);
    return j;
  }
  template <class Json>
  static std::optional<HXScalingQuality> unarchive(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto v = j.find("scalingValue");
    if (v == j.end() || !v->is_number_integer()) return std::nullopt;
    return HXScalingQuality(static_cast<int32_t>(v->template get<int64_t>()));
  }

  friend bool operator==(const HXScalingQuality&, const HXScalingQuality&) = default;

 private:
  int32_t scalingValue_ = 0;
};
