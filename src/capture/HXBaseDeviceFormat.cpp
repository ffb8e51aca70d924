/*
 * Stores a format's name and derives its interlaced flag from that name.
 */
#include "capture/HXBaseDeviceFormat.h"

void HXBaseDeviceFormat::setName(std::string name) {
  name_ = std::move(name);
  isInterlaced_ = name_.find("1080i") != std::string::npos;
}
