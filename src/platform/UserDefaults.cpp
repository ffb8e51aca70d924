/*
 * Keeps settings as a JSON object in memory and rewrites the whole file after each change. Readers
 * take only mutex and answer the stored value, else the registered default, else null. Setters
 * change stored under mutex, increment generation, then call persist, which snapshots and writes
 * under writeMutex. Generation numbers let one write cover several concurrent changes. The
 * constructor loads the file once, and a broken file is renamed aside so the store starts empty.
 */
#include "platform/UserDefaults.h"

#include "platform/DurableFile.h"
#include "platform/JsonParse.h"
#include "platform/Log.h"
#include "platform/Mutex.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

// Lock order: writeMutex before mutex. Readers take only `mutex`, so they never wait
// for the disk.

namespace {

std::string errnoText(int err) { return std::system_category().message(err); }

// Creates the folder (0700: the keychain and credential files live in it), then writes durably. On failure the old file is untouched and
// `error` says why.
bool writeAtomically(const std::filesystem::path& path, const std::string& data, std::string& error) {
  // A bare file name has an empty parent path, so "." stands for the current folder.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (!DurableFile::createPrivateFolder(folder, error)) return false;
  return DurableFile::write(path, data, error);
}

std::filesystem::path homeFolder() {
  // HOME wins when set and non-empty, then the password database, then /tmp.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

}  // namespace

struct UserDefaults::Impl {
  std::filesystem::path file;
  Mutex writeMutex ACQUIRED_BEFORE(mutex);
  // The generation included in the last write's snapshot, and that write's outcome, which is
  // answered to every setter it covered.
  uint64_t writtenGeneration GUARDED_BY(writeMutex) = 0;
  bool lastWriteOk GUARDED_BY(writeMutex) = true;

  mutable Mutex mutex;
  nlohmann::json stored GUARDED_BY(mutex) = nlohmann::json::object();
  nlohmann::json registered GUARDED_BY(mutex) = nlohmann::json::object();
  // Incremented on each change in memory and never reset.
  uint64_t generation GUARDED_BY(mutex) = 0;

