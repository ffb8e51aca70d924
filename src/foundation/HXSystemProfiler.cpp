/*
 * Turns the kernel's text files under root_ into machine facts. readText joins each relative path
 * to root_, and small static parsers split the cpuinfo, meminfo, mountinfo, uevent and os-release
 * formats into keys, counts and mounts. The instance methods combine these, falling back to
 * sysconf only when root_ is the real "/". profileText gathers the hardware and storage facts into
 * one JSON object keyed by data type, which HXSystemProfileUtils caches and searches as text. No
 * state is kept between calls except the compiled regular expressions, which are built once and
 * never freed.
 */
#include "foundation/HXSystemProfiler.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Leading whitespace is stripped, as is trailing whitespace or NUL bytes; NULs are dropped only at
// the end.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && (std::isspace(static_cast<unsigned char>(s[e - 1])) || s[e - 1] == '\0')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits on '\n' only and keeps a final empty piece: "a\nb\n" gives "a", "b", "". Empty text gives
// one empty line. The views point into text, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

// "key<tabs/spaces>: value" as in /proc/cpuinfo and /proc/meminfo.
bool splitField(std::string_view line, std::string& key, std::string& value) {
  // Splits at the first colon, so a value keeps any later colons: "model name : A: B" gives the
  // value "A: B".
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = trim(line.substr(0, colon));
  value = trim(line.substr(colon + 1));
  return true;
}

// Reads "KEY=value" lines (sysfs uevent files).
std::map<std::string, std::string> parseAssignments(std::string_view text) {
  std::map<std::string, std::string> out;
  for (auto line : lines(text)) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // A repeated key keeps its last value.
    out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

std::string unquote(std::string value) {
  // Only a value that opens and closes with the same quote is unquoted. A backslash takes the next
  // character literally unless that character is the closing quote, so the quoted text a\"b gives
  // a"b.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  return value;
}

}  // namespace

HXSystemProfiler::HXSystemProfiler(fs::path rootDir) : root_(std::move(rootDir)) {}

