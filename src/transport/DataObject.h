// One data packet that reached the stream session before its muxers existed: the AMF
// values and their time. A plain record: not shared between threads.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

struct DataObject {
  int64_t timeStamp = 0;  // value of the media time
  nlohmann::json dataArray;
  int64_t timeScale = 0;
};
