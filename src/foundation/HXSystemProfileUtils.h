// The process-wide description of the machine: model, processors, system disk kind,
// memory, graphics devices and operating system, with the automatic frame rate and
// frame height derived from them. Any thread: every field is set during creation and
// read-only afterwards.
//
// On Linux the operating-system version flags of the original platform are constants:
// this build runs on every supported distribution, so no exact-version flag is set,
// every "...Plus" flag is set and the system is never newer than supported.
// compatibleGPUDetected is always true: compositing runs on the CPU and the software
// H.264 encoder serves where no GPU is visible; gpuDetected() tells whether one is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

class HXSystemProfileUtils {
 public:
  struct Options {
    std::filesystem::path rootDir = "/";  // where proc/, sys/ and etc/ are read
    // Folder of the profile cache "system.profile"; HXUtils::userLogPath() when unset.
    std::optional<std::filesystem::path> profileFolder;
  };

  static constexpr const char* kProfileFileName = "system.profile";
  static constexpr uintmax_t kMinimumProfileBytes = 100;

  // Created on first use; its creation probes synchronously except for the profiler
  // run, which writes the cache in the background for later launches.
  static std::shared_ptr<HXSystemProfileUtils> sharedManager();
  static std::shared_ptr<HXSystemProfileUtils> create(Options options);

  ~HXSystemProfileUtils();  // waits for a profiler run still going
  HXSystemProfileUtils(const HXSystemProfileUtils&) = delete;
  HXSystemProfileUtils& operator=(const HXSystemProfileUtils&) = delete;

  // Blocks until a profiler run started by this object has written the cache.
  void waitForProfiler();

  const std::string& machineModelNumber() const { return machineModelNumber_; }
  int32_t numVirtualCores() const { return numVirtualCores_; }
  bool isSolidState() const { return isSolidState_; }
  bool isCore2Duo() const { return isCore2Duo_; }
  int32_t gbInstalledRAM() const { return gbInstalledRAM_; }
  uint64_t physicalMemoryBytes() const { return physicalMemoryBytes_; }
  const std::string& gpuModelString() const { return gpuModelString_; }
  bool compatibleGPUDetected() const { return true; }
  bool gpuDetected() const { return gpuDetected_; }
  float autoFrameRate() const { return autoFrameRate_; }
  float autoVideoHeight() const { return autoVideoHeight_; }
  const std::string& systemProfileString() const { return systemProfileString_; }
  // The distribution's VERSION_ID ("12" -> 12.0); informative only.
  int32_t majorVersion() const { return majorVersion_; }
  int32_t minorVersion() const { return minorVersion_; }
  // The distribution's name ("Debian GNU/Linux 12 (bookworm)").
  const std::string& macOsVersionName() const { return macOsVersionName_; }

  static constexpr bool operatingSystemIsMountainLion() { return false; }
  static constexpr bool operatingSystemIsMavericks() { return false; }
  static constexpr bool operatingSystemIsYosemite() { return false; }
  static constexpr bool operatingSystemIsElCapitan() { return false; }
  static constexpr bool operatingSystemIsSierra() { return false; }
  static constexpr bool operatingSystemIsHighSierra() { return false; }
  static constexpr bool operatingSystemIsMojave() { return false; }
  static constexpr bool operatingSystemIsCatalina() { return false; }
  static constexpr bool operatingSystemIsBigSur() { return false; }
  static constexpr bool operatingSystemIsMonterey() { return false; }
  static constexpr bool operatingSystemIsVentura() { return false; }
  static constexpr bool operatingSystemIsSonoma() { return false; }
  static constexpr bool operatingSystemIsSeqouia() { return false; }
  static constexpr bool operatingSystemIsNewerThanSupported() { return false; }
  static constexpr bool operatingSystemIsMountainLionPlus() { return true; }
  static constexpr bool operatingSystemIsYosemitePlus() { return true; }
  static constexpr bool operatingSystemIsElCapitanPlus() { return true; }
  static constexpr bool operatingSystemIsSierraPlus() { return true; }
  static constexpr bool operatingSystemIsHighSierraPlus() { return true; }
  static constexpr bool operatingSystemIsMojavePlus() { return true; }
  static constexpr bool operatingSystemIsCatalinaPlus() { return true; }
  static constexpr bool operatingSystemIsBigSurPlus() { return true; }
  static constexpr bool operatingSystemIsCompatible() { return true; }
  static constexpr bool operatingSystemSupportsNDI() { return true; }
  static constexpr bool externalBuild() { return true; }

  // Probing steps, run by creation in this order.
  void runSystemProfilerWithDataTypesArray(const std::vector<std::string>& dataTypes);
  std::string determineMachineModelNumber() const;
  int32_t determineNumCPUCores() const;
  bool determineIfSolidState() const;  // reads the profile cache
  bool determineIfCore2Duo() const;    // reads the profile cache
  int32_t determineGBinstalledRam();
  std::string determineSystemProfileString() const;
  void findOperatingSystemVersion();

  // The automatic quality rule: first of Core 2 Duo (15, 360), disk not solid-state
  // (30, 720), more than 4 logical processors (60, 1080), else (30, 720).
  struct AutoQuality {
    float frameRate;
    float videoHeight;
  };
  static AutoQuality automaticQuality(bool core2Duo, bool solidState, int32_t logicalProcessors);
  // The four-line score text shown to the operator.
  static std::string systemProfileString(bool core2Duo, int32_t logicalProcessors, bool solidState,
                                         int32_t gbRam);

  std::filesystem::path profilePath() const { return profileFolder_ / kProfileFileName; }

 private:
  explicit HXSystemProfileUtils(Options options);
  void probe();
  // The cache as lower-case text; nothing when absent or too short (deleted then).
  std::optional<std::string> readProfileCache() const;

  std::filesystem::path rootDir_;
  std::filesystem::path profileFolder_;

  std::string machineModelNumber_;
  int32_t numVirtualCores_ = 0;
  bool isSolidState_ = true;
  bool isCore2Duo_ = false;
  int32_t gbInstalledRAM_ = 0;
  uint64_t physicalMemoryBytes_ = 0;
  std::string gpuModelString_;
  bool gpuDetected_ = false;
  float autoFrameRate_ = 30;
  float autoVideoHeight_ = 720;
  std::string systemProfileString_;
  int32_t majorVersion_ = 0;
  int32_t minorVersion_ = 0;
  std::string macOsVersionName_;

  Mutex profilerMutex_;
  std::thread profilerThread_ GUARDED_BY(profilerMutex_);
};
