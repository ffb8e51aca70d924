// One helper program in the extras folder: its executable's name and place, its
// installed version, and whether it may run. An executable counts as present only
// while its SHA-256 equals the one recorded when it was unpacked from an archive that
// matched the host's checksum; otherwise the system's packaged program is used when
// one is named and installed. Any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/Mutex.h"

class HXExtrasManager;

class HXExtraUtil {
 public:
  // `subfolder` empty: the executable lies directly in the extras folder.
  // `systemProgram`: the packaged program used in its place when installed ("" none).
  HXExtraUtil(HXExtrasManager& manager, std::string executable, std::string subfolder = {},
              std::string systemProgram = {});
  virtual ~HXExtraUtil();
  HXExtraUtil(const HXExtraUtil&) = delete;
  HXExtraUtil& operator=(const HXExtraUtil&) = delete;

  // With a version: stores it and logs the update. Subclasses then make sure the
  // program is there (ensureInstalled).
  virtual void setupAndUpdate(const std::optional<std::string>& version);

  const std::string& executable() const { return executable_; }
  // "<extras>/<executable>" or "<extras>/<subfolder>/<executable>".
  std::string launchURL() const;
  std::string version() const;
  // The downloaded executable is there and verified.
  bool binaryExists() const;
  // What to run: the verified download, else the system's program; empty when neither.
  std::string programPath() const;

  // Downloads and unpacks the helper's archive when it is not verified yet; records the
  // new executable's checksum; true when the helper can run afterwards. `source` is an
  // address or a path on the helper host; blocks the calling thread.
  bool ensureInstalled(const std::string& source, int retries = 5);
  // Forgets the executable (deletes it and its record).
  void removeBinary();

  // SHA-256 of a file as lower-case hexadecimal; empty when it cannot be read.
  static std::string sha256OfFile(const std::string& path);

 protected:
  // Records the executable now at launchURL as verified (a program the application
  // wrote itself, or one unpacked from a checked archive).
  void recordInstalled() const;

  HXExtrasManager& manager_;

 private:
  void recordChecksum(const std::string& checksum) const;

  const std::string executable_;
  const std::string subfolder_;
  const std::string systemProgram_;
  mutable Mutex mutex_;
  std::string version_ GUARDED_BY(mutex_);
};
