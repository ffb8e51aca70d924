/*
 * Lists the 13 endpoint keys of a site and derives a site's endpoints from the login endpoints.
 * Each login URL present gets the site query pair appended, except the logging ones. The derived
 * object then goes through updateWithDictionary() like a parsed answer.
 */
#include "cloud/NZSiteEndpoints.h"

#include "cloud/NZAPIUtilities.h"
#include "cloud/NZLoginEndpoints.h"
#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"

const std::vector<std::string>& NZSiteEndpoints::allPropertyNames() const {
  static const std::vector<std::string> names{
      "auth_logout",        "broadcast_index",   "broadcast_start",    "broadcast_golive",
      "broadcast_stop",     "broadcast_details", "broadcast_webedit",  "broadcast_insertad",
      "broadcast_webafter", "broadcast_keepalive", "broadcast_logevent", "broadcast_logwarning",
      "broadcast_logerror"};
  return names;
}

// Matches when any list entry occurs inside text, so the key broadcast_logerror matches the entry
// logerror and keeps its URL unchanged.
bool NZSiteEndpoints::stringInArray(std::string_view text, const std::vector<std::string>& list) {
  for (const auto& entry : list)
    if (HXUtils::stringContains(text, entry)) return true;
  return false;
}

std::shared_ptr<NZSiteEndpoints> NZSiteEndpoints::createWithLoginEndpoints(const NZLoginEndpoints& login,
                                                                           std::string_view slug) {
  static const std::vector<std::string> unchanged{"logerror", "logevent", "logwarning", "chattoken"};
  auto record = std::make_shared<NZSiteEndpoints>();
  nlohmann::json source = nlohmann::json::object();
  // The slug is outside input: escaped, so that it cannot add or change query pairs.
  const std::string pair = HXUrl::paramaterKey("site", NZAPIUtilities::percentEncode(slug));
  for (const std::string& name : record->allPropertyNames()) {
    const auto url = stringValue(login.field(name));
    // A key with no string value in the login endpoints is left out of the site endpoints rather
    // than stored empty; broadcast_start, for example, gets the pair appended while
    // broadcast_logevent does not.
    if (!url) continue;
    source[name] = stringInArray(name, unchanged) ? *url : HXUrl::appendToUrl(*url, pair);
  }
  record->updateWithDictionary(source);
  return record;
}
