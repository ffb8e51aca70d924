/*
 * Sends every log line through one spdlog logger whose distributing sink writes to stderr and,
 * once start succeeds, to a daily file. Calls registered sinks afterwards. Level filtering is done
 * against one atomic threshold, before any formatting work. The shared state is created on first
 * use and is never destroyed.
 */
#include "platform/Log.h"

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace {

// Verbose maps to spdlog's debug and Debug to trace; None, or any value not listed, gives off.
spdlog::level::level_enum toSpd(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Verbose: return spdlog::level::debug;
    case LogLevel::Debug: return spdlog::level::trace;
    case LogLevel::None: break;
  }
  return spdlog::level::off;
}

// The logger and its sinks. Lock order: sinksMutex is never held while spdlog logs.
struct LogState {
  // Lower numbers are more severe. With the default Info (3), Warning (2) passes and Verbose (4)
  // does not.
  std::atomic<int> threshold{static_cast<int>(LogLevel::Info)};
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::logger> logger;
  std::mutex startMutex;
  bool fileStarted = false;  // guarded by startMutex
  std::shared_mutex sinksMutex;
  std::vector<std::pair<int, Log::Sink>> sinks;  // guarded by sinksMutex
  int nextSinkId = 1;                             // guarded by sinksMutex

  LogState() {
    dist->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger = std::make_shared<spdlog::logger>("strevio", dist);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v");
    // The logger itself passes everything, so the threshold alone decides what is written.
    logger->set_level(spdlog::level::trace);
    // Warnings and errors are flushed at once; lower levels wait for buffering or flush().
    logger->flush_on(spdlog::level::warn);
  }
};

LogState& state() {
  // Never destroyed: worker threads may still log while static destructors run at exit.
  // exit() flushes the file sink's stdio buffer.
  static auto* s = new LogState();
  return *s;
}

// Set while this thread runs the sinks. A line logged from inside a sink still reaches spdlog but
// is not fed back to the sinks, so write() does not recurse.
thread_local bool inSink = false;

// Only '/' separates path parts here.
const char* baseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

}  // namespace

void Log::start(const std::filesystem::path& folder, int keepDays) {
  auto& s = state();
  std::lock_guard lock(s.startMutex);
  // Runs once. fileStarted becomes true only when the file sink opened, so a failed start can be
  // tried again.
  if (s.fileStarted) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Pruning runs before the file sink is added, so an old file is not removed after being
  // reopened.
  int pruned = pruneFolder(folder, keepDays);
  try {
    s.dist->add_sink(std::make_shared<spdlog::sinks::daily_file_sink_mt>(
        (folder / "strevio.log").string(), 0, 0, false, static_cast<uint16_t>(keepDays)));
    s.fileStarted = true;
  } catch (const spdlog::spdlog_ex& e) {
    HXLogError("Unable to open log folder {}: {}", folder.string(), e.what());
    return;
  }
  if (pruned > 0) HXLogInfo("Removed {} log files older than {} days", pruned, keepDays);
}

int Log::pruneFolder(const std::filesystem::path& folder, int keepDays) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // For keepDays 7 the cutoff is 168 hours before now, by file modification time.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24) * keepDays;
  int removed = 0;
  // An error while listing ends the loop; an error on a single file skips only that file.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    auto written = it->last_write_time(fileEc);
    if (!fileEc && written < cutoff && fs::remove(it->path(), fileEc)) ++removed;
  }
  return removed;
}

void Log::setLevel(LogLevel level) { state().threshold.store(static_cast<int>(level)); }

LogLevel Log::level() { return static_cast<LogLevel>(state().threshold.load()); }

// A relaxed load is enough, because nothing else is published through the threshold.
bool Log::enabled(LogLevel level) {
  return level != LogLevel::None &&
         static_cast<int>(level) <= state().threshold.load(std::memory_order_relaxed);
}

// Matches exactly, so case matters. `out` is left untouched when nothing matches.
bool Log::parseLevel(std::string_view text, LogLevel& out) {
  static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
      {"none", LogLevel::None},       {"error", LogLevel::Error}, {"warn", LogLevel::Warning},
      {"info", LogLevel::Info},       {"verbose", LogLevel::Verbose},
      {"debug", LogLevel::Debug}};
  for (const auto& [name, level] : kNames) {
    if (name == text) {
      out = level;
      return true;
    }
  }
  return false;
}

const char* Log::levelName(LogLevel level) {
  switch (level) {
    case LogLevel::None: return "none";
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Verbose: return "verbose";
    case LogLevel::Debug: return "debug";
  }
  return "none";
}

int Log::addSink(Sink sink) {
  auto& s = state();
  std::unique_lock lock(s.sinksMutex);
  // Ids start at 1, grow with each call and are never reused; removing an unknown id does nothing.
  int id = s.nextSinkId++;
  s.sinks.emplace_back(id, std::move(sink));
  return id;
}

void Log::removeSink(int id) {
  auto& s = state();
  std::unique_lock lock(s.sinksMutex);
  std::erase_if(s.sinks, [id](const auto& entry) { return entry.first == id; });
}

void Log::write(LogLevel level, const char* file, const char* function, int line,
                std::string_view message) {
  if (!enabled(level)) return;
  auto& s = state();
  s.logger->log(toSpd(level), "[{}:{} {}] {}", baseName(file), line, function, message);
  if (inSink) return;
  // The lock is shared, so several threads can run the sinks at the same time. addSink and
  // removeSink wait until those calls end.
  std::shared_lock lock(s.sinksMutex);
  if (s.sinks.empty()) return;
  inSink = true;
  // The record points at the caller's message, so a sink must copy anything it keeps after the
  // call.
  const LogRecord record{level, file, function, line, message};
  for (const auto& entry : s.sinks) entry.second(record);
  inSink = false;
}

void Log::flush() { state().logger->flush(); }
