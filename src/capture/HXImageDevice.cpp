/*
 * Produces video from a still image file or a solid color by handing the work to an
 * HXImageDeviceController. The static init functions reset properties, set the name and source,
 * build the controller once (from a non-empty path, else from the color) and refresh the settings
 * cache. Path, color and controller sit under mutex_, and the accessors copy them out so
 * controller calls run without the lock. Settings round-trip through JSON, with colors stored as
 * description text.
 */
#include "capture/HXImageDevice.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "capture/HXCaptureDeviceDelegateProtocol.h"
#include "foundation/HXSharedUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

// Only these colors survive a settings reload: colorFromDescription matches stored text against
// their descriptions and falls back to black.
const HXColor kNamedColors[] = {
    {0, 0, 0, 1},  // black
    {1, 1, 1, 1},  // white
    {0, 1, 0, 1},  // green
    {1, 0, 0, 1},  // red
    {0, 0, 1, 1},  // blue
};

// Fallback device name when settings carry none: the current UTC time with a fixed +0000 suffix.
std::string nowDescription() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

}  // namespace

std::string HXImageDevice::colorDescription(const HXColor& color) { return HXSharedUtils::colorToString(color); }

HXColor HXImageDevice::colorFromDescription(std::string_view text) {
  for (const auto& c : kNamedColors)
    if (colorDescription(c) == text) return c;
  return HXColor::black();
}

HXImageDevice::HXImageDevice(Options options) : HXBaseDevice(options.base), options_(std::move(options)) {}

// Stops the controller synchronously here, while stopVideoCapture hands the stop to a background
// queue.
HXImageDevice::~HXImageDevice() {
  if (auto c = controller()) c->stopVideoCapture();
}

// Resets the device to image defaults: video input only, no formats or connections, an empty path
// and black. The init functions call it first and then overwrite name and source.
void HXImageDevice::setupProperties() {
  setName("");
  {
    MutexLock lock(mutex_);
    // Empty text, not none, so a device made from a color still writes an empty imagePath into its
    // settings.
    imagePath_ = std::string();
    backgroundColor_ = HXColor::black();
  }
  setType(kKindImage);
  setInputAvCapabilities(kCapabilityVideo);
  setOutputAvCapabilities(0);
  setInputAudioFormats({});
  setInputVideoFormats({});
  setOutputAudioFormats({});
  setOutputVideoFormats({});
  setInputConnections({});
}

std::shared_ptr<HXImageDevice> HXImageDevice::initWithNameAndImagePath(std::string name, std::string imagePath,
                                                                      Options options) {
  // Wrapped in a shared_ptr before setupController, because that step calls shared_from_this and
  // needs an owner to exist already.
  std::shared_ptr<HXImageDevice> self(new HXImageDevice(std::move(options)));
  self->setupProperties();
  self->setName(std::move(name));
  {
    MutexLock lock(self->mutex_);
    self->imagePath_ = std::move(imagePath);
  }
  self->setupController();
  self->updateSettingsCache();
  return self;
}

std::shared_ptr<HXImageDevice> HXImageDevice::initWithNameAndBackgroundColor(std::string name,
                                                                            std::optional<HXColor> color,
                                                                            Options options) {
  std::shared_ptr<HXImageDevice> self(new HXImageDevice(std::move(options)));
  self->setupProperties();
  self->setName(std::move(name));
  {
    MutexLock lock(self->mutex_);
    self->backgroundColor_ = color;
  }
  self->setupController();
  self->updateSettingsCache();
  return self;
}

std::shared_ptr<HXImageDevice> HXImageDevice::initFromSettings(const nlohmann::json& settings, Options options) {
  std::shared_ptr<HXImageDevice> self(new HXImageDevice(std::move(options)));
  self->setupProperties();
  if (!self->loadSettingsDictionary(settings)) return nullptr;
  self->setupController();
  return self;
}

void HXImageDevice::setupController() {
  MutexLock lock(mutex_);
  // Runs at most once; later path or color changes reach the existing controller through its
  // setters.
  if (controller_) return;
  // An empty path counts as no path. For example, the color init leaves the path empty from
  // setupProperties and so takes the color branch.
  if (imagePath_ && !imagePath_->empty()) {
    controller_ = HXImageDeviceController::initWithImagePath(*imagePath_, options_.controller);
  } else if (backgroundColor_) {
    controller_ = HXImageDeviceController::initWithBackgroundColor(backgroundColor_, options_.controller);
  }
  // Registers this device as the controller's delegate so the controller reports back to it.
  if (controller_) controller_->setDelegate(std::static_pointer_cast<HXBaseDevice>(shared_from_this()));
}

