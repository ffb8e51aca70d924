// The record of one bandwidth-test outcome: made by the tester, stored by the result
// manager and carried as JSON in "StreamTestComplete". A plain value; not shared while
// being filled.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct NZStreamTestResult {
  bool isPrimary = true;
  bool didPass = false;
  std::string testDescription;
  // Bits per second on a pass, 0 on a fail; absent on secondary endpoint records.
  std::optional<float> bandwidth;
  std::string protocol;
  int32_t port = 0;
  std::chrono::system_clock::time_point date = std::chrono::system_clock::now();
  // The failure texts of a failed run; absent on a pass.
  std::optional<std::vector<std::string>> failureArray;

  // "isPrimary", "didPass", "testDescription", "bandwidth", "protocol", "port", "date"
  // (seconds since the epoch) and "failureArray", each only when present.
  nlohmann::json toJson() const;
};
