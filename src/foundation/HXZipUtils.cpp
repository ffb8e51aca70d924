/*
 * Unpacks zip archives with libzip into a destination folder, and packs files or folders by
 * running /usr/bin/zip. Extraction first vets every entry's name and Unix type through
 * unsafeEntries. It then reopens the archive and writes each entry under the canonical destination
 * root, checking that each folder still resolves inside it and stopping at the first failure.
 * extractFrom and zipFrom are the asynchronous entry points: each reports once through its
 * completion and once through the returned shared future, while extractNow does the work
 * synchronously. declaredContents totals entries and declared sizes without reading file data.
 */
#include "foundation/HXZipUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "foundation/HXPathUtils.h"
#include "platform/Log.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// When the external attributes come from this host system, the Unix mode sits in their upper 16
// bits.
constexpr uint8_t kOpsysUnix = 3;  // ZIP_OPSYS_UNIX

struct ZipCloser {
  // Discards rather than writing changes; archives here are only opened read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// On failure the returned pointer is empty and error holds libzip's text for the open code. On
// success error is left as it was.
ZipPtr openArchive(const std::string& path, std::string& error) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    error = zip_error_strerror(&e);
    zip_error_fini(&e);
  }
  return ZipPtr(z);
}

// A relative path of plain components: no root, no "..", no empty name.
bool isSafeName(const std::string& name) {
  // Both separators count: "a/../b", "a\..\b", "/etc" and "C:x" are rejected, while "dir/" is
  // accepted.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // Using <= lets the last component be checked. A name ending in a separator ends with an empty
  // component, which passes.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (start == 0 && part.size() >= 2 && part[1] == ':') return false;  // "C:" roots
    start = end + 1;
  }
  return true;
}

// The Unix mode of an entry, or 0 when the archive does not say.
mode_t entryMode(zip_t* z, zip_uint64_t i) {
  // 0 comes back when the attributes cannot be read or were written by a non-Unix system, and
  // callers treat 0 as an unknown mode.
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return 0;
  return opsys == kOpsysUnix ? static_cast<mode_t>(attributes >> 16) : 0;
}

bool isDirectoryEntry(const std::string& name, mode_t mode) {
  // A trailing slash marks a directory even without a mode.
  return (!name.empty() && name.back() == '/') || (mode != 0 && S_ISDIR(mode));
}

bool writeEntry(zip_t* z, zip_uint64_t i, const fs::path& target, mode_t mode, std::string& error) {
  zip_file_t* in = zip_fopen_index(z, i, 0);
  if (!in) {
    error = zip_strerror(z);
    return false;
  }
  std::error_code ec;
  // Removing first and then opening with O_EXCL | O_NOFOLLOW makes the open fail instead of
  // following anything that appears at the target in between.
  fs::remove(target, ec);  // replace whatever was there (never write through a link)
  // Keeps only the permission bits, never set-id or sticky bits, and always adds owner read-write:
  // 0755 stays 0755, 0444 becomes 0644, and an unknown mode gives 0644.
  const mode_t perms = mode ? (mode & 0777) | 0600 : 0644;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
  if (fd < 0) {
    error = std::strerror(errno);
    zip_fclose(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    const zip_int64_t got = zip_fread(in, buf, sizeof buf);
    if (got < 0) {
      error = zip_file_strerror(in);
      ok = false;
      break;
    }
    if (got == 0) break;
    const char* p = buf;
    zip_int64_t left = got;
    while (left > 0) {
      // write may take fewer bytes than asked, so the loop advances by what was written; EINTR
      // retries the same chunk.
      const ssize_t wrote = ::write(fd, p, static_cast<size_t>(left));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        error = std::strerror(errno);
        ok = false;
        break;
      }
      p += wrote;
      left -= wrote;
    }
    if (!ok) break;
  }
  zip_fclose(in);
  // The mode given to open is reduced by the process umask, so it is applied again to the open
  // file.
  if (::fchmod(fd, perms) != 0 && ok) error = std::strerror(errno);
  ::close(fd);
  return ok;
}

}  // namespace

