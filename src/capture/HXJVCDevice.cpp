/*
 * A JVC camera as a remote device with fixed stream settings: set-up gives RTSP, port 554 and 1280
 * x 720, and the path is always "/stream". Stored settings add width and height to the base
 * dictionary.
 */
#include "capture/HXJVCDevice.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

std::shared_ptr<HXJVCDevice> HXJVCDevice::create(const std::string& name, const std::string& host,
                                                 const std::string& protocol, const std::string& port,
                                                 const std::string& parameter, const std::string& user,
                                                 const std::string& password, Environment environment) {
  (void)parameter;
  // The device is built through the shared HXRemoteDevice helper.
  return makeDevice<HXJVCDevice>(name, host, protocol, port, user, password, std::move(environment));
}

std::shared_ptr<HXJVCDevice> HXJVCDevice::initFromSettings(const nlohmann::json& settings, Environment environment) {
  return makeFromSettings<HXJVCDevice>(settings, std::move(environment));
}

void HXJVCDevice::subclassSetup() {
  // Defaults for every JVC device; 1280 x 720 is the only resolution offered.
  setProtocolString("rtsp");
  setPortString("554");
  setWidthHeight(1280, 720);
  setSupportedResolutions({HXSize(1280, 720)});
  setSupportsAdvancedConfiguration(true);
}

std::string HXJVCDevice::pathString() {
  // Stores the fixed path on the device as well as returning it.
  setPathString("/stream");
  return "/stream";
}

std::string HXJVCDevice::description() const {
  return fmt::format("JVC Pro Cam: {}:{}", hostString(), portString());
}

nlohmann::json HXJVCDevice::generateSettingsDictionary() {
  // The base dictionary plus the frame size.
  nlohmann::json d = HXRemoteDevice::generateSettingsDictionary();
  d["width"] = width();
  d["height"] = height();
  return d;
}

bool HXJVCDevice::loadSettingsDictionary(const nlohmann::json& settings) {
  // The base load runs first, and its result is the answer whatever happens to the size.
  const bool ok = HXRemoteDevice::loadSettingsDictionary(settings);
  // Taken when present; the JVC set-up that follows fixes 1280 x 720 in any case.
  if (settings.contains("width") && settings.contains("height") && settings["width"].is_number() &&
      settings["height"].is_number())
    setWidthHeight(settings["width"].get<int32_t>(), settings["height"].get<int32_t>());
  return ok;
}
