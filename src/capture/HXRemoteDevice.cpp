/*
 * A network capture device: it keeps the source's address and credentials, turns them into one
 * connection URL, saves and restores its settings with the password split out into the encrypted
 * credential store, and owns the stream controller that delivers frames. The factories build the
 * device inside a shared_ptr, run setupProperties from the constructor, then initWithName or
 * initWithSettings, then subclassSetup. The start and stop calls return at once and post their
 * work to workQueue_, where connectStream reuses a healthy connected controller or replaces it.
 * All controllers share one FramePoolSizer, whose pools become the video frame buffer. Address
 * fields are guarded by addressMutex_, the controller by controllerSync_ and controllerMutex_
 * (taken in that order), and the sizer by poolSizerMutex_.
 */
#include "capture/HXRemoteDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/Demuxer.h"
#include "capture/HXCaptureDeviceDelegateProtocol.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUrl.h"
#include "platform/DispatchQueue.h"
#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// The store key is this prefix plus the device name, so "Cam 1" is stored under
// "hxNetworkDeviceCredential.Cam 1"; renaming a device loses the link to its password.
constexpr const char* kCredentialPrefix = "hxNetworkDeviceCredential.";
constexpr const char* kCredentialKeyFile = "strevio-credentials.key";

// Reads a settings value as text. Integers become decimal text (554 gives "554"), other numbers go
// through fmt, and a missing key, null or any other type gives nullopt.
std::optional<std::string> stringFor(const nlohmann::json& dictionary, const char* key) {
  if (!dictionary.is_object()) return std::nullopt;
  auto it = dictionary.find(key);
  if (it == dictionary.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number()) return fmt::format("{}", it->get<double>());
  return std::nullopt;
}

