/*
 * Reads whole files and writes them crash-safely. A write goes to a uniquely named temporary file
 * in the target folder, which is chmodded, fully written and fsynced. That file is then renamed
 * over the target or hard-linked beside it. Last, the folder itself is fsynced. Errors come back
 * as errno values and readable text, and the temporary file is removed on each failure path.
 */
#include "platform/DurableFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::system_category().message(err); }

bool writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // A short write is not an error: the loop resumes at the first byte not yet written.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void syncFolder(const fs::path& folder) {
  // A failure leaves a correct file that may not survive a power cut: only log.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  if (::fsync(dirFd) != 0) HXLogWarning("Cannot sync folder {}: {}", folder.string(), errnoText(errno));
  ::close(dirFd);
}

}  // namespace

bool DurableFile::read(const fs::path& path, std::string& out, int& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A zero-byte read means end of file, so the whole content is in `out`.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool DurableFile::write(const fs::path& path, std::string_view data, bool replace, std::string& error, int& err) {
  // A bare file name has an empty parent, so the temporary file goes into the working folder.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string name = (folder / (path.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp replaces XXXXXX in place in `name`. Keeping the file in the target's folder keeps the
  // later rename or link on one filesystem.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    error = "cannot create temporary file: " + errnoText(err);
    return false;
  }
  // This reads errno, so it must run before any other call can overwrite the failing call's value.
  auto fail = [&](const std::string& what) {
    err = errno;
    error = what + " " + name + ": " + errnoText(err);
    ::unlink(name.c_str());
    return false;
  };
  if (::fchmod(fd, 0600) != 0 || !writeAll(fd, data) || ::fsync(fd) != 0) {
    // close may change errno, so the write or sync error is saved and restored around it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail("cannot write");
  }
  if (::close(fd) != 0) return fail("cannot close");
  if (replace) {
    if (::rename(name.c_str(), path.c_str()) != 0) return fail("cannot rename into place");
  } else {
    // link fails with EEXIST when `path` exists, which gives the no-replace rule. The temporary
    // name is then dropped, leaving only `path`.
    if (::link(name.c_str(), path.c_str()) != 0) return fail("cannot link into place");
    ::unlink(name.c_str());
  }
  // The folder is synced only after the move, so the new directory entry reaches disk.
  syncFolder(folder);
  return true;
}

bool DurableFile::write(const fs::path& path, std::string_view data, std::string& error) {
  int err = 0;
  return write(path, data, /*replace=*/true, error, err);
}

bool DurableFile::createPrivateFolder(const fs::path& folder, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path(), ec);
    if (ec) {
      error = "cannot create folder " + folder.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int err = errno;
    // Another creator may have made the folder after the first check; that still counts as
    // success.
    if (err == EEXIST && fs::is_directory(folder, ec)) return true;
    error = "cannot create folder " + folder.string() + ": " + std::system_category().message(err);
    return false;
  }
  ::chmod(folder.c_str(), 0700);  // whatever the umask took away
  return true;
}

void DurableFile::syncFolder(const fs::path& folder) { ::syncFolder(folder); }
