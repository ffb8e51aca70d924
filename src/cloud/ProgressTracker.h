// Progress of one file's transfer to cloud storage, as the transfer reports it.
// A plain record: its owner (HXAWS) guards it with its tracker lock.
#pragma once

#include <cstdint>
#include <string>

#include <chrono>

class ProgressTracker {
 public:
  bool isComplete = false;
  std::chrono::system_clock::time_point startTime{};  // when the put registered the file
  int64_t lastCheckBytes = 0;
  int64_t bytesSent = 0;
  int64_t totalBytes = 0;
  std::string fileDescription;  // "<folder name>/<file name>"
  std::string fileType;         // the extension; "ts" marks a stream segment
};
