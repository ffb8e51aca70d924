// What the launch banner and the cloud are told about the running system: the platform
// text and the operating system's version line. Any thread.
#pragma once

#include <string>

class HXLaunchInfo {
 public:
  HXLaunchInfo() = delete;

  // "Version <release> (Build <build>)" of the running system, e.g.
  // "Version 12 (Build 6.1.0-18-amd64)" from /etc/os-release and the kernel.
  static std::string operatingSystemVersionText();
  // The platform text of a version line: "Linux <release>", then " <build>" when the
  // line names one ("Version 12 (Build 6.1.0)" -> "Linux 12 6.1.0").
  static std::string platformString(const std::string& versionText);
};