std::optional<std::string> HXSystemProfiler::readText(const fs::path& relative) const {
  // The argument must be relative, since an absolute path would replace root_ in the join. A
  // stream error while reading yields nothing, as does a file that cannot be opened.
  std::ifstream in(root_ / relative, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

int HXSystemProfiler::countProcessors(std::string_view cpuinfo) {
  int count = 0;
  std::string key, value;
  for (auto line : lines(cpuinfo))
    if (splitField(line, key, value) && key == "processor") ++count;
  return count;
}

std::string HXSystemProfiler::normaliseProcessorName(std::string_view name) {
  std::string s(name);
  // Never destroyed: a profile may still be taken on a worker thread while the process exits.
  static const auto* marks = new std::regex(R"(\((R|r|TM|tm)\))");
  // Trademark marks go first, so "Core(TM)2" becomes "Core 2" with a space, which the next pattern
  // normalises. The last pattern collapses the doubled spaces this leaves.
  s = std::regex_replace(s, *marks, " ");
  static const auto* core2 = new std::regex(R"(Core\s*2)", std::regex::icase);
  s = std::regex_replace(s, *core2, "Core 2");
  static const auto* spaces = new std::regex(R"(\s+)");
  s = std::regex_replace(s, *spaces, " ");
  return trim(s);
}

std::string HXSystemProfiler::firstModelName(std::string_view cpuinfo) {
  std::string key, value;
  for (auto line : lines(cpuinfo))
    if (splitField(line, key, value) && key == "model name" && !value.empty()) return value;
  return {};
}

std::optional<uint64_t> HXSystemProfiler::memTotalBytes(std::string_view meminfo) {
  std::string key, value;
  for (auto line : lines(meminfo)) {
    // Only the first MemTotal line is used.
    if (!splitField(line, key, value) || key != "MemTotal") continue;
    std::istringstream in(value);
    uint64_t amount = 0;
    std::string unit;
    if (!(in >> amount)) return std::nullopt;
    in >> unit;
    // "MemTotal: 16318412 kB" gives 16318412 × 1024 = 16710053888 bytes. A bare number is taken as
    // bytes, and any other unit yields nothing.
    if (unit == "kB" || unit == "KB" || unit == "kb") return amount * 1024;
    if (unit.empty()) return amount;
    return std::nullopt;
  }
  return std::nullopt;
}

std::map<std::string, std::string> HXSystemProfiler::parseOsRelease(std::string_view text) {
  std::map<std::string, std::string> out;
  for (auto raw : lines(text)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    // Lines without '=' or with an empty key are skipped. A repeated key keeps its last value, and
    // values are unquoted after trimming.
    if (eq == std::string::npos || eq == 0) continue;
    out[line.substr(0, eq)] = unquote(trim(std::string_view(line).substr(eq + 1)));
  }
  return out;
}

std::optional<HXSystemProfiler::RootMount> HXSystemProfiler::rootMount(std::string_view mountinfo) {
  std::optional<RootMount> found;
  for (auto line : lines(mountinfo)) {
    std::istringstream in{std::string(line)};
    std::string id, parent, majorMinor, root, mountPoint;
    // The leading fields are mount id, parent id, major:minor, root within the file system and
    // mount point; lines with fewer fields are skipped.
    if (!(in >> id >> parent >> majorMinor >> root >> mountPoint)) continue;
    if (mountPoint != "/") continue;
    std::string word, source;
    while (in >> word)
      if (word == "-") break;
    std::string fsType;
    in >> fsType >> source;
    found = RootMount{majorMinor, source};  // the last mount at "/" is the one in force
  }
  return found;
}

std::string HXSystemProfiler::machineModel() const {
  std::string vendor = trim(readText("sys/class/dmi/id/sys_vendor").value_or(""));
  std::string product = trim(readText("sys/class/dmi/id/product_name").value_or(""));
  if (!product.empty()) {
    // The vendor is prefixed only when the product name does not already begin with it, so it is
    // never doubled. Without a product name, the device-tree model is used.
    if (!vendor.empty() && product.rfind(vendor, 0) != 0) return vendor + " " + product;
    return product;
  }
  return trim(readText("proc/device-tree/model").value_or(""));
}

int HXSystemProfiler::logicalProcessorCount() const {
  if (auto text = readText("proc/cpuinfo")) {
    int n = countProcessors(*text);
    if (n > 0) return n;
  }
  // sysconf describes the running machine, so it is consulted only for the real root; a recorded
  // root without processor lines gives 0.
  if (root_ == fs::path("/")) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n > 0) return static_cast<int>(n);
  }
  return 0;
}

std::string HXSystemProfiler::processorName() const {
  auto text = readText("proc/cpuinfo");
  return text ? normaliseProcessorName(firstModelName(*text)) : std::string();
}

std::optional<uint64_t> HXSystemProfiler::physicalMemoryBytes() const {
  std::optional<uint64_t> memTotal;
  if (auto text = readText("proc/meminfo")) memTotal = memTotalBytes(*text);
  // The kernel's MemTotal leaves out what firmware and kernel reserve; the online
  // memory blocks add up to the installed amount where the system lists them.
  uint64_t blocks = 0;
  uint64_t blockSize = 0;
  if (auto text = readText("sys/devices/system/memory/block_size_bytes")) {
    try {
      // The text is parsed as hexadecimal: 8000000 is 134217728 bytes, or 128 MiB. Unreadable text
      // leaves 0, which turns the block count off.
      blockSize = std::stoull(trim(*text), nullptr, 16);
    } catch (const std::exception&) {
      blockSize = 0;
    }
  }
  std::error_code ec;
  fs::path memoryDir = root_ / "sys/devices/system/memory";
  if (blockSize > 0 && fs::is_directory(memoryDir, ec)) {
    for (const auto& entry : fs::directory_iterator(memoryDir, ec)) {
      const std::string name = entry.path().filename().string();
      // Only entries named "memory" followed by digits, such as memory12, count as blocks;
      // "memory" alone and other entries are skipped.
      if (name.rfind("memory", 0) != 0 || name.size() <= 6 ||
          !std::all_of(name.begin() + 6, name.end(), [](unsigned char c) { return std::isdigit(c); }))
        continue;
      // Offline blocks and those with an unreadable online file are not counted.
      if (trim(readText(fs::path("sys/devices/system/memory") / name / "online").value_or("")) == "1")
        ++blocks;
    }
  }
  uint64_t fromBlocks = blocks * blockSize;
  // The block total wins only when it is at least MemTotal. For example, 128 online blocks of 128
  // MiB give 17179869184 bytes, above a MemTotal of 16710053888. Without MemTotal nothing is
  // returned, even when blocks were counted.
  if (memTotal && fromBlocks >= *memTotal) return fromBlocks;
  return memTotal;
}

