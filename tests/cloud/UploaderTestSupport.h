// Shared pieces of the uploader, mail and backlog tests: a stepped clock, scratch
// folders, free loopback ports and a helper that runs a test peer program and waits
// for its first output line.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "support/ManualClock.h"
#include "platform/Process.h"
#include "support/FreePort.h"

inline std::filesystem::path makeScratchDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  const char* made = ::mkdtemp(pattern.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A test peer program: started with an argument vector, ready when its output
// holds `readyText` (any output line when empty), stopped with the object.
class TestPeer {
 public:
  static std::unique_ptr<TestPeer> start(Process::Options options, std::string readyText,
                                         std::string* error, bool watchStderr = false) {
    std::unique_ptr<TestPeer> peer(new TestPeer());
    auto* self = peer.get();
    self->readyText_ = std::move(readyText);
    if (watchStderr) options.mergeStderr = true;
    self->process_ = Process::launch(
        options,
        [self](const Process::Result& result) {
          std::lock_guard lock(self->mutex_);
          self->exited_ = true;
          self->output_ += result.standardError + result.error;
          self->cv_.notify_all();
        },
        [self](const std::string& chunk) {
          std::lock_guard lock(self->mutex_);
          self->output_ += chunk;
          self->cv_.notify_all();
        });
    std::unique_lock lock(self->mutex_);
    const bool ready = self->cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      return self->exited_ || self->isReadyLocked();
    });
    if (!ready || self->exited_) {
      if (error) *error = options.executable + " did not start: " + self->output_;
      lock.unlock();
      return nullptr;
    }
    return peer;
  }

  ~TestPeer() {
    if (process_) {
      process_->terminate();
      process_->waitUntilExit();
    }
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // The first output line.
  std::string firstLine() const {
    std::lock_guard lock(mutex_);
    return output_.substr(0, output_.find('\n'));
  }

 private:
  TestPeer() = default;
  bool isReadyLocked() const {
    if (readyText_.empty()) return output_.find('\n') != std::string::npos;
    return output_.find(readyText_) != std::string::npos;
  }

  std::shared_ptr<Process> process_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string output_;
  std::string readyText_;
  bool exited_ = false;
};

// The S3-compatible test server (tests/servers/s3_server.js) serving one bucket from a
// scratch folder of its own, which goes with it.
class S3TestServer {
 public:
  // Null, with the reason in `error`, when the server does not start.
  static std::unique_ptr<S3TestServer> start(const std::string& scratchPrefix, const std::string& bucket,
                                             std::string* error) {
    std::unique_ptr<S3TestServer> s(new S3TestServer());
    s->dir_ = makeScratchDir(scratchPrefix);
    Process::Options options;
    options.executable = "node";
    options.arguments = {STREVIO_SOURCE_DIR "/tests/servers/s3_server.js", (s->dir_ / "store").string(), bucket};
    s->peer_ = TestPeer::start(options, "\"ready\":true", error);
    if (!s->peer_) {
      if (error) *error += " (run npm ci in tests/servers)";
      return nullptr;
    }
    s->endpoint_ = "http://127.0.0.1:" +
                   std::to_string(nlohmann::json::parse(s->peer_->firstLine())["port"].get<int>());
    return s;
  }
  ~S3TestServer() {
    peer_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The scratch folder; the server keeps its objects below "store".
  const std::filesystem::path& dir() const { return dir_; }
  const std::string& endpoint() const { return endpoint_; }

 private:
  S3TestServer() = default;
  std::filesystem::path dir_;
  std::unique_ptr<TestPeer> peer_;
  std::string endpoint_;
};
