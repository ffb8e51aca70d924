// Starts the SRT relay helper program (srt-live-transmit, on the PATH or in the
// helper-programs folder) as a child that reads MPEG-TS from a local UDP port and
// forwards it to an SRT destination. Any thread; completions run on the child's
// reader thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Process;

class HXStransmitUtils {
 public:
  using Completion = std::function<void()>;
  static constexpr const char* kProgramName = "srt-live-transmit";
  static constexpr int32_t kMaxLatencyMs = 1000;

  static HXStransmitUtils& sharedManager();
  // `programName` is looked up in `folders`, then on the PATH.
  HXStransmitUtils(std::string programName, std::vector<std::string> folders);

  std::optional<std::string> launchPath() const;
  bool binaryExists() const { return launchPath().has_value(); }
  // Relays `input` to `output` with the "latency" query item (at most 1000 ms) added.
  // Answers the running child, or null after running `completion` when it cannot start.
  // An output with a "passphrase" is refused: the command line is public.
  std::shared_ptr<Process> stream(const std::string& input, const std::string& output, int32_t latencyMs,
                                  Completion completion);
  std::shared_ptr<Process> run(const std::vector<std::string>& arguments, Completion completion);

  // The relay's input: "udp://127.0.0.1:<7000..7999>". Loopback only, so no other host
  // can feed the stream.
  static std::string createLocalUDPUri();
  // The output address with the relay's latency query item.
  static std::string outputWithLatency(const std::string& output, int32_t latencyMs);

 private:
  const std::string programName_;
  const std::vector<std::string> folders_;
};
