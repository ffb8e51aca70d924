/*
 * Turns the rendition's attributes into a JSON object keyed by HLS attribute names.
 */
#include "foundation/NZSubtitleInfo.h"

#include <nlohmann/json.hpp>

nlohmann::json NZSubtitleInfo::toDictionary() const {
  return {{"DEFAULT", onByDefault_}, {"AUTOSELECT", autoSelect_}, {"FORCED", forced_}, {"GROUP-ID", groupID_},
          {"NAME", name_},           {"LANGUAGE", language_},     {"URI", uri_}};
}
