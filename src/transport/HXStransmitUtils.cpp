/*
 * Launches the SRT relay helper as a child process. launchPath() looks the program up anew on each
 * call. stream() refuses outputs with a passphrase and adds the latency item, then hands off to
 * run(). run() starts the child with stderr merged and logs its output with trailing line ends
 * removed. When no child can be launched, the completion runs at once. Otherwise the launch
 * callback runs it, including when the child failed to start.
 */
#include "transport/HXStransmitUtils.h"

#include <nlohmann/json.hpp>

#include <random>

#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "transport/HelperProgramLookup.h"
#include "transport/StreamUrlMasker.h"

namespace {
constexpr const char* kLogName = "stransmit";
}

HXStransmitUtils& HXStransmitUtils::sharedManager() {
  // Never destroyed: streaming threads may run at exit.
  static auto* manager = new HXStransmitUtils(kProgramName, {HXUtils::userExtrasPath()});
  return *manager;
}

HXStransmitUtils::HXStransmitUtils(std::string programName, std::vector<std::string> folders)
    : programName_(std::move(programName)), folders_(std::move(folders)) {}

std::optional<std::string> HXStransmitUtils::launchPath() const {
  return HelperProgramLookup::find(programName_, folders_);
}

std::string HXStransmitUtils::createLocalUDPUri() {
  // Each thread keeps its own generator, so concurrent callers share no random state.
  thread_local std::mt19937 rng(std::random_device{}());
  // Example: a draw of 123456 gives 7000 + 456, that is port 7456.
  const int port = 7000 + static_cast<int>(rng() % 1000);
  return fmt::format("udp://127.0.0.1:{}", port);
}

std::string HXStransmitUtils::outputWithLatency(const std::string& output, int32_t latencyMs) {
  // Example: 2500 is logged and becomes 1000. Values at or below 1000, negative ones included,
  // pass unchanged.
  if (latencyMs > kMaxLatencyMs) {
    HXLogError("[{}] latency option too high [{}]", kLogName, latencyMs);
    latencyMs = kMaxLatencyMs;
  }
  // If the URL cannot be rebuilt with the item, the output is used as given, without latency.
  return HXUrl::urlString(output, nlohmann::json{{"latency", std::to_string(latencyMs)}}).value_or(output);
}

std::shared_ptr<Process> HXStransmitUtils::stream(const std::string& input, const std::string& output,
                                                  int32_t latencyMs, Completion completion) {
  // Arguments are visible to every local user in the process list.
  if (HXUrl::urlStringFindKey(output, "passphrase")) {
    HXLogError("[{}] refused: an output with a passphrase is never put on the command line", kLogName);
    if (completion) completion();
    return nullptr;
  }
  return run({input, outputWithLatency(output, latencyMs)}, std::move(completion));
}

std::shared_ptr<Process> HXStransmitUtils::run(const std::vector<std::string>& arguments, Completion completion) {
  const auto path = launchPath();
  if (!path) {
    HXLogError("[{}] start failed, missing binary", kLogName);
    if (completion) completion();
    return nullptr;
  }
  Process::Options o;
  o.executable = *path;
  o.arguments = arguments;
  o.mergeStderr = true;
  HXLogInfo("[{}] Started running", kLogName);
  auto process = Process::launch(
      o,
      [completion](const Process::Result& result) {
        // The completion still runs when the child never started, so callers hear back in that
        // case too.
        if (!result.started) HXLogError("[{}] could not start: {}", kLogName, result.error);
        HXLogInfo("[{}] Done running", kLogName);
        if (completion) completion();
      },
      [](const std::string& chunk) {
        // The program echoes its addresses: keep secrets in the query out of the log.
        std::string text = chunk;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.find("passphrase") != std::string::npos) text = "(output with a passphrase not logged)";
        HXLogInfo("[{}] {}", kLogName, text);
      });
  return process;
}
