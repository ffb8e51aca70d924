// Points XDG_DATA_HOME (the application-support folder) at a fresh temporary folder
// while it lives, and restores the previous value after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/TempDir.h"

class ScopedDataHome {
 public:
  ScopedDataHome() {
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~ScopedDataHome() {
    if (saved_)
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};
