// A remote automated production unit serving its program over RTSP on port 8554 at
// "/live". Any thread, as its base.
#pragma once

#include "capture/HXRemoteDevice.h"

class HXZektDevice : public HXRemoteDevice {
 public:
  static std::shared_ptr<HXZektDevice> create(const std::string& name, const std::string& host,
                                              const std::string& protocol, const std::string& port,
                                              const std::string& parameter, const std::string& user,
                                              const std::string& password, Environment environment = {});
  static std::shared_ptr<HXZektDevice> initFromSettings(const nlohmann::json& settings, Environment environment = {});

  std::string className() const override { return "HXZektDevice"; }
  std::string description() const override;
  std::string pathString() override;

 protected:
  friend class HXRemoteDevice;
  explicit HXZektDevice(Environment environment) : HXRemoteDevice(std::move(environment)) {}
  void subclassSetup() override;  // zektSetup
};
