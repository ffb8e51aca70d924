/*
 * Wraps one libcurl URL handle. The constructor parses the text once; on failure the handle stays
 * null, every getter gives nullopt and the setters do nothing. All getters go through part(),
 * which decodes path, query, user and password but leaves scheme, host, port and the whole URL as
 * stored. Static helpers build query strings, find a query value and mask addresses for logs:
 * maskedForLog rebuilds an address from its parsed parts, and maskUserInfoIn uses it to hide the
 * address and its credentials inside longer text.
 */
#include "foundation/HXUrl.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <vector>

namespace {

// Accepts schemes that libcurl does not handle itself, and keeps "." and ".." path segments as
// written.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// Decodes only "%" followed by two hex digits. Example: "a%2Fb" becomes "a/b", while "50%" and
// "%zz" stay. "+" is kept.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() &&
        std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Byte-wise ASCII comparison; strings of different length never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

void HXUrl::Free::operator()(Curl_URL* u) const { curl_url_cleanup(u); }

// A NUL byte, a failed allocation or a parse error all leave the handle null.
HXUrl::HXUrl(std::string_view text) {
  // The parser reads a C string: text past a NUL byte would not be judged at all.
  if (text.find('\0') != std::string_view::npos) return;
  CURLU* u = curl_url();
  if (!u) return;
  const std::string s(text);
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), kParseFlags) != CURLUE_OK) {
    curl_url_cleanup(u);
    return;
  }
  comp_.reset(u);
}

HXUrl::HXUrl(std::string_view protocol, std::string_view address, std::string_view streamName)
    : HXUrl(std::string(protocol) + "://" + std::string(address) + "/" + std::string(streamName)) {}

// An empty stream name adds no trailing slash.
HXUrl::HXUrl(std::string_view fullAddress, std::string_view streamName)
    : HXUrl(streamName.empty() ? std::string(fullAddress)
                               : std::string(fullAddress) + "/" + std::string(streamName)) {}

HXUrl::~HXUrl() = default;
// Copies duplicate the handle, so each object owns its own; moves hand it over.
HXUrl::HXUrl(const HXUrl& other) : comp_(other.comp_ ? curl_url_dup(other.comp_.get()) : nullptr) {}
HXUrl& HXUrl::operator=(const HXUrl& other) {
  if (this != &other) comp_.reset(other.comp_ ? curl_url_dup(other.comp_.get()) : nullptr);
  return *this;
}
HXUrl::HXUrl(HXUrl&&) noexcept = default;
HXUrl& HXUrl::operator=(HXUrl&&) noexcept = default;

// `which` is a CURLUPart value. An absent part, such as a missing query, gives nullopt.
std::optional<std::string> HXUrl::part(int which, bool decode) const {
  if (!comp_) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(comp_.get(), static_cast<CURLUPart>(which), &out, decode ? CURLU_URLDECODE : 0) !=
          CURLUE_OK ||
      !out)
    return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<std::string> HXUrl::absoluteUrlString() const { return part(CURLUPART_URL, false); }
std::optional<std::string> HXUrl::protocol() const { return part(CURLUPART_SCHEME, false); }
std::optional<std::string> HXUrl::host() const { return part(CURLUPART_HOST, false); }
std::optional<std::string> HXUrl::path() const { return part(CURLUPART_PATH, true); }
std::optional<std::string> HXUrl::query() const { return part(CURLUPART_QUERY, true); }
std::optional<std::string> HXUrl::user() const { return part(CURLUPART_USER, true); }
std::optional<std::string> HXUrl::password() const { return part(CURLUPART_PASSWORD, true); }

std::optional<int> HXUrl::port() const {
  auto p = part(CURLUPART_PORT, false);
  if (!p) return std::nullopt;
  try {
    // A non-numeric port makes stoi throw, which is caught and gives nullopt.
    return std::stoi(*p);
  } catch (...) {
    return std::nullopt;
  }
}

void HXUrl::setProtocol(std::string_view scheme) {
  if (!comp_) return;
  // The result of curl_url_set is not checked; a rejected scheme leaves the old one in place.
  curl_url_set(comp_.get(), CURLUPART_SCHEME, std::string(scheme).c_str(), CURLU_NON_SUPPORT_SCHEME);
}

void HXUrl::setPort(std::optional<int> port) {
  if (!comp_) return;
  // nullopt passes null, which clears the port.
  curl_url_set(comp_.get(), CURLUPART_PORT, port ? std::to_string(*port).c_str() : nullptr, 0);
}

