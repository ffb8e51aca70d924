/*
 * Builds the process-wide machine description once, at creation. create() constructs the object
 * and runs probe(), which first starts a background run that writes the profile cache file. It
 * then fills the fields from direct HXSystemProfiler reads or from that cache text, and last
 * derives the automatic quality and the score text from the filled fields. The disk-kind and Core
 * 2 Duo checks depend only on the cache file, not on direct reads. The profiler thread is the only
 * shared state: it is guarded by profilerMutex_ and joined on destruction.
 */
#include "foundation/HXSystemProfileUtils.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/HXSystemProfiler.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes, or yields nothing when it cannot be opened.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Written beside the target and renamed over it, so that a reader never sees half a
// profile.
bool writeFileAtomically(const fs::path& path, const std::string& text) {
  // The temporary sits in the same folder, so the rename stays on one file system and replaces an
  // existing target in one step.
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    // A failed rename removes the temporary so no partial file lingers; the reused error_code
    // means the removal's own result is ignored.
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

std::string lowerAscii(std::string s) {
  // The cast to unsigned char keeps bytes above 127 valid arguments for std::tolower.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::shared_ptr<HXSystemProfileUtils> HXSystemProfileUtils::sharedManager() {
  // A function-local static is initialised once even when several threads call first, so every
  // caller shares one object built with the default options: root "/" and the user log folder.
  static std::shared_ptr<HXSystemProfileUtils> instance = [] {
    return create(Options{});
  }();
  return instance;
}

std::shared_ptr<HXSystemProfileUtils> HXSystemProfileUtils::create(Options options) {
  // The constructor is private, so std::make_shared cannot reach it; probing finishes before the
  // pointer is returned, so no caller sees a half-filled object.
  std::shared_ptr<HXSystemProfileUtils> profile(new HXSystemProfileUtils(std::move(options)));
  profile->probe();
  return profile;
}

HXSystemProfileUtils::HXSystemProfileUtils(Options options)
    : rootDir_(std::move(options.rootDir)),
      profileFolder_(options.profileFolder ? *options.profileFolder
                                           : fs::path(HXUtils::userLogPath())) {}

HXSystemProfileUtils::~HXSystemProfileUtils() { waitForProfiler(); }

void HXSystemProfileUtils::waitForProfiler() {
  // The thread is moved out under the lock and joined after the lock is released, so the join
  // never holds profilerMutex_; once it is moved out, a later profiler run may start a new thread.
  std::thread running;
  {
    MutexLock lock(profilerMutex_);
    running = std::move(profilerThread_);
  }
  if (running.joinable()) running.join();
}

void HXSystemProfileUtils::probe() {
  runSystemProfilerWithDataTypesArray({"SPHardwareDataType", "SPStorageDataType"});
  machineModelNumber_ = determineMachineModelNumber();
  numVirtualCores_ = determineNumCPUCores();
  isSolidState_ = determineIfSolidState();
  isCore2Duo_ = determineIfCore2Duo();
  gbInstalledRAM_ = determineGBinstalledRam();

  std::vector<std::string> gpus = HXSystemProfiler(rootDir_).graphicsDevices();
  std::string list;
  // Names are joined with ", " inside parentheses: two cards give "(a, b)", none gives "()".
  for (const auto& gpu : gpus) list += (list.empty() ? "" : ", ") + gpu;
  gpuModelString_ = "(" + list + ")";
  gpuDetected_ = !gpus.empty();
  if (!gpuDetected_) HXLogInfo("Compatible GPU not detected");

  // The order matters: automaticQuality and determineSystemProfileString read fields set above.
  // For example, an SSD with no Core 2 Duo and 8 logical processors gives 60 frames at 1080; with
  // 4 processors it gives 30 at 720.
  AutoQuality quality = automaticQuality(isCore2Duo_, isSolidState_, numVirtualCores_);
  autoFrameRate_ = quality.frameRate;
  autoVideoHeight_ = quality.videoHeight;
  systemProfileString_ = determineSystemProfileString();
  findOperatingSystemVersion();
}

void HXSystemProfileUtils::runSystemProfilerWithDataTypesArray(
    const std::vector<std::string>& dataTypes) {
  if (profileFolder_.empty()) return;  // no log folder: the checks take their defaults
  const fs::path path = profilePath();
  std::error_code ec;
  if (fs::exists(path, ec)) {
    // When file_size fails it sets ec, so the size test cannot accept the file and it is removed.
    // A cache of at least kMinimumProfileBytes is reused, and no profiler runs.
    if (fs::file_size(path, ec) >= kMinimumProfileBytes && !ec) return;
    fs::remove(path, ec);
  }
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }

  MutexLock lock(profilerMutex_);
  // A run still going blocks this one, but the empty file above has already replaced the old
  // cache.
  if (profilerThread_.joinable()) return;  // one run at a time
  try {
    // The thread captures copies of the path, the data types and the root, never this, so it reads
    // nothing of the object; the object only has to join it.
    profilerThread_ = std::thread([path, dataTypes, root = rootDir_] {
      std::string text = HXSystemProfiler(root).profileText(dataTypes);
      if (!writeFileAtomically(path, text)) {
        HXLogError("Failed writing {}", path.string());
        return;
      }
      HXLogInfo("system_profiler complete");
    });
  } catch (const std::exception& e) {
    HXLogError("Failure launching system profile task.  {}", e.what());
  }
}

std::string HXSystemProfileUtils::determineMachineModelNumber() const {
  try {
    std::string model = HXSystemProfiler(rootDir_).machineModel();
    // An empty model or any exception gives the fixed fallback name below.
    if (!model.empty()) return model;
  } catch (const std::exception&) {
    HXLogError("Error finding model number");
  }
  return "Just an Apple Computer";
}

