// Reads the machine's facts from /proc, /sys and /etc/os-release below a root folder
// (the real "/" or a recorded copy) and writes them as the system profile JSON. Not
// shared: every call reads the files afresh; instances are cheap.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HXSystemProfiler {
 public:
  struct StorageDevice {
    std::string name;   // block device, e.g. "nvme0n1"
    std::string model;  // empty when unknown
    std::optional<bool> rotational;
  };

  explicit HXSystemProfiler(std::filesystem::path rootDir = "/");

  // The profile for the data types "SPHardwareDataType" and "SPStorageDataType" (others
  // are ignored), as JSON text. Media types read "SSD" or "Rotational" so that the
  // profile's text names the disk kind.
  std::string profileText(const std::vector<std::string>& dataTypes) const;

  std::string machineModel() const;         // empty when the system gives none
  int logicalProcessorCount() const;        // active logical processors, 0 when unknown
  std::string processorName() const;        // normalised, empty when unknown
  std::optional<uint64_t> physicalMemoryBytes() const;
  std::vector<std::string> graphicsDevices() const;  // "driver [vendor:device]" per card
  std::map<std::string, std::string> osRelease() const;
  std::vector<StorageDevice> systemDisks() const;    // the disks under "/"

  // Parsers of the recorded texts.
  static int countProcessors(std::string_view cpuinfo);
  // "Intel(R) Core(TM)2 Duo CPU  E8400" -> "Intel Core 2 Duo CPU E8400".
  static std::string normaliseProcessorName(std::string_view name);
  static std::string firstModelName(std::string_view cpuinfo);
  static std::optional<uint64_t> memTotalBytes(std::string_view meminfo);
  static std::map<std::string, std::string> parseOsRelease(std::string_view text);
  // The major:minor and source device of the mount at "/", from mountinfo text.
  struct RootMount {
    std::string majorMinor;
    std::string source;
  };
  static std::optional<RootMount> rootMount(std::string_view mountinfo);

 private:
  std::optional<std::string> readText(const std::filesystem::path& relative) const;
  void addDisks(const std::string& blockName, std::vector<std::string>& out, int depth) const;

  std::filesystem::path root_;
};
