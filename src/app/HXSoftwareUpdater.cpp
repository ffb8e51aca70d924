/*
 * Checks an appcast feed for a newer release. check fetches the feed through a curl session
 * limited to http and https, with a size cap. parseAppcast turns the RSS items into Items, and
 * newestUpdate picks the highest version above ours. checkNow does this on the calling thread.
 * checkForUpdates reads the settings first, runs check on the work queue and hands the Result to
 * `finished` on the reply queue.
 */
#include "app/HXSoftwareUpdater.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <cctype>

#include "foundation/HXCurlSession.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// The attribute or child element of that name, namespaces aside ("rel:version"
// and "version" alike).
std::string localValue(const pugi::xml_node& node, const char* name) {
  // Attributes are searched before child elements, and the first match wins. For example, an
  // attribute "sparkle:version" answers "version".
  for (const auto& a : node.attributes()) {
    const std::string n = a.name();
    const auto colon = n.find(':');
    if ((colon == std::string::npos ? n : n.substr(colon + 1)) == name) return a.value();
  }
  for (const auto& child : node.children()) {
    const std::string n = child.name();
    const auto colon = n.find(':');
    if ((colon == std::string::npos ? n : n.substr(colon + 1)) == name) return child.text().as_string();
  }
  // A missing node, such as an item without an enclosure, is pugixml's null node: it has no
  // attributes or children, so the answer is empty.
  return {};
}

}  // namespace

HXSoftwareUpdater::HXSoftwareUpdater(Environment environment) : env_(std::move(environment)) {}

bool HXSoftwareUpdater::isWebAddress(const std::string& url) {
  auto startsWith = [&](const char* prefix) {
    const std::string p = prefix;
    if (url.size() <= p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  return startsWith("https://") || startsWith("http://");
}

// Each round skips non-digits and reads the next number from both strings. A string that has run
// out yields 0, so "1.0" equals "1", and "1.2b3" reads as 1, 2, 3. For example, "1.10" against
// "1.9" gives 1 = 1, then 10 > 9, so the answer is 1.
int HXSoftwareUpdater::compareVersions(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    auto next = [](const std::string& s, std::size_t& k) {
      while (k < s.size() && !std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      unsigned long long v = 0;
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
        v = v * 10 + static_cast<unsigned>(s[k] - '0');
        if (v > 1'000'000'000ull) v = 1'000'000'000ull;  // absurd parts compare as equal
        ++k;
      }
      return v;
    };
    const auto x = next(a, i), y = next(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<HXSoftwareUpdater::Item> HXSoftwareUpdater::parseAppcast(const std::string& xml, std::string* error) {
  std::vector<Item> items;
  pugi::xml_document doc;
  // No entity expansion beyond the predefined ones; no external resources are read.
  const auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!parsed) {
    if (error) *error = std::string("The update feed is not valid XML: ") + parsed.description();
    return items;
  }
  const auto channel = doc.child("rss").child("channel");
  if (!channel) {
    if (error) *error = "The update feed is not an appcast (no rss channel).";
    return items;
  }
  // The version and short version come from the enclosure first and then from the item. The
  // download address comes from the enclosure's url, else from the item's link.
  for (const auto& node : channel.children("item")) {
    const auto enclosure = node.child("enclosure");
    Item item;
    item.title = node.child("title").text().as_string();
    item.version = localValue(enclosure, "version");
    if (item.version.empty()) item.version = localValue(node, "version");
    item.shortVersion = localValue(enclosure, "shortVersionString");
    if (item.shortVersion.empty()) item.shortVersion = localValue(node, "shortVersionString");
    if (item.shortVersion.empty()) item.shortVersion = item.version;
    item.downloadURL = enclosure.attribute("url").as_string();
    if (item.downloadURL.empty()) item.downloadURL = node.child("link").text().as_string();
    item.releaseNotesURL = localValue(node, "releaseNotesLink");
    item.signature = localValue(enclosure, "edSignature");
    // A missing or non-numeric length reads as 0.
    item.length = enclosure.attribute("length").as_llong(0);
    // Skipped items set no error. A feed with no usable items therefore loads with no update.
    if (item.version.empty() || !isWebAddress(item.downloadURL)) continue;
    // A release notes address that is not http or https is dropped; the item is kept.
    if (!isWebAddress(item.releaseNotesURL)) item.releaseNotesURL.clear();
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<HXSoftwareUpdater::Item> HXSoftwareUpdater::newestUpdate(const std::vector<Item>& items,
                                                                      const std::string& current) {
  std::optional<Item> best;
  for (const auto& item : items) {
    // Only strictly newer versions count. Among equal versions the first in document order is
    // kept, because the test is > rather than >=.
    if (compareVersions(item.version, current) <= 0) continue;
    if (!best || compareVersions(item.version, best->version) > 0) best = item;
  }
  return best;
}

std::string HXSoftwareUpdater::feedURL() const {
  UserDefaults& defaults = env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults();
  return defaults.stringForKey(kFeedURLKey);
}

HXSoftwareUpdater::Result HXSoftwareUpdater::checkNow() const { return check(feedURL(), env_.currentVersion, env_.timeoutSec); }

HXSoftwareUpdater::Result HXSoftwareUpdater::check(const std::string& feed, const std::string& currentVersion,
                                                   long timeoutSec) {
  Result result;
  if (feed.empty()) {
    result.error = "No update feed address is set.";
    return result;
  }
  if (!isWebAddress(feed)) {
    result.error = "The update feed address is not an http or https address.";
    return result;
  }
  // Both the first request and any redirect are limited to http and https, with at most five
  // redirects. The connect phase and the whole transfer each get `timeoutSec`.
  HXCurlSession session([timeoutSec](void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSec);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSec);
  });
  std::string text;
  HXCurlSession::Request request;
  request.url = feed;
  request.text = &text;
  request.textLimit = kMaxFeedBytes;
  // An HTTP error status such as 404 counts as a failed read, rather than handing the error page
  // to the parser.
  request.failOnHttpError = true;
  if (!session.perform(request)) {
    result.error = "The update feed could not be read: " + session.lastError();
    HXLogError("updater:failedToDownloadUpdate: {}", result.error);
    return result;
  }
  std::string error;
  const auto items = parseAppcast(text, &error);
  // Only invalid XML or a missing rss channel set `error` here.
  if (!error.empty()) {
    result.error = error;
    HXLogError("updater:didAbortWithError: {}", error);
    return result;
  }
  // `loaded` is true even when no item is newer than ours.
  result.loaded = true;
  HXLogInfo("updater:didFinishLoadingAppcast:");
  result.update = newestUpdate(items, currentVersion);
  return result;
}

void HXSoftwareUpdater::checkForUpdates(bool userInitiated) {
  auto work = env_.workQueue ? env_.workQueue : DispatchQueue::global(DispatchQueue::QoS::Utility);
  auto reply = env_.replyQueue ? env_.replyQueue : DispatchQueue::main();
  // The settings are read here: the check must not outlive them.
  work->async([feed = feedURL(), version = env_.currentVersion, timeoutSec = env_.timeoutSec,
               finished = env_.finished, reply, userInitiated] {
    Result result = check(feed, version, timeoutSec);
    reply->async([finished, result = std::move(result), userInitiated] {
      if (finished) finished(result, userInitiated);
    });
  });
}
