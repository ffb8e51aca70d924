/*
 * A remote device preset: setup fixes the protocol and port and turns off advanced configuration,
 * the path is always /live, and the description embeds host and port in the text the add-device
 * dialog matches to recognise this kind.
 */
#include "capture/HXZektDevice.h"

#include <fmt/format.h>

std::shared_ptr<HXZektDevice> HXZektDevice::create(const std::string& name, const std::string& host,
                                                   const std::string& protocol, const std::string& port,
                                                   const std::string& parameter, const std::string& user,
                                                   const std::string& password, Environment environment) {
  (void)parameter;
  // The parameter argument is not passed on.
  return makeDevice<HXZektDevice>(name, host, protocol, port, user, password, std::move(environment));
}

std::shared_ptr<HXZektDevice> HXZektDevice::initFromSettings(const nlohmann::json& settings, Environment environment) {
  return makeFromSettings<HXZektDevice>(settings, std::move(environment));
}

void HXZektDevice::subclassSetup() {
  setSupportsAdvancedConfiguration(false);
  setProtocolString("rtsp");
  setPortString("8554");
}

std::string HXZektDevice::pathString() {
  // Each read also stores the path on the device.
  setPathString("/live");
  return "/live";
}

std::string HXZektDevice::description() const {
  return fmt::format("Automated Strevio: {}:{}", hostString(), portString());
}
