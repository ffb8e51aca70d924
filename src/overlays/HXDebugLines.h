// The station's debug values drawn in the debug watermark, always eight lines in this
// order: the streaming service with its selected site, the selected broadcast with its
// identifier, the main window's live time, status, performance and render texts, the
// temperature and the memory use. A value that is missing shows as "N/A". Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

class HXDebugLines {
 public:
  HXDebugLines() = delete;

  static constexpr const char* kMissing = "N/A";
  static constexpr std::size_t kLineCount = 8;

  // What the station shows now; an absent or empty text is missing.
  struct Station {
    std::optional<std::string> serviceName;
    std::optional<std::string> siteTitle;  // only when a site is selected
    bool broadcastSelected = false;
    std::optional<std::string> broadcastTitle;
    std::string broadcastIdentifier;
    std::optional<std::string> streamingTime;
    std::optional<std::string> statusLabel;
    std::optional<std::string> performance;
    std::optional<std::string> render;
    std::optional<std::string> temperature;
    std::optional<std::string> memory;
  };

  static std::vector<std::string> lines(const Station& station);
  // The lines joined by `separator`.
  static std::string joined(const Station& station, const std::string& separator);
};
