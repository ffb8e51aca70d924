// A private PulseAudio daemon for tests: its own runtime folder, one null sink and a
// native socket; PULSE_SERVER points this process at it while it lives.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Process.h"
#include "support/TempDir.h"

class PulseAudioServer {
 public:
  explicit PulseAudioServer(std::string sinkName) : sinkName_(std::move(sinkName)) {
    const std::string dir = folder_.path().string();
    const std::string socket = dir + "/native";
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // The readiness flag is held by a shared pointer because the output callback keeps its own
    // copy. That callback can run on another thread after the constructor's locals are gone.
    auto ready = std::make_shared<Ready>();
    Process::Options o;
    o.executable = "env";
    // HOME and both runtime paths point into folder_, so the daemon's state and socket stay inside
    // the folder this object removes. --daemonize=no keeps the daemon as the launched process, so
    // terminate() reaches it, and an idle time of -1 keeps it running with no clients.
    o.arguments = {"HOME=" + dir, "PULSE_RUNTIME_PATH=" + dir, "XDG_RUNTIME_DIR=" + dir, "pulseaudio", "-n",
                   "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--log-target=stderr", "-v",
                   "-L", "module-null-sink sink_name=" + sinkName_,
                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    o.mergeStderr = true;
    server_ = Process::launch(o, [](const Process::Result&) {}, [ready](const std::string& chunk) {
      if (chunk.find("Daemon startup complete") == std::string::npos) return;
      std::lock_guard lock(ready->mutex);
      ready->done = true;
      ready->cv.notify_all();
    });
    std::unique_lock lock(ready->mutex);
    // The predicate also covers a notify that came before this wait. If the startup line doesn't
    // appear within 20 s, started_ stays false and the constructor still returns, so callers check
    // started().
    started_ = ready->cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready->done; });
  }
  // The daemon is stopped and awaited in the body, which runs before the members are destroyed, so
  // it has exited before folder_ deletes its socket and files.
  ~PulseAudioServer() {
    if (server_) {
      server_->terminate();
      server_->waitUntilExit();
    }
    unsetenv("PULSE_SERVER");
  }
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  bool started() const { return started_; }
  const std::string& sinkName() const { return sinkName_; }

 private:
  struct Ready {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  std::string sinkName_;
  TempDir folder_;
  std::shared_ptr<Process> server_;
  bool started_ = false;
};
