// A child program started with an argument vector (posix_spawn, never a shell), with
// its standard output and error captured, its exit status and an optional time-out.
// Any thread may start, wait for or terminate a Process; the completion runs on the
// process's own reader thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class Process : public std::enable_shared_from_this<Process> {
 public:
  struct Options {
    std::string executable;              // absolute path, or a name looked up in PATH
    std::vector<std::string> arguments;  // without argv[0]
    std::string workingDirectory;        // empty: the caller's
    bool mergeStderr = false;            // standard error into the standard output pipe
    // Then SIGKILL to the program and everything it started (its process group).
    std::optional<std::chrono::milliseconds> timeout;
  };

  struct Result {
    bool started = false;
    int exitStatus = -1;   // valid when exited
    int signal = 0;        // the signal that ended it, 0 when it exited
    bool exited = false;   // ended through exit()
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
    std::string error;  // why it could not be started
    bool succeeded() const { return started && exited && exitStatus == 0; }
  };

  using Completion = std::function<void(const Result&)>;
  using OutputHandler = std::function<void(const std::string& chunk)>;

  // Runs to the end and answers the result.
  static Result run(const Options& options);
  // Starts the program; `completion` runs on the reader thread when it has ended and
  // its output is read. Answers null (after calling `completion` with started=false)
  // when it could not be started. `onOutput` sees each chunk of standard output as
  // it arrives.
  static std::shared_ptr<Process> launch(const Options& options, Completion completion,
                                         OutputHandler onOutput = nullptr);

  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  bool isRunning() const;
  // Blocks until the program has ended and its completion has run.
  Result waitUntilExit();
  // Sends SIGTERM (or `signal`).
  void terminate(int signal = 15);

 private:
  explicit Process(Options options) : options_(std::move(options)) {}
  bool spawn(std::string& error);
  void readAndReap(Completion completion, OutputHandler onOutput);

  Options options_;
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  mutable Mutex mutex_;
  std::condition_variable_any finishedCv_;
  bool reaped_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;
  Result result_ GUARDED_BY(mutex_);
};
