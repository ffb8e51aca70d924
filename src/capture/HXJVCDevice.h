// A JVC professional camera: always RTSP on port 554 with the path "/stream", 1280 x 720.
// Any thread, as its base.
#pragma once

#include "capture/HXRemoteDevice.h"

class HXJVCDevice : public HXRemoteDevice {
 public:
  // Builds a device from the connection fields given as text.
  static std::shared_ptr<HXJVCDevice> create(const std::string& name, const std::string& host,
                                             const std::string& protocol, const std::string& port,
                                             const std::string& parameter, const std::string& user,
                                             const std::string& password, Environment environment = {});
  // Restores a device from a dictionary written by generateSettingsDictionary.
  static std::shared_ptr<HXJVCDevice> initFromSettings(const nlohmann::json& settings, Environment environment = {});

  std::string className() const override { return "HXJVCDevice"; }
  std::string description() const override;
  std::string pathString() override;
  nlohmann::json generateSettingsDictionary() override;
  bool loadSettingsDictionary(const nlohmann::json& settings) override;

 protected:
  // Lets the HXRemoteDevice factory helpers reach the protected constructor and set-up.
  friend class HXRemoteDevice;
  explicit HXJVCDevice(Environment environment) : HXRemoteDevice(std::move(environment)) {}
  // The JVC defaults applied after construction.
  void subclassSetup() override;  // jvcSetup
};
