// One selectable format of a device (a platform device format, or a capture card
// display mode), matched by name. Filled by its device when the format list is made,
// then shared read-only between threads.
#pragma once

#include <cstdint>
#include <string>

class HXBaseDeviceFormat {
 public:
  static constexpr int32_t kTypeApple = 1;       // format of an operating-system device
  static constexpr int32_t kTypeBlackMagic = 2;  // capture card display mode

  HXBaseDeviceFormat() = default;
  virtual ~HXBaseDeviceFormat() = default;
  HXBaseDeviceFormat(const HXBaseDeviceFormat&) = delete;
  HXBaseDeviceFormat& operator=(const HXBaseDeviceFormat&) = delete;

  int32_t type() const { return type_; }
  void setType(int32_t type) { type_ = type; }
  const std::string& name() const { return name_; }
  // Also sets isInterlaced: the name contains "1080i" (case-sensitive).
  void setName(std::string name);
  int32_t index() const { return index_; }
  void setIndex(int32_t index) { index_ = index; }
  bool isInterlaced() const { return isInterlaced_; }

  bool isApple() const { return type_ == kTypeApple; }
  bool isBlackMagic() const { return type_ == kTypeBlackMagic; }

 private:
  int32_t type_ = 0;
  std::string name_;
  int32_t index_ = 0;
  bool isInterlaced_ = false;
};
