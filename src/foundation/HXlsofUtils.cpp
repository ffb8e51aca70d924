/*
 * Runs the system's list-open-files program through Process, either to test one local port or with
 * caller-given arguments. Both calls find the program with launchURL and join standard error to
 * standard output. Each hands back the launched Process and reports the result to its completion
 * from the callback that Process::launch invokes.
 */
#include "foundation/HXlsofUtils.h"

#include <unistd.h>

#include "platform/Log.h"
#include "platform/Process.h"

// Tries the two paths in order and answers the first one that access() says may be executed. When
// neither passes, it still answers the first path and leaves the failure to the launch.
std::string HXlsofUtils::launchURL() {
  for (const char* candidate : {"/usr/sbin/lsof", "/usr/bin/lsof"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return "/usr/sbin/lsof";
}

std::shared_ptr<Process> HXlsofUtils::checkPort(int port,
                                                std::function<void(int, bool)> completion) {
  Process::Options options;
  options.executable = launchURL();
  // For port 8080 the arguments are "-i" and ":8080".
  options.arguments = {"-i", ":" + std::to_string(port)};
  // Error text lands in the same output, so any message lsof prints also makes the port count as
  // in use.
  options.mergeStderr = true;
  // A program that never ran proves nothing: the port then counts as in use.
  return Process::launch(options, [port, completion = std::move(completion)](const Process::Result& r) {
    if (!r.started) HXLogError("lsof could not be started: {}", r.error);
    // A port is free only when both parts hold: the program started, and the output is empty.
    if (completion) completion(port, r.started && r.standardOutput.empty());
  });
}

std::shared_ptr<Process> HXlsofUtils::run(const std::vector<std::string>& arguments,
                                          std::function<void(std::optional<std::string>)> completion) {
  Process::Options options;
  options.executable = launchURL();
  options.arguments = arguments;
  options.mergeStderr = true;
  HXLogInfo("[{}] Started running", "lsof");
  return Process::launch(
      options,
      [completion = std::move(completion)](const Process::Result& result) {
        HXLogInfo("[{}] Done running", "lsof");
        if (!result.started) HXLogError("lsof could not be started: {}", result.error);
        // Empty output maps to nullopt, and so does a program that never started.
        if (completion)
          completion(result.standardOutput.empty() ? std::nullopt
                                                   : std::optional(result.standardOutput));
      },
      [](const std::string& chunk) { HXLogInfo("lsof [{}]", chunk); });
}
