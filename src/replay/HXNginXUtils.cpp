/*
 * Manages the local nginx replay server. create stops a server left by an earlier run.
 * setupAndUpdate either installs a generated start/stop shell program wrapping the system's nginx
 * or downloads the helper package, then records readiness and posts a notification. startServer
 * creates the storage folders, writes nginx.conf beside the program and runs "start"; it counts
 * the server as running only when the HTTP port then accepts connections. stopServer runs "stop".
 * Both hold controlMutex_, while isRunning_ and ready_ are atomics read without it.
 */
#include "replay/HXNginXUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "foundation/HXExtrasManager.h"
#include "foundation/HXUtils.h"
#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

// The start/stop program. "start" runs the system's nginx from this folder with the
// configuration beside it (nginx returns once its ports are bound and it runs in the
// background; a failure exits non-zero). "stop" ends only the server whose pid file the
// configuration names, and only when that process really is our server.
constexpr const char* kProgramText = R"SH(#!/bin/sh
# Starts or stops the replay server of Strevio: the system's nginx, run from this folder.
set -u
here=$(cd "$(dirname "$0")" && pwd)
conf="$here/nginx.conf"
nginx="@NGINX@"
case "${1:-}" in
  start)
    [ -f "$conf" ] || { echo "missing $conf" >&2; exit 2; }
    exec "$nginx" -p "$here/" -c "$conf" -e "$here/error.log"
    ;;
  stop)
    [ -f "$conf" ] || exit 0
    pidfile=$(sed -n 's/^pid \(.*\);$/\1/p' "$conf")
    [ -n "$pidfile" ] && [ -f "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    case "$pid" in ''|*[!0-9]*) exit 0 ;; esac
    # A stale pid may name another program by now: only our own master is signalled.
    tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$conf" || exit 0
    kill -TERM "$pid" 2>/dev/null || exit 0
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    exit 0
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 64
    ;;
esac
)SH";

// A blocking TCP connect to the loopback address on `port`, true only when something accepted it;
// SOCK_CLOEXEC keeps the descriptor out of processes started meanwhile.
bool portAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Only an integer setting in 1..65535 is used: 70000, 0, a string or a missing key give
// `fallback`.
int portSetting(UserDefaults& defaults, const char* key, int fallback) {
  const auto value = defaults.objectForKey(key);
  if (!value.is_number_integer()) return fallback;
  const auto port = value.get<int64_t>();
  return port > 0 && port < 65536 ? static_cast<int>(port) : fallback;
}

}  // namespace

HXNginXUtils& HXNginXUtils::sharedManager() {
  // The instance is released from its unique_ptr and never destroyed; the function-local static is
  // initialised once even under concurrent first calls.
  static HXNginXUtils* instance = create(Options{}).release();
  return *instance;
}

std::unique_ptr<HXNginXUtils> HXNginXUtils::create(Options options) {
  std::unique_ptr<HXNginXUtils> server(new HXNginXUtils(std::move(options)));
  // A server left by an earlier run is ended; only ours, found through its pid file.
  if (server->binaryExists()) {
    Process::Options stop;
    stop.executable = server->launchPath();
    stop.arguments = {"stop"};
    stop.timeout = server->options_.commandTimeout;
    // The result is not checked: with no configuration or pid file, the program exits 0 anyway.
    Process::run(stop);
  }
  return server;
}

// Without an extras manager in the options, the shared one is used.
HXNginXUtils::HXNginXUtils(Options options)
    : HXExtraUtil(options.extras ? *options.extras : HXExtrasManager::sharedManager(), kExecutable, kFolder),
      options_(std::move(options)) {}

HXNginXUtils::~HXNginXUtils() = default;

std::string HXNginXUtils::serverRoot() const {
  return options_.serverRoot.empty() ? HXUtils::defaultReplayServerRootPath() : options_.serverRoot;
}

std::string HXNginXUtils::hlsFolder() const { return (fs::path(serverRoot()) / "hls").string(); }
std::string HXNginXUtils::recordFolder() const { return (fs::path(serverRoot()) / "record").string(); }
std::string HXNginXUtils::pidFile() const { return (fs::path(serverRoot()) / "nginx.pid").string(); }