// Reads a settings value as an integer. JSON numbers convert directly, so a stored 2500.7 reads as
// 2500. Strings go through stoll and give nullopt when that throws. Null, booleans and other types
// give nullopt.
std::optional<int64_t> numberFor(const nlohmann::json& dictionary, const char* key) {
  if (!dictionary.is_object()) return std::nullopt;
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  if (it->is_number()) return it->get<int64_t>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// --- Creation.

HXRemoteDevice::HXRemoteDevice(Environment environment)
    : HXBaseDevice(std::move(environment.base)),
      controllerEnvironment_(std::move(environment.controller)),
      credentialStore_(environment.credentialStore ? environment.credentialStore
                                                   : &UserDefaults::standardUserDefaults()),
      credentialKey_(environment.credentialKey ? std::move(environment.credentialKey)
                                               : std::function<std::string()>(&HXRemoteDevice::defaultCredentialKey)),
      workQueue_(environment.workQueue ? std::move(environment.workQueue)
                                       : DispatchQueue::global(DispatchQueue::QoS::Background)),
      framePoolFactory_(std::move(environment.framePoolFactory)) {
  // Runs before either init path, so every device starts from the same defaults, which the stored
  // settings then override.
  setupProperties();
}

HXRemoteDevice::~HXRemoteDevice() {
  // The sizer may outlive the device in a controller still winding down.
  if (auto sizer = videoPoolSizer()) sizer->setPoolChanged(nullptr);
}

// makeDevice runs initWithName and then subclassSetup, so a subclass's fixed protocol, port or
// size wins over the values passed in here.
std::shared_ptr<HXRemoteDevice> HXRemoteDevice::create(const std::string& name, const std::string& host,
                                                       const std::string& protocol, const std::string& port,
                                                       const std::string& parameter, const std::string& user,
                                                       const std::string& password, Environment environment) {
  (void)parameter;
  return makeDevice<HXRemoteDevice>(name, host, protocol, port, user, password, std::move(environment));
}

std::shared_ptr<HXRemoteDevice> HXRemoteDevice::initFromSettings(const nlohmann::json& settings,
                                                                 Environment environment) {
  // loadSettingsDictionary returns true on every path, so this is null only when settings is not a
  // JSON object.
  return makeFromSettings<HXRemoteDevice>(settings, std::move(environment));
}

void HXRemoteDevice::setupProperties() {
  setType(kKindRTMP);
  setName("");
  setTitle("");
  {
    MutexLock lock(addressMutex_);
    hostString_.clear();
    user_.clear();
    password_.clear();
  }
  // The stored value is written directly, not through setLatency, because no controller exists yet
  // whose buffer would need updating.
  latency_ = kDefaultLatencyMs;
  setInputAvCapabilities(kCapabilityAudioVideo);
  setOutputAvCapabilities(0);
  setSupportsReplay(true);
  setSupportsAdvancedConfigurationView(true);
  supportsStreamMenu_ = true;
  supportsOverlayMenu_ = false;
  supportsPTZMenu_ = false;
  supportsCropMenu_ = true;
}

// Order matters here. The raw address is stored first, stored settings for this name may then
// replace protocol, port and path, and checkHostString runs last so that it normalises whichever
// host survives.
void HXRemoteDevice::initWithName(const std::string& name, const std::string& host, const std::string& protocol,
                                  const std::string& port, const std::string& user, const std::string& password) {
  setName(name);
  setTitle(name);
  {
    MutexLock lock(addressMutex_);
    hostString_ = host;
    protocolString_ = protocol;
    portString_ = port;
    user_ = user;
    password_ = password;
  }
  checkIsPellam(host);
  const nlohmann::json stored = settings().retrieveSettingsForDevice(name);
  // Only a non-empty object is loaded. A device with no saved settings keeps the values passed in.
  if (stored.is_object() && !stored.empty()) loadSettingsDictionary(stored);
  checkHostString();
}

bool HXRemoteDevice::initWithSettings(const nlohmann::json& stored) {
  if (!stored.is_object()) return false;
  return loadSettingsDictionary(stored);
}

// Valid only once the device is owned by a shared_ptr. Both factories make sure of this before any
// initialisation runs.
std::shared_ptr<HXRemoteDevice> HXRemoteDevice::self() {
  return std::static_pointer_cast<HXRemoteDevice>(shared_from_this());
}

// --- Address.

std::string HXRemoteDevice::protocolString() const {
  MutexLock lock(addressMutex_);
  return protocolString_;
}
void HXRemoteDevice::setProtocolString(std::string value) {
  MutexLock lock(addressMutex_);
  protocolString_ = std::move(value);
}
std::string HXRemoteDevice::hostString() const {
  MutexLock lock(addressMutex_);
  return hostString_;
}
void HXRemoteDevice::setHostString(std::string host) {
  MutexLock lock(addressMutex_);
  hostString_ = std::move(host);
}
std::string HXRemoteDevice::portString() const {
  MutexLock lock(addressMutex_);
  return portString_;
}
void HXRemoteDevice::setPortString(std::string value) {
  MutexLock lock(addressMutex_);
  portString_ = std::move(value);
}
void HXRemoteDevice::setPathString(std::string value) {
  MutexLock lock(addressMutex_);
  pathString_ = std::move(value);
}
std::string HXRemoteDevice::storedPathString() const {
  MutexLock lock(addressMutex_);
  return pathString_;
}
// Virtual so that subclasses can answer a path of their own. connectionUrlString and
// generateSettingsDictionary read the path through this method.
std::string HXRemoteDevice::pathString() { return storedPathString(); }
std::string HXRemoteDevice::user() const {
  MutexLock lock(addressMutex_);
  return user_;
}
void HXRemoteDevice::setUser(std::string value) {
  MutexLock lock(addressMutex_);
  user_ = std::move(value);
}
std::string HXRemoteDevice::password() const {
  MutexLock lock(addressMutex_);
  return password_;
}
void HXRemoteDevice::setPassword(std::string value) {
  MutexLock lock(addressMutex_);
  password_ = std::move(value);
}
std::vector<HXSize> HXRemoteDevice::supportedResolutions() const {
  MutexLock lock(addressMutex_);
  return supportedResolutions_;
}
void HXRemoteDevice::setSupportedResolutions(std::vector<HXSize> sizes) {
  MutexLock lock(addressMutex_);
  supportedResolutions_ = std::move(sizes);
}
// Only read when the frame pool sizer is first made, so a size set after the first connection does
// not change the pool byte size.
void HXRemoteDevice::setWidthHeight(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
}

// The flag only ever turns on. Once any of the three markers has appeared in a host or a path,
// later text without a marker leaves it set.
void HXRemoteDevice::checkIsPellam(const std::string& text) {
  for (const char* marker : {"/live/tactical", "/live/panoramic", "/live/extrawidetactical"}) {
    if (text.find(marker) != std::string::npos) isPellam_ = true;
  }
}

void HXRemoteDevice::checkHostString() {
  std::string text = hostString();
  if (text.find("://") == std::string::npos) {
    const std::string protocol = protocolString();
    const char* scheme = protocol == "rtsp"    ? "rtsp://"
                         : protocol == "http"  ? "http://"
                         : protocol == "https" ? "https://"
                                               : "rtmp://";
    text = scheme + text;
  }
  HXUrl url(text);
  if (!url.isValid()) {
    // Not an address: the next connection fails like any other.
    MutexLock lock(addressMutex_);
    protocolString_.clear();
    hostString_.clear();
    return;
  }
  std::string scheme = url.protocol().value_or("");
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  MutexLock lock(addressMutex_);
  protocolString_ = scheme;
  hostString_ = url.host().value_or("");
  // A port from the URL replaces portString_. When the URL has none, the port already stored is
  // kept.
  if (auto port = url.port()) portString_ = std::to_string(*port);
  // The parser answers "/" for an address without a path: that is an empty path.
  const size_t authority = text.find("://") + 3;
  const bool hasPath = text.find('/', authority) != std::string::npos;
  std::string path = hasPath ? url.path().value_or("") : "";
  if (!path.empty()) {
    if (auto query = url.query(); query && !query->empty()) path += "?" + *query;
  }
  pathString_ = path;
}

// Letters, digits and "-._~" pass unchanged, and every other byte becomes %XX in upper-case hex.
// For example '@' (0x40) gives c>>4 = 4 and c&15 = 0, so "p@ss" becomes "p%40ss".
std::string HXRemoteDevice::percentEncodeUserInfo(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// pathString() is virtual and the base version locks addressMutex_ itself, so it is read before
// this method takes the lock.
std::string HXRemoteDevice::connectionUrlString() {
  const std::string path = pathString();
  MutexLock lock(addressMutex_);
  std::string url = hostString_;
  // Encoded, so that "@", ":" or "/" in a password cannot move the host or change
  // what is sent as credentials.
  if (!user_.empty() && !password_.empty())
    url = percentEncodeUserInfo(user_) + ":" + percentEncodeUserInfo(password_) + "@" + url;
  if (!protocolString_.empty()) url = protocolString_ + "://" + url;
  if (!portString_.empty()) url += ":" + portString_;
  if (!path.empty()) url += path;
  connectionUrlString_ = url;
  return url;
}

std::string HXRemoteDevice::description() const {
  const std::string port = portString();
  const std::string path = [&] {
    MutexLock lock(addressMutex_);
    return pathString_;
  }();
  // Leaves out the user and password, unlike connectionUrlString.
  return fmt::format("Network Device: {}{}{}", hostString(), port.empty() ? "" : ":" + port, path);
}

// No range check is done here. Only the settings loader limits values to
// kLatencyMinMs..kLatencyMaxMs; a live controller's buffer is resized at once.
void HXRemoteDevice::setLatency(int32_t latencyMs) {
  latency_ = latencyMs;
  if (auto c = controller()) c->updateBufferSize(static_cast<float>(latencyMs));
}

// --- Settings and credentials.

nlohmann::json HXRemoteDevice::generateSettingsDictionary() {
  nlohmann::json d = nlohmann::json::object();
  d["protocolString"] = protocolString();
  d["hostString"] = hostString();
  d["portString"] = portString();
  d["pathString"] = pathString();
  d["latency"] = latency_.load();
  d["user"] = user();
  d["autoload"] = "yes";
  // The type and name fields let the settings loader and makeFromSettings pick the class and the
  // stored password back up.
  d["type"] = className();
  d["name"] = name();
  // The settings cache is a plain file: the password goes to the encrypted store.
  storePassword();
  return d;
}

bool HXRemoteDevice::loadSettingsDictionary(const nlohmann::json& stored) {
  if (name().empty()) {
    if (auto n = stringFor(stored, "name")) {
      setName(*n);
    } else {
      // With no stored name, the name becomes the class name, a colon and the local time, to the
      // second.
      setName(fmt::format("{}:{}", className(), fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(std::time(nullptr)))));
    }
    if (title().empty()) setTitle(name());
  }
  {
    MutexLock lock(addressMutex_);
    // Missing keys overwrite the current protocol, port and path with empty strings rather than
    // keeping them.
    protocolString_ = stringFor(stored, "protocolString").value_or("");
    portString_ = stringFor(stored, "portString").value_or("");
    pathString_ = stringFor(stored, "pathString").value_or("");
  }
  const auto storedHost = stringFor(stored, "hostString");
  const std::string current = hostString();
  // The stored host is taken only when the current host is under two characters or already equal
  // to it. Otherwise the host typed at creation is kept and the difference is logged with both
  // URLs masked.
  if (current.size() < 2 || (storedHost && current == *storedHost)) {
    if (!storedHost) HXLogInfo("Invalid hostname");
    setHostString(storedHost.value_or(""));
  } else {
    // An operator's address may still carry credentials here.
    HXLogInfo("{}: URL has changed for device.  {} != {}", name(), Demuxer::maskedURL(storedHost.value_or("")),
              Demuxer::maskedURL(current));
  }
  // Out-of-range or non-numeric latencies are ignored, so the device keeps kDefaultLatencyMs.
  if (auto latency = numberFor(stored, "latency"); latency && *latency >= kLatencyMinMs && *latency <= kLatencyMaxMs)
    setLatency(static_cast<int32_t>(*latency));
  const std::string storedUser = stringFor(stored, "user").value_or("");
  // A dictionary written before the password moved to the encrypted store still
  // carries it; it moves there at the next save.
  std::string storedPassword = stringFor(stored, "password").value_or("");
  if (storedPassword.empty()) storedPassword = loadStoredPassword(name()).value_or("");
  // Credentials are replaced only as a pair. A stored user with no recoverable password leaves the
  // current ones in place.
  if (!storedUser.empty() && !storedPassword.empty()) {
    MutexLock lock(addressMutex_);
    user_ = storedUser;
    password_ = storedPassword;
  }
  // The path can also carry a marker, since checkIsPellam was first run on the host alone.
  checkIsPellam(storedPathString());
  return true;
}

std::string HXRemoteDevice::credentialKeyName(const std::string& deviceName) const {
  return kCredentialPrefix + deviceName;
}

void HXRemoteDevice::storePassword() {
  const std::string secret = password();
  const std::string key = credentialKeyName(name());
  // An empty password clears the store entry, so a removed password does not come back at the next
  // load.
  if (secret.empty()) {
    HXCacheUtils::clearCache(*credentialStore_, key);
    return;
  }
  HXCacheUtils::saveString(*credentialStore_, secret, key, credentialKey_());
}

void HXRemoteDevice::forgetStoredPassword() { HXCacheUtils::clearCache(*credentialStore_, credentialKeyName(name())); }

std::optional<std::string> HXRemoteDevice::loadStoredPassword(const std::string& deviceName) const {
  return HXCacheUtils::loadStringFromEncryptedCache(*credentialStore_, credentialKeyName(deviceName), credentialKey_());
}

// The static mutex makes the first-use create-or-read happen once across threads. The first line
// of the file is used if it is at least 32 characters long; otherwise 32 random bytes are written
// as 64 hex characters.
std::string HXRemoteDevice::defaultCredentialKey() {
  static Mutex mutex;
  MutexLock lock(mutex);
  const auto path = UserDefaults::standardPath().parent_path() / kCredentialKeyFile;
  {
    std::ifstream in(path);
    std::string key;
    if (in && std::getline(in, key) && key.size() >= 32) return key;
  }
  std::random_device random;
  std::string key;
  for (int i = 0; i < 32; ++i) key += fmt::format("{:02x}", random() & 0xff);
  std::string folderError;
  if (!DurableFile::createPrivateFolder(path.parent_path(), folderError)) HXLogError("{}", folderError);
  // O_TRUNC replaces a short or damaged key. The 0600 mode is applied only when the file is
  // created, so an existing file keeps its permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    const std::string line = key + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      HXLogError("Credential key could not be written");
    ::close(fd);
  } else {
    HXLogError("Credential key could not be written");
  }
  // The key is returned even when writing failed, so it serves this process only, and the next run
  // makes another one.
  return key;
}

