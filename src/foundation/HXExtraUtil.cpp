/*
 * Locates, verifies and installs one helper executable. launchURL builds its path under the
 * manager's extras folder. binaryExists accepts the file only when it is a regular, executable
 * file whose SHA-256 matches its entry in the user-defaults dictionary under
 * HXExtrasManager::kInstalledKey, which is keyed by launch path. ensureInstalled removes an
 * unverified copy, has the manager download and check the archive, and then records the new file's
 * hash; removeBinary deletes the file and drops its entry. The mutex guards only version_.
 */
#include "foundation/HXExtraUtil.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/HXExtrasManager.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

HXExtraUtil::HXExtraUtil(HXExtrasManager& manager, std::string executable, std::string subfolder,
                         std::string systemProgram)
    : manager_(manager),
      executable_(std::move(executable)),
      subfolder_(std::move(subfolder)),
      systemProgram_(std::move(systemProgram)),
      version_(manager.version(executable_)) {}

HXExtraUtil::~HXExtraUtil() = default;

std::string HXExtraUtil::launchURL() const {
  fs::path path = manager_.extrasFolder();
  if (!subfolder_.empty()) path /= subfolder_;
  return (path / executable_).string();
}

std::string HXExtraUtil::version() const {
  MutexLock lock(mutex_);
  return version_;
}

void HXExtraUtil::setupAndUpdate(const std::optional<std::string>& version) {
  // An empty optional leaves the stored version unchanged. This base method installs nothing.
  if (!version) return;
  {
    MutexLock lock(mutex_);
    version_ = *version;
  }
  HXLogInfo("Updating {} to {}", executable_, *version);
}

std::string HXExtraUtil::sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Any OpenSSL or read failure returns "", which cannot match a record, because recordChecksum
  // never stores an empty hash.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::array<char, 65536> buffer;
  // Reads in 64 KiB chunks. The final short read sets eof and fail, but gcount still holds its
  // byte count, so the tail is hashed before the loop ends.
  while (in) {
    in.read(buffer.data(), buffer.size());
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1) return {};
  }
  // Only bad() means a read error; eof and fail are the normal end of the file.
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two lower-case digits, high nibble first: 0xAB gives "ab".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

bool HXExtraUtil::binaryExists() const {
  const std::string path = launchURL();
  std::error_code ec;
  // The cheap checks come first, so a missing or non-executable file fails before any hashing.
  if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0) return false;
  const auto installed = manager_.defaults().objectForKey(HXExtrasManager::kInstalledKey);
  // The record is keyed by the full launch path, so a helper at a different extras folder has no
  // record and counts as unverified.
  if (!installed.is_object() || !installed.contains(path) || !installed[path].is_string()) return false;
  // The whole file is hashed again on every call, including each programPath and ensureInstalled.
  return installed[path].get<std::string>() == sha256OfFile(path);
}

std::string HXExtraUtil::programPath() const {
  if (binaryExists()) return launchURL();
  // The system program is checked for execute permission only; its contents are not hashed.
  if (!systemProgram_.empty() && ::access(systemProgram_.c_str(), X_OK) == 0) return systemProgram_;
  return {};
}

void HXExtraUtil::recordInstalled() const { recordChecksum(sha256OfFile(launchURL())); }

void HXExtraUtil::recordChecksum(const std::string& checksum) const {
  auto installed = manager_.defaults().objectForKey(HXExtrasManager::kInstalledKey);
  if (!installed.is_object()) installed = nlohmann::json::object();
  // An empty checksum removes the entry instead of storing "".
  if (checksum.empty())
    installed.erase(launchURL());
  else
    installed[launchURL()] = checksum;
  manager_.defaults().setObject(HXExtrasManager::kInstalledKey, installed);
}

void HXExtraUtil::removeBinary() {
  std::error_code ec;
  // With a subfolder, the whole subfolder is deleted, including files unpacked beside the
  // executable.
  if (!subfolder_.empty())
    fs::remove_all(fs::path(manager_.extrasFolder()) / subfolder_, ec);
  else
    fs::remove(launchURL(), ec);
  // The record is dropped even if deletion failed, so a leftover file counts as unverified.
  if (ec) HXLogError("{}: Exception: [{}]", __func__, ec.message());
  recordChecksum({});
}

bool HXExtraUtil::ensureInstalled(const std::string& source, int retries) {
  if (binaryExists()) return true;
  // The unverified copy and its record are cleared first, so if the download fails, binaryExists
  // keeps answering false.
  removeBinary();
  const std::string checksum = manager_.checksum(executable_);
  if (manager_.download(source, manager_.extrasFolder(), retries, checksum)) {
    const std::string path = launchURL();
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      // The archive matched the host's checksum: what it held may run from now on.
      fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add, ec);
      // Recorded only when the download succeeded and left a regular file. The execute bit is
      // added before this, and the hash covers the contents only.
      recordInstalled();
    }
  }
  // Checked again from disk rather than relying on download's result, so a file without its record
  // or its execute bit counts as a failure.
  const bool ok = binaryExists();
  if (!ok) HXLogError("Something went wrong, failed to get {}", executable_);
  return ok;
}
