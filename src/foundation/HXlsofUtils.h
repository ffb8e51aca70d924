// Tells whether a local network port is in use by running the system's
// list-open-files program. Class operations only; any thread. Completions run on the
// process's reader thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Process;

class HXlsofUtils {
 public:
  HXlsofUtils() = delete;

  // "/usr/sbin/lsof", or where the system keeps it ("/usr/bin/lsof").
  static std::string launchURL();
  // Runs "lsof -i :<port>"; `completion` gets the port and true when nothing uses it
  // (the program ran and printed nothing; a program that could not start says in use).
  static std::shared_ptr<Process> checkPort(int port, std::function<void(int port, bool free)> completion);
  // Runs lsof with `arguments`, standard error joined to standard output; `completion`
  // gets the output text, or nullopt when there was none.
  static std::shared_ptr<Process> run(const std::vector<std::string>& arguments,
                                      std::function<void(std::optional<std::string>)> completion);
};
