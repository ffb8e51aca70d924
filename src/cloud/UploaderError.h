// Raised by an uploader for an operation its protocol does not offer ("Not
// Implemented" / "FTP Only", "Not Supported" / ...): a caller's programming error,
// never a transfer failure.
#pragma once

#include <stdexcept>
#include <string>

class UploaderError : public std::runtime_error {
 public:
  UploaderError(std::string name, std::string reason)
      : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};