std::optional<std::string> HXImageDevice::imagePath() const {
  MutexLock lock(mutex_);
  return imagePath_;
}

std::optional<HXColor> HXImageDevice::backgroundColor() const {
  MutexLock lock(mutex_);
  return backgroundColor_;
}

std::shared_ptr<HXImageDeviceController> HXImageDevice::controller() const {
  MutexLock lock(mutex_);
  return controller_;
}

std::string HXImageDevice::fileName() const {
  const auto path = imagePath();
  return path ? std::filesystem::path(*path).filename().string() : std::string();
}

std::string HXImageDevice::description() const {
  const auto path = imagePath();
  if (path && !path->empty()) return "File Image Device: " + fileName();
  const auto color = backgroundColor();
  return "Image Color Device: " + (color ? colorDescription(*color) : std::string("(null)"));
}

nlohmann::json HXImageDevice::generateSettingsDictionary() {
  // The base class stores nothing of its own for this kind.
  nlohmann::json dictionary = nlohmann::json::object();
  if (const auto path = imagePath()) dictionary["imagePath"] = *path;
  if (const auto color = backgroundColor()) dictionary["backgroundColor"] = colorDescription(*color);
  dictionary["name"] = name();
  dictionary["type"] = className();
  return dictionary;
}

// Missing keys are not errors. No name gives the class name plus the UTC time, no imagePath sets
// the path to none, and no backgroundColor keeps the black from setupProperties. A value of the
// wrong JSON type throws, which fails the whole load.
bool HXImageDevice::loadSettingsDictionary(const nlohmann::json& settings) {
  try {
    if (settings.contains("name")) {
      setName(settings.at("name").get<std::string>());
    } else {
      setName(className() + ":" + nowDescription());
    }
    {
      MutexLock lock(mutex_);
      imagePath_ = settings.contains("imagePath") ? std::optional(settings.at("imagePath").get<std::string>())
                                                  : std::nullopt;
    }
    if (settings.contains("backgroundColor"))
      setBackgroundColor(colorFromDescription(settings.at("backgroundColor").get<std::string>()));
    return true;
  } catch (const std::exception& e) {
    HXLogError("{} Exception: {}", __func__, e.what());
    return false;
  }
}

void HXImageDevice::changeImagePath(std::string path) {
  {
    MutexLock lock(mutex_);
    imagePath_ = path;
  }
  if (auto c = controller()) c->setImagePath(path);
  // Only a path change notifies observers, under the key fileName; a color change does not.
  propertyObservers().notify("fileName");
  updateSettingsCache();
}

void HXImageDevice::setBackgroundColor(std::optional<HXColor> color) {
  {
    MutexLock lock(mutex_);
    backgroundColor_ = color;
  }
  if (auto c = controller()) c->setBackgroundColor(color);
  updateSettingsCache();
}

// Returns true at once. The controller starts on a background queue, and a failure, including
// having no controller, is reported later through lastErrorText and the video delegate's
// deviceError.
bool HXImageDevice::startVideoCapture() {
  HXBaseDevice::startVideoCapture();
  // Held weakly so a queued start does not keep a released device alive.
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  DispatchQueue::global(DispatchQueue::QoS::Background)->async([weak] {
    auto self = std::static_pointer_cast<HXImageDevice>(weak.lock());
    if (!self) return;
    auto c = self->controller();
    if (c && c->startVideoCapture()) {
      self->updateSettingsCache();
      return;
    }
    self->setLastErrorText("Failed to start device");
    if (auto delegate = self->videoDelegate()) delegate->deviceError(self);
  });
  return true;
}

void HXImageDevice::stopVideoCapture() {
  auto c = controller();
  if (!c) return;
  // The lambda holds its own controller pointer, so the stop still runs if the device is released
  // first.
  DispatchQueue::global(DispatchQueue::QoS::Background)->async([c] { c->stopVideoCapture(); });
}

bool HXImageDevice::startAudioCapture() {
  HXBaseDevice::startAudioCapture();
  auto c = controller();
  // Audio starts synchronously and returns false when there is no controller.
  return c ? c->startAudioCapture() : false;
}

void HXImageDevice::stopAudioCapture() {
  if (auto c = controller()) c->stopAudioCapture();
}
