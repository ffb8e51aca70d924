// Serialises AMF0 values, the body of FLV script-data tags and RTMP data messages.
// Pure functions; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

class AMFSerializer {
 public:
  AMFSerializer() = delete;

  // Every element of the array `values`, one after another with no array header
  // (["onTessaryData", {...}] gives a string followed by an ECMA array). The buffer
  // is sized from the values, so any length is carried. A non-array gives no bytes.
  static std::vector<uint8_t> writeAsAMFToBuffer(const nlohmann::json& values);
  // One value: text as string (long string from 65536 bytes), boolean, number as
  // double, object as ECMA array (keys in the object's order), array as strict array,
  // null; anything else writes nothing.
  static void appendValue(const nlohmann::json& value, std::vector<uint8_t>& out);
};