// --- Streaming.

std::shared_ptr<HXRtmpDeviceController> HXRemoteDevice::controller() const {
  // Returns a strong reference, so callers keep a working controller even if connectStream or
  // disconnect replaces controller_ meanwhile.
  MutexLock lock(controllerMutex_);
  return controller_;
}

std::size_t HXRemoteDevice::unhealthyControllerCount() const {
  MutexLock lock(controllerMutex_);
  return unhealthyControllers_.size();
}

std::shared_ptr<FramePoolSizer> HXRemoteDevice::videoPoolSizer() const {
  MutexLock lock(poolSizerMutex_);
  return poolSizer_;
}

// The sizer's frame count changes only the pools it makes from now on.
void HXRemoteDevice::setVideoFrameQueueLength(int32_t n) {
  HXBaseDevice::setVideoFrameQueueLength(n);
  if (auto sizer = videoPoolSizer()) sizer->setFrameCount(n);
}

bool HXRemoteDevice::connectStream(bool audio, bool video) {
  // Only a controller that is both connected and healthy is reused. Any other is replaced below,
  // and only the unhealthy ones are kept in unhealthyControllers_.
  if (auto current = controller(); current && current->isConnected() && current->isHealthy()) {
    HXLogInfo("{}: Already connected", "HXRemoteDevice::connectStream");
    if (audio && isPellam_ && !current->hasAudio()) {
      const std::string text = fmt::format(
          "{} does not have any audio because a Recording has not started. Audio will start once the Recording "
          "begins.",
          name());
      setLastErrorText(text);
      if (auto presenter = HXAlertPresenter::shared()) {
        // The alert is posted to the main queue because this method runs on workQueue_.
        DispatchQueue::main()->async([presenter, text] { presenter->showAlert("Pellam Audio Selected", text); });
      }
    }
    return true;
  }
  std::shared_ptr<HXRtmpDeviceController> fresh;
  {
    MutexLock sync(controllerSync_);
    MutexLock lock(controllerMutex_);
    if (controller_ && !controller_->isHealthy()) {
      HXLogError("[{}]: Controller has been marked unhealthy.  Initialize a new one.", name());
      unhealthyControllers_.push_back(controller_);
    }
    // connectionUrlString takes addressMutex_ while both controller locks are held, so the URL is
    // rebuilt from the current address each time a controller is made.
    controller_ = HXRtmpDeviceController::create(connectionUrlString(), controllerEnvironment_);
    fresh = controller_;
  }
  fresh->updateBufferSize(static_cast<float>(latency_.load()));
  fresh->setDelegate(std::static_pointer_cast<HXDeviceControllerDelegateProtocol>(shared_from_this()));
  std::shared_ptr<FramePoolSizer> sizer;
  {
    MutexLock lock(poolSizerMutex_);
    if (!poolSizer_) {
      // The configured size is only the largest accepted: the pools are made for the
      // frames the stream really delivers.
      const int64_t bytes = width_ > 0 && height_ > 0 ? int64_t{width_} * height_ * 4 : kDefaultFrameBytes;
      const int32_t count = videoFrameQueueLength() > 0 ? videoFrameQueueLength() : kFrameBufferCount;
      poolSizer_ = std::make_shared<FramePoolSizer>(fmt::format("{}:FrameBuffer", name()),
                                                    static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)), count,
                                                    framePoolFactory_);
      // Cleared by the destructor under the sizer's lock, so `this` is alive whenever it runs.
      poolSizer_->setPoolChanged([this](const std::shared_ptr<FrameBuffer>& pool) { setVideoFrameBuffer(pool); });
    }
    // Every later controller gets this same sizer, so pools and videoFrameBuffer carry over across
    // reconnections.
    sizer = poolSizer_;
  }
  fresh->setVideoPoolSizer(sizer);
  if (fresh->connectStream(audio, video)) {
    if (audio && isPellam_ && !fresh->hasAudio()) {
      setLastErrorText(fmt::format("Please select {} as a camera source first", name()));
      // The controller stays in controller_ connected, so the next call takes the early "already
      // connected" path.
      return false;
    }
    if (isPellam_) {
      setInputAvCapabilities(kCapabilityAudioVideo);
    } else {
      int32_t bits = inputAvCapabilities();
      // For other sources the audio and video bits follow what the stream actually carries, so
      // supportsAudioInput and supportsVideoInput answer correctly afterwards.
      bits = fresh->hasAudio() ? (bits | kCapabilityAudio) : (bits & ~kCapabilityAudio);
      bits = fresh->hasVideo() ? (bits | kCapabilityVideo) : (bits & ~kCapabilityVideo);
      setInputAvCapabilities(bits);
    }
    return true;
  }
  setLastErrorText(fresh->controllerErrorText());
  {
    MutexLock sync(controllerSync_);
    MutexLock lock(controllerMutex_);
    if (!fresh->isHealthy()) {
      unhealthyControllers_.push_back(fresh);
      HXLogError("[{}]: Controller has been marked unhealthy.", name());
    }
    // Reset only if no other call has already replaced the controller in the meantime.
    if (controller_ == fresh) controller_.reset();
  }
  return false;
}

