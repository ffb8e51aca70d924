/*
 * Shared base of the uploaders. The two-argument put forms forward reconnectRetryAttempts(),
 * setting the abort flag also disconnects, and a timed operation's start time, guarded by
 * timeMutex_, yields either the running elapsed time or the last duration.
 */
#include "cloud/UploaderProtocol.h"

#include <nlohmann/json.hpp>

#include <filesystem>

// A null clock falls back to Clock::system().
UploaderProtocol::UploaderProtocol(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : Clock::system()) {}

bool UploaderProtocol::putFile(const std::string& localPath, const std::string& dest) {
  return putFile(localPath, dest, reconnectRetryAttempts());
}

bool UploaderProtocol::putFileViaRename(const std::string& localPath, const std::string& dest,
                                        UploaderProtocol* renamer) {
  return putFileViaRename(localPath, dest, renamer, reconnectRetryAttempts());
}

// The flag is stored before disconnecting, so an attempt that fails because its connection was
// dropped already sees the abort.
void UploaderProtocol::setAbortUpload(bool abort) {
  abortUpload_.store(abort);
  if (abort) disconnect();
}

bool UploaderProtocol::uploadInProgress() const {
  MutexLock lock(timeMutex_);
  return startDate_.has_value() && !abortUpload_.load();
}

// Example: with an operation started 2.5 s ago this gives 2.5; after endTimedOperation it returns
// that stored duration until the next start.
float UploaderProtocol::uploadTime() const {
  MutexLock lock(timeMutex_);
  if (startDate_) {
    return std::chrono::duration<float>(clock_->now() - *startDate_).count();
  }
  return uploadTimeSec_;
}

void UploaderProtocol::setUploadTime(float seconds) {
  MutexLock lock(timeMutex_);
  uploadTimeSec_ = seconds;
}

void UploaderProtocol::beginTimedOperation() {
  // The time is read before taking the lock, keeping the critical section to the assignment.
  const auto now = clock_->now();
  MutexLock lock(timeMutex_);
  startDate_ = now;
}

void UploaderProtocol::endTimedOperation() {
  const auto now = clock_->now();
  MutexLock lock(timeMutex_);
  // Without a running start the last duration is kept and the reset changes nothing.
  if (startDate_) uploadTimeSec_ = std::chrono::duration<float>(now - *startDate_).count();
  startDate_.reset();
}

std::optional<std::string> UploaderProtocol::stringValue(const nlohmann::json& dictionary,
                                                         const char* key) {
  if (!dictionary.is_object()) return std::nullopt;
  const auto it = dictionary.find(key);
  if (it == dictionary.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string UploaderProtocol::wallClockText(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  // The formatted text is 25 characters, well within the buffer.
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

uint64_t UploaderProtocol::sentBytes(const std::string& localPath) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(localPath, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}
