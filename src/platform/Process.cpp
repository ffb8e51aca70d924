/*
 * Runs a child program through posix_spawn and collects its standard output and error through
 * pipes, together with its exit status and an optional kill on time-out. spawn creates the pipes
 * and spawn attributes and leaves the parent's read ends in outFd_ and errFd_. readAndReap then
 * polls those ends until both reach end of file, or until a grace period after a kill runs out. It
 * then waits for the child and publishes the Result under mutex_. run does both steps on the
 * calling thread, while launch runs readAndReap on a detached thread that holds a shared_ptr to
 * the Process; reaped_ keeps terminate from signalling a pid after it is reaped.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// Resets the descriptor to -1 after closing it, so a second call, such as the destructor's after
// readAndReap, closes nothing twice.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Process::~Process() {
  closeFd(outFd_);
  closeFd(errFd_);
}

bool Process::spawn(std::string& error) {
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // O_CLOEXEC keeps the parent's pipe ends out of the child after exec; the dup2 copies on
  // descriptors 1 and 2 do not carry the flag. With mergeStderr, errPipe stays {-1, -1}, so errFd_
  // ends up -1 and only one pipe is polled.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 ||
      (!options_.mergeStderr && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    error = std::strerror(errno);
    // Closes whichever ends were already opened; the -1 entries are skipped.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads standard input from /dev/null, so a read there gets end of file at once
  // instead of sharing the caller's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, options_.mergeStderr ? outPipe[1] : errPipe[1], 2);
  if (!options_.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options_.workingDirectory.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Spawned children otherwise inherit ignored signals and the blocked mask, so SIGPIPE is reset
  // to its default and the mask at 58 is emptied.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own process group, so that a time-out ends whatever it started as well.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options_.executable.c_str()));
  for (auto& a : options_.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const bool search = options_.executable.find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid_, options_.executable.c_str(), &actions, &attr,
                                       argv.data(), environ)
                        : posix_spawn(&pid_, options_.executable.c_str(), &actions, &attr,
                                      argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // posix_spawn answers an error number instead of setting errno.
  if (rc != 0) {
    error = std::strerror(rc);
    pid_ = -1;
    closeFd(outFd_);
    closeFd(errFd_);
    return false;
  }
  return true;
}

void Process::readAndReap(Completion completion, OutputHandler onOutput) {
  Result result;
  result.started = true;
  const auto deadline = options_.timeout
                            ? std::optional(std::chrono::steady_clock::now() + *options_.timeout)
                            : std::nullopt;
  // After a kill the pipes get a short grace period: a grandchild that inherited them
  // must not keep us waiting.
  std::optional<std::chrono::steady_clock::time_point> graceEnd;
  char buf[16384];
  while (outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[2];
    int n = 0;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    // After a kill, graceEnd replaces the deadline as the limit. For example, with a 5000 ms
    // time-out and 4200 ms gone, poll waits 800 ms, and an overdue limit clamps to 0.
    const auto limit = graceEnd ? graceEnd : deadline;
    int waitMs = -1;
    if (limit) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *limit - std::chrono::steady_clock::now());
      waitMs = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (graceEnd) break;  // grace over: stop reading
      if (deadline) {
        result.timedOut = true;
        ::kill(-pid_, SIGKILL);
        graceEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
      continue;
    }
    for (int i = 0; i < n; ++i) {
      // POLLHUP and POLLERR also lead to a read, which then answers 0 or an error and closes that
      // end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      // Decided before closeFd changes outFd_, which this comparison depends on.
      const bool isOut = fds[i].fd == outFd_;
      if (got <= 0) {
        closeFd(isOut ? outFd_ : errFd_);
        continue;
      }
      std::string chunk(buf, static_cast<size_t>(got));
      if (isOut) {
        result.standardOutput += chunk;
        if (onOutput) onOutput(chunk);
      } else {
        result.standardError += chunk;
      }
    }
  }
  // After the grace period the pipes may still be open, so they are closed here before waiting.
  closeFd(outFd_);
  closeFd(errFd_);
  int status = 0;
  // Blocks until the child ends and retries when a signal interrupts the wait.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  {
    MutexLock lock(mutex_);
    reaped_ = true;  // the pid may be reused from here on
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  // The completion runs without the lock and before finished_ is set, so waitUntilExit returns
  // only after it has run.
  if (completion) completion(result);
  {
    MutexLock lock(mutex_);
    result_ = std::move(result);
    finished_ = true;
  }
  finishedCv_.notify_all();
}

Process::Result Process::run(const Options& options) {
  std::shared_ptr<Process> p(new Process(options));
  std::string error;
  if (!p->spawn(error)) {
    Result r;
    r.error = error;
    return r;
  }
  p->readAndReap(nullptr, nullptr);
  MutexLock lock(p->mutex_);
  return p->result_;
}

std::shared_ptr<Process> Process::launch(const Options& options, Completion completion,
                                         OutputHandler onOutput) {
  std::shared_ptr<Process> p(new Process(options));
  std::string error;
  if (!p->spawn(error)) {
    Result r;
    r.error = error;
    // On failure the completion runs synchronously on the caller's thread, before null is
    // answered.
    if (completion) completion(r);
    return nullptr;
  }
  // The reader thread keeps the process alive until it has been reaped.
  std::thread([p, completion = std::move(completion), onOutput = std::move(onOutput)]() mutable {
    p->readAndReap(std::move(completion), std::move(onOutput));
  }).detach();
  return p;
}

bool Process::isRunning() const {
  MutexLock lock(mutex_);
  // pid_ stays -1 before spawn and after a failed one.
  return pid_ > 0 && !reaped_;
}

Process::Result Process::waitUntilExit() {
  UniqueLock lock(mutex_);
  finishedCv_.wait(lock, [&]() REQUIRES(mutex_) { return finished_; });
  return result_;
}

void Process::terminate(int signal) {
  MutexLock lock(mutex_);
  // Signals only the child itself, not its process group as the time-out does.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}