  void load();
  bool persist(uint64_t myGeneration);
  nlohmann::json lookup(std::string_view key) const;
};

void UserDefaults::Impl::load() {
  std::string text;
  int err = 0;
  std::string problem;
  if (!DurableFile::read(file, text, err)) {
    // A missing file, or a path that runs through a non-folder, is an empty store and nothing is
    // renamed.
    if (err == ENOENT || err == ENOTDIR) return;  // no such file: an empty store
    problem = errnoText(err);
  } else {
    std::string why;
    auto parsed = JsonParse::parse(text, &why);
    // Only an object is accepted; a file holding [1,2] parses but is refused as "not a JSON
    // object".
    if (parsed.is_object()) {
      MutexLock lock(mutex);
      stored = std::move(parsed);
      return;
    }
    // A prefix test: the parser's own reason is kept only for nesting failures, and other parse
    // errors get a generic text.
    const bool tooDeep = why.rfind("JSON nested", 0) == 0;
    problem = !parsed.is_discarded() ? "not a JSON object" : tooDeep ? why : "not valid JSON";
  }
  const std::filesystem::path aside = file.string() + ".corrupt";
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  if (ec)
    HXLogError("UserDefaults: unreadable settings file {} ({}); could not keep it aside: {}",
               file.string(), problem, ec.message());
  else
    HXLogError("UserDefaults: unreadable settings file {} ({}); kept as {}, starting empty",
               file.string(), problem, aside.string());
}

// Writes the newest state unless a write that already contains `myGeneration` has
// happened; concurrent setters thus share one write instead of queueing one each.
bool UserDefaults::Impl::persist(uint64_t myGeneration) {
  MutexLock writeLock(writeMutex);
  // Setters A and B raise generation to 5 and 6; if A takes writeMutex first it snapshots 6, so B
  // then finds 6 >= 6 and answers A's result without writing.
  if (writtenGeneration >= myGeneration) return lastWriteOk;
  std::string text;
  uint64_t snapshotGeneration = 0;
  {
    MutexLock lock(mutex);
    // Invalid UTF-8 in a value must not make the whole store unwritable.
    text = stored.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    snapshotGeneration = generation;
  }
  text.push_back('\n');
  std::string error;
  lastWriteOk = writeAtomically(file, text, error);
  // Recorded even after a failed write, so a setter covered by it gets false instead of another
  // attempt.
  writtenGeneration = snapshotGeneration;
  if (!lastWriteOk) HXLogError("UserDefaults: cannot save {}: {}", file.string(), error);
  return lastWriteOk;
}

nlohmann::json UserDefaults::Impl::lookup(std::string_view key) const {
  MutexLock lock(mutex);
  // A stored value hides a registered default for the same key.
  if (auto it = stored.find(key); it != stored.end()) return *it;
  if (auto it = registered.find(key); it != registered.end()) return *it;
  return nullptr;
}

UserDefaults& UserDefaults::standardUserDefaults() {
  // Never destroyed: any thread may still read settings while the process exits.
  static auto* defaults = new UserDefaults(standardPath());
  return *defaults;
}

std::filesystem::path UserDefaults::standardPath() {
  std::filesystem::path base;
  // Relative values are to be ignored, as the base directory rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    base = xdg;
  else
    base = homeFolder() / ".config";
  return base / "Strevio" / "UserDefaults.json";
}

UserDefaults::UserDefaults(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
  impl_->load();
}

UserDefaults::~UserDefaults() = default;

nlohmann::json UserDefaults::objectForKey(std::string_view key) const { return impl_->lookup(key); }

bool UserDefaults::hasKey(std::string_view key) const {
  MutexLock lock(impl_->mutex);
  return impl_->stored.contains(key);
}

std::string UserDefaults::stringForKey(std::string_view key) const {
  const auto value = impl_->lookup(key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool UserDefaults::boolForKey(std::string_view key) const {
  const auto value = impl_->lookup(key);
  if (value.is_boolean()) return value.get<bool>();
  // Any non-zero number counts as true: 2 gives true, 0.0 gives false.
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
  const auto value = impl_->lookup(key);
  // JSON unsigned values also count as integers, so they are left to the clamp below;
  // 18446744073709551615 becomes INT64_MAX.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(u);
  }
  if (value.is_number_float()) {
    // Truncated like a C cast, but without its undefined behaviour out of range.
    const double d = value.get<double>();
    if (std::isnan(d)) return 0;
    // 2^63 is the first double above INT64_MAX; 1e19 gives the maximum, and -3.9 truncates to -3.
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  const auto value = impl_->lookup(key);
  return value.is_number() ? value.get<double>() : 0.0;
}

bool UserDefaults::setObject(std::string_view key, nlohmann::json value) {
  // Null means removal, so null is never stored.
  if (value.is_null()) return removeObjectForKey(key);
  uint64_t generation = 0;
  {
    MutexLock lock(impl_->mutex);
    impl_->stored[std::string(key)] = std::move(value);
    generation = ++impl_->generation;
  }
  return impl_->persist(generation);
}

bool UserDefaults::removeObjectForKey(std::string_view key) {
  uint64_t generation = 0;
  {
    MutexLock lock(impl_->mutex);
    // Removing an absent key writes nothing and reports success.
    if (impl_->stored.erase(std::string(key)) == 0) return true;
    generation = ++impl_->generation;
  }
  return impl_->persist(generation);
}

std::vector<std::string> UserDefaults::storedKeys() const {
  MutexLock lock(impl_->mutex);
  std::vector<std::string> keys;
  for (const auto& item : impl_->stored.items()) keys.push_back(item.key());
  return keys;
}

bool UserDefaults::removeAllObjects() {
  uint64_t generation = 0;
  {
    MutexLock lock(impl_->mutex);
    impl_->stored = nlohmann::json::object();
    generation = ++impl_->generation;
  }
  return impl_->persist(generation);
}

void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
  if (!defaults.is_object()) {
    HXLogError("UserDefaults: registered defaults must be a JSON object, got {}", defaults.type_name());
    return;
  }
  MutexLock lock(impl_->mutex);
  // Merges key by key: later calls overwrite keys they repeat and keep the others. Nothing is
  // written and generation is not changed.
  for (const auto& [key, value] : defaults.items()) impl_->registered[key] = value;
}

const std::filesystem::path& UserDefaults::filePath() const { return impl_->file; }