bool HXZipUtils::extractNow(const std::string& archive, const std::string& destination) {
  std::string error;
  // The whole archive is vetted before anything is written. A non-empty error means it could not
  // be opened.
  const auto hostile = HXZipUtils::unsafeEntries(archive, error);
  if (!error.empty()) {
    HXLogError("Cannot read archive [{}]: {}", archive, error);
    return false;
  }
  if (!hostile.empty()) {
    HXLogError("Refusing to extract [{}]: unsafe entry [{}]", archive, hostile.front());
    return false;
  }
  // The archive is reopened to write the entries; the vetting handle is already closed.
  ZipPtr z = openArchive(archive, error);
  if (!z) {
    HXLogError("Cannot read archive [{}]: {}", archive, error);
    return false;
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  // Resolves links in the destination so the within-root check compares real paths.
  const fs::path root = fs::weakly_canonical(destination, ec);
  if (ec) {
    HXLogError("Cannot extract to [{}]: {}", destination, ec.message());
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
    const mode_t mode = entryMode(z.get(), index);
    // relative_path strips any root, and the name has already passed isSafeName.
    const fs::path target = root / fs::path(name).relative_path();
    const fs::path folder = isDirectoryEntry(name, mode) ? target : target.parent_path();
    fs::create_directories(folder, ec);
    // A link already in the destination must not carry an entry outside it.
    if (ec || !HXPathUtils::resolvesWithin(root, folder)) {
      HXLogError("Refusing to extract [{}] entry [{}]: {}", archive, name,
                 ec ? ec.message() : std::string("outside the destination"));
      return false;
    }
    if (isDirectoryEntry(name, mode)) continue;
    // Extraction stops at the first failure, and entries already written stay in place.
    if (!writeEntry(z.get(), index, target, mode, error)) {
      HXLogError("Cannot extract [{}] entry [{}]: {}", archive, name, error);
      return false;
    }
  }
  return true;
}

std::optional<HXZipUtils::Contents> HXZipUtils::declaredContents(const std::string& archive, std::string& error) {
  // Sums the declared uncompressed sizes from the archive directory without reading file data:
  // entries of 10, 20 and 30 bytes give bytes 60 and entries 3. An entry without a size fails the
  // whole call.
  ZipPtr z = openArchive(archive, error);
  if (!z) return std::nullopt;
  Contents contents;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      error = zip_strerror(z.get());
      return std::nullopt;
    }
    contents.bytes += st.size;
    ++contents.entries;
  }
  return contents;
}

std::vector<std::string> HXZipUtils::unsafeEntries(const std::string& archive, std::string& error) {
  std::vector<std::string> out;
  // On open failure the list is empty and only error says so, so callers must check error first.
  ZipPtr z = openArchive(archive, error);
  if (!z) return out;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
    // A missing name becomes empty, which isSafeName rejects.
    const std::string name = raw ? raw : "";
    const mode_t mode = entryMode(z.get(), index);
    // Unknown modes, regular files, directories and modes without type bits pass; links, devices
    // and other types are listed.
    const bool typeOk = mode == 0 || S_ISREG(mode) || S_ISDIR(mode) || (mode & S_IFMT) == 0;
    if (!isSafeName(name) || !typeOk) out.push_back(name);
  }
  return out;
}

std::shared_future<bool> HXZipUtils::extractFrom(const std::string& archive,
                                                 const std::string& destination,
                                                 Completion completion) {
  // Bad arguments call the completion synchronously and return a default shared_future, whose
  // valid() is false.
  if (archive.empty() || destination.empty()) {
    if (completion) completion(false);
    HXLogError("{} must have a source and destination", "extractFrom");
    return {};
  }
  auto promise = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> future = promise->get_future().share();
  // The arguments are copied into the detached thread, which outlives this call. The completion
  // runs on that thread before the future is set, and the done message is logged whether or not
  // extraction succeeded.
  std::thread([archive, destination, completion = std::move(completion), promise] {
    const bool ok = extractNow(archive, destination);
    HXLogInfo("Done extracting to [{}]", destination);
    if (completion) completion(ok);
    promise->set_value(ok);
  }).detach();
  return future;
}

std::shared_future<bool> HXZipUtils::zipFrom(const std::string& source, const std::string& archive,
                                             Completion completion) {
  if (source.empty() || archive.empty()) {
    if (completion) completion(false);
    HXLogError("{} must have a source and destination", "zipFrom");
    return {};
  }
  std::error_code ec;
  // Paths are made absolute because zip runs in another working directory.
  const fs::path sourcePath = fs::absolute(source, ec);
  const std::string archivePath = fs::absolute(archive, ec).string();
  Process::Options options;
  options.executable = "/usr/bin/zip";
  // A folder is zipped from inside it as ".", so entries are relative to it. A file is zipped from
  // its parent by name, so the archive holds only that name. .DS_Store files are excluded either
  // way.
  if (fs::is_directory(sourcePath, ec)) {
    options.workingDirectory = sourcePath.string();
    options.arguments = {"-r", "-q", archivePath, ".", "-i", "*", "-x", ".DS_Store", "*/.DS_Store"};
  } else {
    const fs::path clean = sourcePath.lexically_normal();
    options.workingDirectory = clean.parent_path().string();
    options.arguments = {"-r", "-q", archivePath, clean.filename().string(),
                         "-x", ".DS_Store", "*/.DS_Store"};
  }
  auto promise = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> future = promise->get_future().share();
  // Completion and future are settled from the process's result callback, and a failure is logged
  // with its exit status and standard error.
  Process::launch(options, [archivePath, completion = std::move(completion),
                            promise](const Process::Result& result) {
    const bool ok = result.succeeded();
    if (!ok)
      HXLogError("zip to [{}] failed: status {} {}{}", archivePath, result.exitStatus,
                 result.error, result.standardError);
    HXLogInfo("Done zipping to [{}]", archivePath);
    if (completion) completion(ok);
    promise->set_value(ok);
  });
  return future;
}