std::vector<std::string> HXSystemProfiler::graphicsDevices() const {
  static const auto* card = new std::regex(R"(card[0-9]+)");  // never destroyed, as above
  std::vector<std::string> names;
  std::error_code ec;
  fs::path drm = root_ / "sys/class/drm";
  if (!fs::is_directory(drm, ec)) return {};
  for (const auto& entry : fs::directory_iterator(drm, ec)) {
    std::string name = entry.path().filename().string();
    // regex_match needs the whole name, so connector entries such as card0-HDMI-A-1 are left out.
    // Sorting is by text, so card10 comes before card2.
    if (std::regex_match(name, *card)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& name : names) {
    auto uevent = parseAssignments(readText(fs::path("sys/class/drm") / name / "device/uevent").value_or(""));
    std::string driver = uevent.count("DRIVER") ? uevent["DRIVER"] : std::string();
    std::string pciId = uevent.count("PCI_ID") ? uevent["PCI_ID"] : std::string();
    // When uevent gives no PCI_ID, the vendor and device files are joined with any "0x" prefix
    // removed; both must be present.
    if (pciId.empty()) {
      std::string vendor = trim(readText(fs::path("sys/class/drm") / name / "device/vendor").value_or(""));
      std::string device = trim(readText(fs::path("sys/class/drm") / name / "device/device").value_or(""));
      auto strip = [](std::string v) { return v.rfind("0x", 0) == 0 ? v.substr(2) : v; };
      if (!vendor.empty() && !device.empty()) pciId = strip(vendor) + ":" + strip(device);
    }
    // The entry is the driver, or the card name when no driver is given, followed by the PCI id in
    // brackets when known.
    std::string text = driver.empty() ? name : driver;
    if (!pciId.empty()) text += " [" + pciId + "]";
    out.push_back(text);
  }
  return out;
}

std::map<std::string, std::string> HXSystemProfiler::osRelease() const {
  auto text = readText("etc/os-release");
  // The second file is read only when the first cannot be; if neither can be read, the map is
  // empty.
  if (!text) text = readText("usr/lib/os-release");
  return text ? parseOsRelease(*text) : std::map<std::string, std::string>{};
}

void HXSystemProfiler::addDisks(const std::string& blockName, std::vector<std::string>& out,
                                int depth) const {
  // The depth limit ends recursion through stacked or looping slave links after eight levels.
  if (blockName.empty() || depth > 8) return;
  std::error_code ec;
  fs::path block = root_ / "sys/block";
  if (fs::exists(block / blockName, ec)) {
    // A whole disk, or a mapped device (LVM, encryption) over others.
    std::vector<std::string> slaves;
    // A missing slaves folder sets ec and yields no entries, so the device counts as a whole disk.
    for (const auto& entry : fs::directory_iterator(block / blockName / "slaves", ec))
      slaves.push_back(entry.path().filename().string());
    if (slaves.empty()) {
      // A disk reached through several slaves is listed once.
      if (std::find(out.begin(), out.end(), blockName) == out.end()) out.push_back(blockName);
      return;
    }
    std::sort(slaves.begin(), slaves.end());
    for (const auto& slave : slaves) addDisks(slave, out, depth + 1);
    return;
  }
  // A partition: the disk is the folder in /sys/block that holds it.
  for (const auto& entry : fs::directory_iterator(block, ec)) {
    if (fs::exists(entry.path() / blockName, ec)) {
      addDisks(entry.path().filename().string(), out, depth + 1);
      return;
    }
  }
}

std::vector<HXSystemProfiler::StorageDevice> HXSystemProfiler::systemDisks() const {
  auto mountinfo = readText("proc/self/mountinfo");
  if (!mountinfo) return {};
  auto mount = rootMount(*mountinfo);
  if (!mount) return {};
  std::string blockName;
  // DEVNAME from the device number's uevent is tried first; the mount source is used only when
  // DEVNAME is absent.
  auto uevent = parseAssignments(readText(fs::path("sys/dev/block") / mount->majorMinor / "uevent").value_or(""));
  if (uevent.count("DEVNAME")) blockName = uevent["DEVNAME"];
  if (blockName.empty() && mount->source.rfind("/dev/mapper/", 0) == 0) {
    // Mapped devices are named in /sys/block/dm-N/dm/name.
    std::string mapped = mount->source.substr(12);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ / "sys/block", ec)) {
      std::string dm = entry.path().filename().string();
      if (trim(readText(fs::path("sys/block") / dm / "dm/name").value_or("")) == mapped) blockName = dm;
    }
  } else if (blockName.empty() && mount->source.rfind("/dev/", 0) == 0) {
    // An unrecognised source leaves blockName empty, so addDisks adds nothing and the list comes
    // back empty.
    blockName = mount->source.substr(5);
  }
  std::vector<std::string> names;
  addDisks(blockName, names, 0);
  std::vector<StorageDevice> out;
  for (const auto& name : names) {
    StorageDevice d;
    d.name = name;
    d.model = trim(readText(fs::path("sys/block") / name / "device/model").value_or(""));
    std::string rotational = trim(readText(fs::path("sys/block") / name / "queue/rotational").value_or(""));
    // Any value other than "1" or "0" leaves rotational unset, and profileText then writes no
    // medium type.
    if (rotational == "1") d.rotational = true;
    if (rotational == "0") d.rotational = false;
    out.push_back(std::move(d));
  }
  return out;
}

