#include "foundation/HXMemUsage.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"

// Created on first call and never destroyed.
HXMemUsage& HXMemUsage::sharedManager() {
  static HXMemUsage* instance = new HXMemUsage();  // lives for the process
  return *instance;
}

void HXMemUsage::start() {
  DispatchQueue::main()->async([this] { setWorking(true); });
}

void HXMemUsage::stop() {
  DispatchQueue::main()->async([this] { setWorking(false); });
}

// exchange() makes a repeated on or off request a no-op; only a real change calls update().
void HXMemUsage::setWorking(bool working) {
  if (working_.exchange(working) == working) return;
  update();
}

// The second field of statm is resident pages, multiplied by the page size to give bytes.
uint64_t HXMemUsage::usedMemory() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

uint64_t HXMemUsage::freeMemory() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    uint64_t kb = 0;
    // MemFree is given in kB, so it is multiplied by 1024.
    if (fields >> name >> kb && name == "MemFree:") return kb * 1024;
  }
  return 0;
}

void HXMemUsage::captureMemUsage() {
  const auto used = static_cast<int64_t>(usedMemory());
  // The change is measured against whichever caller sampled last. The first sample's change equals
  // the full used size, since the baseline starts at 0.
  const int64_t previous = lastUsed_.exchange(used);
  change_.store(used - previous);
  free_.store(static_cast<int64_t>(freeMemory()));
}

std::string HXMemUsage::captureMemUsageGetString(std::string_view format) {
  captureMemUsage();
  // Values are in KiB; a format that fmt rejects is logged and yields empty text.
  try {
    return fmt::format(fmt::runtime(format), lastUsed_.load() / 1024.0, change_.load() / 1024.0,
                       free_.load() / 1024.0);
  } catch (const std::exception& e) {
    HXLogError("HXMemUsage: bad format [{}]: {}", format, e.what());
    return {};
  }
}

std::string HXMemUsage::captureMemUsageGetString() {
  return sharedManager().captureMemUsageGetString("Memory used {:7.1f} ({:+5.0f}), free {:7.1f} kb");
}

// The change is truncated toward zero before the zero test, so 0.7 MiB is omitted while -3.4 shows
// " (-3MB)". Free memory appears only at or below 2000 MiB. For example, 812.4, 3.2 and 1500 give
// "812MB (+3MB) Free: 1500MB".
std::string HXMemUsage::formatMemoryText(float usedMiB, float changeMiB, float freeMiB) {
  std::string changePart;
  if (static_cast<int64_t>(changeMiB) != 0)
    changePart = fmt::format(" ({}{:.0f}MB)", changeMiB > 0 ? "+" : "-", std::fabs(changeMiB));
  std::string freePart;
  if (freeMiB <= 2000) freePart = fmt::format(" Free: {:.0f}MB", freeMiB);
  return fmt::format("{:.0f}MB{}{}", usedMiB, changePart, freePart);
}

void HXMemUsage::update() {
  if (!working_.load()) return;
  captureMemUsage();
  constexpr float kMiB = 1048576.0f;
  const float used = static_cast<float>(lastUsed_.load()) / kMiB;
  const float change = static_cast<float>(change_.load()) / kMiB;
  const float free = static_cast<float>(free_.load()) / kMiB;
  DispatchQueue::main()->async([this, used, change, free] {
    publish(formatMemoryText(used, change, free));
  });
  // Each run schedules the next one 5 s later; the chain ends at the first run after working_
  // turns false.
  DispatchQueue::global(DispatchQueue::QoS::Background)
      ->after(std::chrono::seconds(5), [this] { update(); });
}

void HXMemUsage::publish(const std::string& text) {
  // The handler is copied under the lock and called after it is released, so it may read
  // formattedMemory() itself.
  std::function<void(const std::string&)> handler;
  {
    MutexLock lock(mutex_);
    formattedMemory_ = text;
    handler = handler_;
  }
  if (handler) handler(text);
}

std::string HXMemUsage::formattedMemory() const {
  MutexLock lock(mutex_);
  return formattedMemory_;
}

void HXMemUsage::setFormattedMemoryHandler(std::function<void(const std::string&)> handler) {
  MutexLock lock(mutex_);
  handler_ = std::move(handler);
}