// Non-objects are ignored. Each member becomes one appended query item in the object's iteration
// order. Strings go in without quotes and other values as JSON text: {"n":5,"s":"abc"} gives
// "n=5&s=abc".
void HXUrl::applyParams(const nlohmann::json& params) {
  if (!comp_ || !params.is_object()) return;
  for (auto it = params.begin(); it != params.end(); ++it) {
    const std::string value = it->is_string() ? it->get<std::string>() : it->dump();
    // The name is escaped here; the value after the first "=" by curl.
    char* name = curl_easy_escape(nullptr, it.key().c_str(), static_cast<int>(it.key().size()));
    if (!name) continue;
    const std::string item = std::string(name) + "=" + value;
    curl_free(name);
    curl_url_set(comp_.get(), CURLUPART_QUERY, item.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
  }
}

// Unparsable text gives nullopt, because the URL getter fails on a null handle.
std::optional<std::string> HXUrl::urlString(std::string_view text, const nlohmann::json& params) {
  HXUrl url(text);
  url.applyParams(params);
  return url.absoluteUrlString();
}

std::optional<std::string> HXUrl::urlStringFindKey(std::string_view text, std::string_view key) {
  if (text.empty()) return std::nullopt;
  HXUrl url(text);
  const auto raw = url.part(CURLUPART_QUERY, false);
  if (!raw) return std::nullopt;
  std::string_view rest(*raw);
  // The raw query is split on "&" and "=" before decoding, so an encoded "&" stays inside its
  // value. Example: "a=1&B=x%26y" with key "b" gives "x&y". The first match wins, and a name
  // without "=" gives an empty string.
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const size_t eq = item.find('=');
    const std::string name = percentDecode(item.substr(0, eq));
    if (equalsIgnoringCase(name, key))
      return eq == std::string_view::npos ? std::string() : percentDecode(item.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string HXUrl::appendToUrl(std::string_view url, std::string_view parameter) {
  // No parsing: a "?" anywhere in the text makes the parameter follow "&". Example: "a?x=1" with
  // "y=2" gives "a?x=1&y=2".
  const char* joiner = url.find('?') == std::string_view::npos ? "?" : "&";
  return std::string(url) + joiner + std::string(parameter);
}

std::string HXUrl::paramaterKey(std::string_view key, std::string_view value) {
  // Key and value are joined as given.
  return std::string(key) + "=" + std::string(value);
}

namespace {

constexpr std::string_view kLogMask = "****";

// "scheme:" as the URL rules spell it starts the text.
bool hasScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::string replaceAll(std::string text, std::string_view needle, std::string_view with) {
  if (needle.empty()) return text;
  // The search resumes past the inserted text, so the replacement is not searched again.
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + with.size()))
    text.replace(pos, needle.size(), with);
  return text;
}

}  // namespace

std::string HXUrl::maskedForLog(std::string_view text, LogMask mask) {
  if (!hasScheme(text)) {
    // A local path stays; text the parser still reads user info from is hidden whole.
    const HXUrl guessed(text);
    const bool userInfo = guessed.isValid() && (guessed.user() || guessed.password());
    return userInfo ? std::string(kLogMask) : std::string(text);
  }
  const HXUrl url(text);
  const auto scheme = url.protocol();
  // A file address keeps only its path; without one, all of it is hidden.
  if (scheme == "file") {  // a local file: no host, no user information
    const auto path = url.part(CURLUPART_PATH, false);
    return path ? "file://" + *path : std::string(kLogMask);
  }
  const auto host = url.host();
  // An address missing its scheme or host is hidden whole.
  if (!scheme || !host) return std::string(kLogMask);
  std::string out = *scheme + "://";
  // User, password or login options all collapse into one mask before the "@".
  if (url.part(CURLUPART_USER, false) || url.part(CURLUPART_PASSWORD, false) ||
      url.part(CURLUPART_OPTIONS, false)) {
    out += kLogMask;
    out += '@';
  }
  out += *host;
  if (const auto port = url.part(CURLUPART_PORT, false)) out += ":" + *port;
  // The parser answers "/" for an address without a path.
  const std::string path = url.part(CURLUPART_PATH, false).value_or("/");
  const auto query = url.part(CURLUPART_QUERY, false);
  const auto fragment = url.part(CURLUPART_FRAGMENT, false);
  if (mask == LogMask::UserInfo) {
    if (path != "/" || text.back() == '/' || query || fragment) out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
  }
  // The first path component is the application; everything after it may be a key.
  if (path != "/" || text.back() == '/') {
    const size_t appEnd = path.find('/', 1);
    out += path.substr(0, appEnd);
    if (appEnd != std::string::npos) {
      out += '/';
      if (appEnd + 1 < path.size()) out += kLogMask;
    }
  }
  if (query || fragment) {
    out += query ? '?' : '#';
    out += kLogMask;
  }
  return out;
}

std::string HXUrl::maskUserInfoIn(std::string_view text, std::string_view url) {
  // Replaces the whole address by its masked form, using maskedForLog's default mode.
  std::string out = replaceAll(std::string(text), url, maskedForLog(url));
  if (!hasScheme(url)) return out;
  const HXUrl parsed(url);
  const auto user = parsed.part(CURLUPART_USER, false);
  const auto password = parsed.part(CURLUPART_PASSWORD, false);
  // The user:password pair is replaced before the password alone, so the pair becomes one mask.
  // Both the raw and the decoded password are then hidden wherever they still appear.
  if (user && password) out = replaceAll(std::move(out), *user + ":" + *password, kLogMask);
  for (const auto& secret : {password, parsed.password()})
    if (secret && !secret->empty()) out = replaceAll(std::move(out), *secret, kLogMask);
  return out;
}
