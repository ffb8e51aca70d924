/*
 * Writes a crash report when one of five fatal signals arrives, then lets the signal end the
 * process. install copies the folder and version into fixed buffers, warms up backtrace, sets an
 * alternate stack and registers a log sink. That sink copies each log message into a ring buffer,
 * and the handler dumps the ring as the report's last lines. The handler builds the path and
 * writes the report using only stack buffers and raw descriptor calls. uninstall puts the earlier
 * signal actions back and removes the sink. pendingReports, readReport and discard let the next
 * run find, read and delete reports.
 */
#include "app/HXCrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/Log.h"
#include "platform/Mutex.h"

namespace fs = std::filesystem;

namespace {

// previous[] keeps the saved action of each signal at the same index as here.
constexpr std::array<int, 5> kSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler needs is prepared at install time: it may not allocate.
struct CrashState {
  // Fixed buffers, because the handler cannot allocate: install rejects folder paths of 1024
  // characters or more and cuts the version to 127.
  char folder[1024] = {};
  char version[128] = {};
  std::array<struct sigaction, kSignals.size()> previous{};
  std::atomic<bool> installed{false};
  // The log tail: a ring written under ringMutex by the log sink; the handler reads it
  // without the lock (a line being written at the crash may come out torn).
  char ring[HXCrashReporter::kLogTailBytes] = {};
  // Counts every byte ever appended, without wrapping. The ring position is written % size, and a
  // count above the size means the ring has wrapped.
  std::atomic<std::size_t> written{0};
  // -1 while no sink is registered.
  int sinkId = -1;
};

CrashState& state() {
  // Allocated once and never freed, so no static destructor runs at exit and a crash during
  // shutdown still finds the state.
  static CrashState* s = new CrashState();  // never destroyed: a late crash still reports
  return *s;
}

Mutex ringMutex;
// Alternate signal stack: after a stack overflow the faulting stack has no room left for the
// handler.
alignas(16) char altStack[64 * 1024];

// Each byte lands at written % size and overwrites the oldest; with written at size + 10, the next
// byte goes to index 10. The release store makes the bytes visible before the new count for the
// handler's acquire load.
void appendToRing(std::string_view text) REQUIRES(ringMutex) {
  auto& s = state();
  std::size_t at = s.written.load(std::memory_order_relaxed);
  for (char c : text) s.ring[at++ % sizeof s.ring] = c;
  s.written.store(at, std::memory_order_release);
}

// Async-signal-safe output helpers.
void put(int fd, const char* text) {
  // write may take only part of the text or be interrupted. The loop carries on after partial
  // writes and EINTR, and stops on zero or any other error.
  std::size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Digits fill from the end of the buffer, so 307 is written as "307". The do-while still prints
// "0" for zero, and 23 places hold any 64-bit value.
void putNumber(int fd, unsigned long value) {
  char digits[24];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    digits[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && i > 0);
  put(fd, digits + i);
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Uses only open, write, clock_gettime, backtrace and sigaction, with no lock or allocation. The
// ring is read without ringMutex.
void crashHandler(int sig, siginfo_t*, void*) {
  auto& s = state();
  // Path: <folder>/crash-<seconds>-<pid>.txt, built without allocating.
  char path[1200];
  std::size_t len = 0;
  // Copying stops one byte short of the buffer, so an overlong path is cut but still terminated.
  auto add = [&](const char* t) {
    while (*t && len + 1 < sizeof path) path[len++] = *t++;
  };
  auto addNumber = [&](unsigned long v) {
    char d[24];
    int i = sizeof d - 1;
    d[i] = '\0';
    do {
      d[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && i > 0);
    add(d + i);
  };
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  add(s.folder);
  add("/");
  add(HXCrashReporter::kReportPrefix);
  addNumber(static_cast<unsigned long>(now.tv_sec));
  add("-");
  addNumber(static_cast<unsigned long>(getpid()));
  add(HXCrashReporter::kReportExtension);
  path[len] = '\0';

  // Mode 0600 leaves the report to its owner; O_TRUNC overwrites a report with the same second and
  // pid.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    put(fd, "Strevio crash report\nVersion: ");
    put(fd, s.version);
    put(fd, "\nSignal: ");
    putNumber(fd, static_cast<unsigned long>(sig));
    put(fd, " (");
    put(fd, signalName(sig));
    put(fd, ")\nTime: ");
    putNumber(fd, static_cast<unsigned long>(now.tv_sec));
    put(fd, "\n\nBacktrace:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    // Writes the symbol lines straight to the descriptor, without the allocation that
    // backtrace_symbols needs.
    backtrace_symbols_fd(frames, count, fd);
    put(fd, "\nLast log lines:\n");
    const std::size_t written = s.written.load(std::memory_order_acquire);
    const std::size_t size = sizeof s.ring;
    // Before wrapping, the ring holds written bytes from index 0. After wrapping, the oldest byte
    // sits at written % size, so the tail goes out in two parts: from there to the end, then from
    // 0.
    if (written <= size) {
      (void)!::write(fd, s.ring, written);
    } else {
      const std::size_t start = written % size;
      (void)!::write(fd, s.ring + start, size - start);
      (void)!::write(fd, s.ring, start);
    }
    put(fd, "\n");
    ::fsync(fd);
    ::close(fd);
  }
  // End as the signal would have without us: default action, raised again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

}  // namespace

bool HXCrashReporter::install(const fs::path& folder, const std::string& version) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) {
    HXLogError("[HXCrashReporter] Cannot make the crash folder {}", folder.string());
    return false;
  }
  // The path must leave room for its terminator in the 1024-byte buffer.
  if (folder.string().size() >= sizeof(CrashState::folder)) {
    HXLogError("[HXCrashReporter] Crash folder path too long: {}", folder.string());
    return false;
  }
  // Uninstalling first restores the earlier actions and removes the old sink, so previous[] saves
  // the real earlier actions and not crashHandler itself.
  uninstall();
  auto& s = state();
  const std::string folderText = folder.string();
  memcpy(s.folder, folderText.c_str(), folderText.size() + 1);
  const std::string v = version.substr(0, sizeof s.version - 1);
  memcpy(s.version, v.c_str(), v.size() + 1);
  // backtrace() loads its unwinder on first use: do that now, not in the handler.
  void* warm[4];
  backtrace(warm, 4);

  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = sizeof altStack;
  sigaltstack(&stack, nullptr);  // a stack overflow still gets a report
  struct sigaction action {};
  action.sa_sigaction = crashHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Each earlier action is saved at its signal's index for uninstall.
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &s.previous[i]);
  // Every log message plus a newline is appended under ringMutex, the lock appendToRing requires.
  s.sinkId = Log::addSink([](const LogRecord& record) {
    MutexLock lock(ringMutex);
    appendToRing(record.message);
    appendToRing("\n");
  });
  // Set last, so uninstall acts only once the handlers and the sink are in place.
  s.installed = true;
  return true;
}

void HXCrashReporter::uninstall() {
  auto& s = state();
  // exchange makes a repeated or concurrent uninstall do nothing.
  if (!s.installed.exchange(false)) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &s.previous[i], nullptr);
  if (s.sinkId >= 0) Log::removeSink(s.sinkId);
  s.sinkId = -1;
}

// Keeps only regular files whose names start with kReportPrefix and end with kReportExtension,
// sorted oldest first by last write time, with the path breaking ties. A missing folder or an
// iteration error ends the scan with what was found so far.
std::vector<fs::path> HXCrashReporter::pendingReports(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ec) || name.rfind(kReportPrefix, 0) != 0 || it->path().extension() != kReportExtension)
      continue;
    found.emplace_back(it->last_write_time(ec), it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> reports;
  for (auto& [time, path] : found) reports.push_back(std::move(path));
  return reports;
}

// Reads at most maxBytes. A missing file gives an empty text, and a shorter file is trimmed to the
// bytes actually read.
std::string HXCrashReporter::readReport(const fs::path& report, std::size_t maxBytes) {
  std::ifstream in(report, std::ios::binary);
  if (!in) return {};
  std::string text(maxBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(maxBytes));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

bool HXCrashReporter::discard(const fs::path& report) {
  std::error_code ec;
  // False when the file did not exist or could not be removed; errors go into ec instead of being
  // thrown.
  return fs::remove(report, ec);
}
