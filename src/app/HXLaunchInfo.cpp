/*
 * Builds the operating system version line from /etc/os-release and uname, and derives the
 * platform text from such a line by position. The two methods share nothing, so platformString
 * works on any line of that shape.
 */
#include "app/HXLaunchInfo.h"

#include <sys/utsname.h>

#include <fstream>

std::string HXLaunchInfo::operatingSystemVersionText() {
  std::string release = "unknown";
  std::ifstream os("/etc/os-release");
  for (std::string line; std::getline(os, line);) {
    // Only lines starting with VERSION_ID= count; when several match, the last one wins.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    release = line.substr(11);
    // Strips one pair of surrounding quotes, e.g. "12" in quotes becomes 12.
    if (release.size() >= 2 && release.front() == '"' && release.back() == '"')
      release = release.substr(1, release.size() - 2);
  }
  utsname u{};
  // A failing uname gives "unknown" as the build.
  const std::string build = ::uname(&u) == 0 ? u.release : "unknown";
  return "Version " + release + " (Build " + build + ")";
}

std::string HXLaunchInfo::platformString(const std::string& versionText) {
  // The version is the second word; the build runs from "Build " to the closing
  // parenthesis.
  std::string version;
  const size_t first = versionText.find(' ');
  if (first != std::string::npos) {
    const size_t second = versionText.find(' ', first + 1);
    // Text between the first and second space, e.g. "12" from "Version 12 (Build 6.1.0)"; with no
    // space the version stays empty.
    version = versionText.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  std::string text = "Linux " + version;
  const size_t build = versionText.find("Build ");
  // "Build " sits at 12 in a 24-character line; the substring from 18 of length 24 - 18 - 1 = 5
  // gives "6.1.0", dropping the closing parenthesis.
  if (build != std::string::npos && versionText.size() > build + 7)
    text += " " + versionText.substr(build + 6, versionText.size() - (build + 6) - 1);
  return text;
}