void HXRemoteDevice::reportStartFailure(bool video) {
  auto delegate = video ? videoDelegate() : audioDelegate();
  if (delegate) delegate->deviceError(shared_from_this());
}

// Returns true at once; success or failure is known only later on workQueue_. A failure reaches
// the video delegate through deviceError. The weak pointer lets a device released while the work
// waits skip it.
bool HXRemoteDevice::startVideoCapture() {
  HXBaseDevice::startVideoCapture();
  std::weak_ptr<HXRemoteDevice> weak = self();
  workQueue_->async([weak] {
    auto device = weak.lock();
    if (!device) return;
    // supportsVideoInput is checked after connecting, because connectStream updates the capability
    // bits.
    auto current = device->connectStream(false, true) && device->supportsVideoInput() ? device->controller() : nullptr;
    if (current && current->startVideoCapture()) {
      std::vector<std::shared_ptr<PreviewView>> views;
      {
        MutexLock lock(device->controllerMutex_);
        // The views are copied under the lock and attached outside it, so addSecondaryView is not
        // blocked while previews are set up.
        views = device->viewReferences_;
      }
      for (const auto& view : views) current->addPreviewToView(view);
    } else {
      device->reportStartFailure(true);
    }
  });
  return true;
}

bool HXRemoteDevice::startAudioCapture() {
  HXBaseDevice::startAudioCapture();
  std::weak_ptr<HXRemoteDevice> weak = self();
  workQueue_->async([weak] {
    auto device = weak.lock();
    if (!device) return;
    auto current = device->connectStream(true, false) && device->supportsAudioInput() ? device->controller() : nullptr;
    // A failed connection, no audio input or a failed start each report to the audio delegate.
    if (!current || !current->startAudioCapture()) device->reportStartFailure(false);
  });
  return true;
}