int HXNginXUtils::rtmpPort() const {
  UserDefaults& d = options_.defaults ? *options_.defaults : UserDefaults::standardUserDefaults();
  return portSetting(d, kRtmpPortKey, kDefaultRtmpPort);
}

int HXNginXUtils::httpPort() const {
  UserDefaults& d = options_.defaults ? *options_.defaults : UserDefaults::standardUserDefaults();
  return portSetting(d, kHttpPortKey, kDefaultHttpPort);
}

std::string HXNginXUtils::rtmpIngestURL(const std::string& stream) const {
  std::string host = HXUtils::getLocalHostIP();
  // When no local address is found, the loopback address is used instead.
  if (host == "Not found") host = "127.0.0.1";
  return "rtmp://" + host + ":" + std::to_string(rtmpPort()) + "/live/" + stream;
}

std::string HXNginXUtils::hlsURL(const std::string& host, const std::string& stream) const {
  return "http://" + host + ":" + std::to_string(httpPort()) + "/hls/" + stream + ".m3u8";
}

std::string HXNginXUtils::statURL(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(httpPort()) + "/stat";
}

std::string HXNginXUtils::configurationText() const {
  const std::string hls = hlsFolder();
  std::string text;
  text += "# Written by Strevio before every start of the replay server.\n";
  text += "load_module " + options_.rtmpModule + ";\n";
  // As root, the workers would otherwise drop to a user that cannot write the HLS folder.
  if (::geteuid() == 0) text += "user root;\n";
  text += "daemon on;\nmaster_process on;\nworker_processes 1;\n";
  // The stop program extracts the pid file with sed from a line of exactly the form "pid <path>;".
  // This line must stay at the start of a line and end in ";", or stop finds nothing and quietly
  // exits 0.
  text += "pid " + pidFile() + ";\n";
  text += "error_log " + (fs::path(serverRoot()) / "nginx-error.log").string() + " warn;\n";
  text += "events { worker_connections 256; }\n";
  // RTMP listens on the loopback address only, while the HTTP server below listens on every
  // address.
  text += "rtmp {\n  server {\n    listen 127.0.0.1:" + std::to_string(rtmpPort()) + ";\n";
  text += "    drop_idle_publisher 10s;\n";
  text += "    application live {\n      live on;\n      record off;\n";
  // One-second fragments and a ten-second playlist keep about ten segments listed per stream.
  text += "      hls on;\n      hls_path " + hls + ";\n      hls_fragment 1s;\n      hls_playlist_length 10s;\n";
  text += "    }\n  }\n}\n";
  text += "http {\n  access_log off;\n  client_body_temp_path " + (fs::path(serverRoot()) / "tmp").string() + ";\n";
  text += "  types {\n    application/vnd.apple.mpegurl m3u8;\n    video/mp2t ts;\n    application/json json;\n  }\n";
  text += "  server {\n    listen " + std::to_string(httpPort()) + ";\n";
  // alias maps /hls/<stream>.m3u8 onto the HLS folder; no-cache and the open CORS header let
  // players on other origins refetch the live playlist.
  text += "    location /hls/ {\n      alias " + hls + "/;\n      add_header Cache-Control no-cache;\n";
  text += "      add_header Access-Control-Allow-Origin *;\n    }\n";
  text += "    location /stat {\n      rtmp_stat all;\n    }\n  }\n}\n";
  return text;
}

std::string HXNginXUtils::programText() const {
  std::string text = kProgramText;
  // The program's path is part of the verified text, not read from beside it.
  const std::string marker = "@NGINX@";
  // The marker is replaced once; the result is also what setupAndUpdate compares with the
  // installed file.
  text.replace(text.find(marker), marker.size(), options_.nginxProgram);
  return text;
}

bool HXNginXUtils::systemServerPresent() const {
  // Both an executable nginx and the RTMP module file are required.
  return ::access(options_.nginxProgram.c_str(), X_OK) == 0 && fs::exists(options_.rtmpModule);
}