std::string HXSystemProfiler::profileText(const std::vector<std::string>& dataTypes) const {
  nlohmann::json profile = nlohmann::json::object();
  for (const auto& type : dataTypes) {
    if (type == "SPHardwareDataType") {
      nlohmann::json hw = nlohmann::json::object();
      hw["machine_model"] = machineModel();
      hw["processor_name"] = processorName();
      hw["number_processors"] = logicalProcessorCount();
      if (auto bytes = physicalMemoryBytes()) {
        hw["physical_memory_bytes"] = *bytes;
        // physical_memory is whole GiB by shift, so 16710053888 bytes reads "15 GB".
        hw["physical_memory"] = std::to_string(*bytes >> 30) + " GB";
      }
      hw["graphics"] = graphicsDevices();
      profile[type] = hw;
    } else if (type == "SPStorageDataType") {
      nlohmann::json volumes = nlohmann::json::array();
      for (const auto& disk : systemDisks()) {
        nlohmann::json v = {{"mount_point", "/"}, {"device_name", disk.name}};
        if (!disk.model.empty()) v["device_model"] = disk.model;
        // Only a known disk kind gets a medium_type, so the cache text names "SSD" or "Rotational"
        // only when sysfs reported it.
        if (disk.rotational) v["medium_type"] = *disk.rotational ? "Rotational" : "SSD";
        volumes.push_back(v);
      }
      profile[type] = volumes;
    }
  }
  // Data types other than the two handled add nothing; the object is indented by two spaces and
  // ends in a newline.
  return profile.dump(2) + "\n";
}
