/*
 * Builds one JSON object from the result; "bandwidth" and "failureArray" are added only when the
 * record holds them, and the date goes out as fractional seconds since the system clock's epoch.
 */
#include "transport/NZStreamTestResult.h"

#include <nlohmann/json.hpp>

nlohmann::json NZStreamTestResult::toJson() const {
  nlohmann::json j = {{"isPrimary", isPrimary},
                      {"didPass", didPass},
                      {"testDescription", testDescription},
                      {"protocol", protocol},
                      {"port", port},
                      {"date", std::chrono::duration<double>(date.time_since_epoch()).count()}};
  // Even a failed record that holds a measured rate, say 4.2e6, writes 0.
  if (bandwidth) {
    // A fail carries the integer 0, a pass the measured rate.
    if (didPass)
      j["bandwidth"] = *bandwidth;
    else
      j["bandwidth"] = 0;
  }
  if (failureArray) j["failureArray"] = *failureArray;
  return j;
}