bool HXNginXUtils::installProgram() const {
  const fs::path path = launchPath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string error;
  if (!DurableFile::write(path, programText(), error)) {
    HXLogError("Could not install {}: {}", path.string(), error);
    return false;
  }
  // Owner rwx, group r-x and nothing for others (0750), so the owner can run the program.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
  return !ec;
}

void HXNginXUtils::setupAndUpdate(const std::optional<std::string>& version) {
  HXExtraUtil::setupAndUpdate(version);
  if (systemServerPresent()) {
    // The system's nginx serves; our own start/stop program drives it.
    std::string installed;
    int err = 0;
    // The program is rewritten when it is missing, unreadable or different from the current text,
    // for example after nginxProgram changed.
    if (!binaryExists() || !DurableFile::read(launchPath(), installed, err) || installed != programText()) {
      if (installProgram()) recordInstalled();
    }
    if (!binaryExists()) HXLogError("Something went wrong, failed to get {}", kExecutable);
  } else {
    ensureInstalled(manager_.downloadPath(kExecutable), 5);
  }
  // ready_ follows the program's presence after each update, and the notification is posted only
  // when the program is there.
  ready_.store(binaryExists());
  if (ready()) {
    NotificationCenter& center = options_.center ? *options_.center : NotificationCenter::defaultCenter();
    center.post(kReadyNotification);
  }
}

bool HXNginXUtils::startServer() {
  MutexLock lock(controlMutex_);
  // This relies on the flag set by an earlier successful start, not on probing the port.
  if (isRunning()) {
    HXLogInfo("NginX already running");
    return true;
  }
  if (!binaryExists()) {
    HXLogError("{} failed, missing binary", __func__);
    return false;
  }
  // An empty answer is treated as failure, and nginx is not run.
  const std::string hls = HXUtils::safeCreatePath(hlsFolder());
  if (hls.empty()) {
    HXLogError("Failed to start replay server.  Could not create replay origin storage.");
    return false;
  }
  HXLogInfo("Start replay server with origin: {}", hls);
  const std::string record = HXUtils::safeCreatePath(recordFolder());
  if (record.empty()) {
    HXLogError("Failed to start replay server.  Could not create replay record storage.");
    return false;
  }
  HXLogInfo("Start replay server with record path: {}", record);
  // The tmp folder for request bodies is created without checking the answer.
  HXUtils::safeCreatePath((fs::path(serverRoot()) / "tmp").string());
  // The configuration goes beside the program because the program reads "$here/nginx.conf";
  // rewriting it on every start applies any port settings changed since.
  const fs::path conf = fs::path(launchPath()).parent_path() / "nginx.conf";
  std::string error;
  if (!DurableFile::write(conf, configurationText(), error)) {
    HXLogError("Failed to start replay server.  Could not write {}: {}", conf.string(), error);
    return false;
  }

  Process::Options start;
  start.executable = launchPath();
  start.arguments = {"start"};
  start.mergeStderr = true;
  start.timeout = options_.commandTimeout;
  const Process::Result result = Process::run(start);
  // nginx binds its ports before it goes to the background: a bad port or
  // configuration ends the command with an error.
  if (!result.succeeded() || !portAccepts(httpPort())) {
    // When the error text is empty, the merged output is logged instead.
    HXLogError("Failed to start replay server (exit status {}): {}", result.exitStatus,
               result.error.empty() ? result.standardOutput : result.error);
    return false;
  }
  isRunning_.store(true);
  return true;
}

void HXNginXUtils::stopServer() {
  MutexLock lock(controlMutex_);
  if (!binaryExists()) {
    HXLogError("{} failed, missing binary", __func__);
    return;
  }
  Process::Options stop;
  stop.executable = launchPath();
  stop.arguments = {"stop"};
  stop.mergeStderr = true;
  stop.timeout = options_.commandTimeout;
  const Process::Result result = Process::run(stop);
  if (!result.succeeded()) HXLogError("Replay server stop failed: {}", result.standardOutput);
  // The flag is cleared even when the stop command failed, so a later start will try again.
  isRunning_.store(false);
}