void HXRemoteDevice::stopAudioCapture() {
  std::weak_ptr<HXRemoteDevice> weak = self();
  workQueue_->async([weak] {
    // Does nothing when no controller exists.
    if (auto device = weak.lock())
      if (auto current = device->controller()) current->stopAudioCapture();
  });
}

void HXRemoteDevice::stopVideoCapture() {
  std::weak_ptr<HXRemoteDevice> weak = self();
  workQueue_->async([weak] {
    if (auto device = weak.lock())
      if (auto current = device->controller()) current->stopVideoCapture();
  });
}

void HXRemoteDevice::reconnect() {
  std::weak_ptr<HXRemoteDevice> weak = self();
  // Runs on the global default queue, not on workQueue_. With no controller, it falls back to a
  // full start of video capture.
  DispatchQueue::global(DispatchQueue::QoS::Default)->async([weak] {
    auto device = weak.lock();
    if (!device) return;
    if (auto current = device->controller()) {
      current->reconnectWithURLString(device->connectionUrlString());
      // Observers hear "pathString" because the reconnect URL can carry a changed path.
      device->propertyObservers().notify("pathString");
    } else {
      device->startVideoCapture();
    }
  });
}

void HXRemoteDevice::disconnect() {
  // Only a connected controller is told to disconnect. The reference is then dropped in any case,
  // while unhealthyControllers_ stays untouched.
  if (auto current = controller(); current && current->isConnected()) current->disconnect();
  MutexLock sync(controllerSync_);
  MutexLock lock(controllerMutex_);
  controller_.reset();
}

void HXRemoteDevice::addSecondaryView(const std::shared_ptr<PreviewView>& view) {
  if (!view) {
    HXLogError("{}: No view specified", "HXRemoteDevice::addSecondaryView");
    return;
  }
  if (auto current = controller(); current && current->isConnected()) current->addPreviewToView(view);
  MutexLock lock(controllerMutex_);
  // Remembered so that each controller made later gets the view in startVideoCapture. A connected
  // one gets it at once here.
  viewReferences_.push_back(view);
}

// The base device does nothing here and never calls the callback.
void HXRemoteDevice::queryOverlaysWithCallback(std::function<void(bool)> callback) { (void)callback; }

void HXRemoteDevice::removeOverlayFromDevice(const std::shared_ptr<HXAxisOverlay>& overlay,
                                             std::function<void(bool)> callback) {
  (void)overlay;
  (void)callback;
}