int32_t HXSystemProfileUtils::determineNumCPUCores() const {
  return HXSystemProfiler(rootDir_).logicalProcessorCount();
}

std::optional<std::string> HXSystemProfileUtils::readProfileCache() const {
  if (profileFolder_.empty()) return std::nullopt;
  const fs::path path = profilePath();
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  uintmax_t size = fs::file_size(path, ec);
  // A cache that fails the size check is deleted, so the next creation starts a fresh profiler run
  // instead of reusing it.
  if (ec || size < kMinimumProfileBytes) {
    fs::remove(path, ec);
    return std::nullopt;
  }
  auto text = readFile(path);
  if (!text) return std::nullopt;
  // Lower-cased so the checks below can match the profile's "SSD", "Rotational" and processor name
  // with lower-case needles.
  return lowerAscii(std::move(*text));
}

bool HXSystemProfileUtils::determineIfSolidState() const {
  if (auto text = readProfileCache()) {
    // "rotational" is looked for first, so a profile naming both a rotational disk and an SSD
    // counts as not solid-state. Each needle matches anywhere in the text, device models included.
    if (text->find("rotational") != std::string::npos) {
      HXLogInfo("Rotational Hard Drive Detected");
      return false;
    }
    if (text->find("ssd") != std::string::npos || text->find("solid state") != std::string::npos) {
      HXLogInfo("Solid State Drive Detected");
      return true;
    }
  }
  // No cache, or neither word in it, falls through to solid state.
  HXLogError("System Profiler failed.  Defaulting to Solid State Drive Settings.");
  return true;
}

bool HXSystemProfileUtils::determineIfCore2Duo() const {
  auto text = readProfileCache();
  // The profile holds the normalised processor name, so "Core(TM)2 Duo" appears as "core 2 duo"
  // after lower-casing.
  if (text && text->find("core 2 duo") != std::string::npos) {
    HXLogInfo("Core 2 Duo Detected");
    return true;
  }
  return false;
}

int32_t HXSystemProfileUtils::determineGBinstalledRam() {
  physicalMemoryBytes_ = HXSystemProfiler(rootDir_).physicalMemoryBytes().value_or(0);
  // sysconf describes the running machine, so it is used only when reading the real root; a
  // recorded root with no memory figure keeps 0.
  if (physicalMemoryBytes_ == 0 && rootDir_ == fs::path("/")) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
      physicalMemoryBytes_ = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  }
  // The shift truncates to whole GiB: 16710053888 bytes gives 15, and 17179869184 gives 16.
  return static_cast<int32_t>(physicalMemoryBytes_ >> 30);
}

std::string HXSystemProfileUtils::determineSystemProfileString() const {
  return systemProfileString(isCore2Duo_, numVirtualCores_, isSolidState_, gbInstalledRAM_);
}

void HXSystemProfileUtils::findOperatingSystemVersion() {
  majorVersion_ = 0;
  minorVersion_ = 0;
  auto release = HXSystemProfiler(rootDir_).osRelease();
  auto get = [&](const char* key) {
    auto it = release.find(key);
    return it == release.end() ? std::string() : it->second;
  };
  std::string name = get("PRETTY_NAME");
  // Without PRETTY_NAME, NAME and VERSION are joined, and the trim below removes the space left
  // when VERSION is missing.
  if (name.empty()) name = get("NAME") + " " + get("VERSION");
  while (!name.empty() && name.back() == ' ') name.pop_back();
  HXLogInfo("{}: {}", __func__, name);

  // VERSION_ID "22.04" gives major 22 and minor 4. For "12", minor is empty, so stol throws and
  // minor becomes 0. A missing or non-numeric VERSION_ID gives 0 and 0.
  std::string version = get("VERSION_ID");
  std::istringstream parts(version);
  std::string major, minor;
  std::getline(parts, major, '.');
  std::getline(parts, minor, '.');
  auto toInt = [](const std::string& s) {
    try {
      return static_cast<int32_t>(std::stol(s));
    } catch (const std::exception&) {
      return 0;
    }
  };
  majorVersion_ = toInt(major);
  minorVersion_ = toInt(minor);
  macOsVersionName_ = name;
  HXLogInfo("OSX Version - Major:{} Minor:{}", majorVersion_, minorVersion_);
}

HXSystemProfileUtils::AutoQuality HXSystemProfileUtils::automaticQuality(bool core2Duo,
                                                                         bool solidState,
                                                                         int32_t logicalProcessors) {
  if (core2Duo) return {15, 360};
  if (!solidState) return {30, 720};
  if (logicalProcessors > 4) return {60, 1080};
  return {30, 720};
}

std::string HXSystemProfileUtils::systemProfileString(bool core2Duo, int32_t logicalProcessors,
                                                      bool solidState, int32_t gbRam) {
  std::string text;
  text += core2Duo ? "- Core 2 Duo CPU reduces score\n" : "+ Detected CPU doesn't reduce score\n";
  // This line counts four or more processors as adequate, while automaticQuality needs more than
  // four for 1080.
  text += logicalProcessors > 3
              ? fmt::format("+ {} CPU cores doesn't reduce score\n", logicalProcessors)
              : std::string("- CPU cores less than 4 reduces score\n");
  text += solidState ? "+ SSD doesn't reduce score\n" : "- Non-SDD reduces score\n";
  // gbRam is the truncated figure, so 4.9 GiB shows as 4 and reads as below recommended.
  text += gbRam < 5 ? fmt::format("- {} GB of RAM is below recommended\n", gbRam)
                    : fmt::format("+ {} GB of RAM is adequate\n", gbRam);
  return text;
}
