/*
 * Builds the eight watermark lines from a Station snapshot, showing each missing or empty value as
 * kMissing, and joins them with a separator for drawing.
 */
#include "overlays/HXDebugLines.h"

#include <fmt/format.h>

namespace {

// Empty text counts as missing, the same as an absent one.
bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

std::string orMissing(const std::optional<std::string>& v) { return present(v) ? *v : HXDebugLines::kMissing; }

}  // namespace

std::vector<std::string> HXDebugLines::lines(const Station& s) {
  std::vector<std::string> out;
  out.reserve(kLineCount);
  // Both the name and the site must be present, giving for example "Name [Site]"; if either is
  // missing the line is "N/A".
  out.push_back(present(s.serviceName) && present(s.siteTitle) ? fmt::format("{} [{}]", *s.serviceName, *s.siteTitle)
                                                               : kMissing);
  // A selected broadcast without a title shows as " [id]".
  out.push_back(s.broadcastSelected ? fmt::format("{} [{}]", s.broadcastTitle.value_or(""), s.broadcastIdentifier)
                                    : kMissing);
  out.push_back(orMissing(s.streamingTime));
  out.push_back(orMissing(s.statusLabel));
  out.push_back(orMissing(s.performance));
  out.push_back(orMissing(s.render));
  out.push_back(orMissing(s.temperature));
  out.push_back(orMissing(s.memory));
  return out;
}

std::string HXDebugLines::joined(const Station& station, const std::string& separator) {
  const std::vector<std::string> all = lines(station);
  std::string text;
  // The separator goes only between lines, never before the first.
  for (std::size_t i = 0; i < all.size(); ++i) text += (i ? separator : std::string()) + all[i];
  return text;
}
