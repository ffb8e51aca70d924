#include "foundation/HXUrl.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <vector>

namespace {

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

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

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

void HXUrl::Free::operator()(Curl_URL* u) const { curl_url_cleanup(u); }

HXUrl::HXUrl(std::string_view text) {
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

HXUrl::HXUrl(std::string_view fullAddress, std::string_view streamName)
    : HXUrl(streamName.empty() ? std::string(fullAddress)
                               : std::string(fullAddress) + "/" + std::string(streamName)) {}

HXUrl::~HXUrl() = default;
HXUrl::HXUrl(const HXUrl& other) : comp_(other.comp_ ? curl_url_dup(other.comp_.get()) : nullptr) {}
HXUrl& HXUrl::operator=(const HXUrl& other) {
  if (this != &other) comp_.reset(other.comp_ ? curl_url_dup(other.comp_.get()) : nullptr);
  return *this;
}
HXUrl::HXUrl(HXUrl&&) noexcept = default;
HXUrl& HXUrl::operator=(HXUrl&&) noexcept = default;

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
    return std::stoi(*p);
  } catch (...) {
    return std::nullopt;
  }
}

void HXUrl::setProtocol(std::string_view scheme) {
  if (!comp_) return;
  curl_url_set(comp_.get(), CURLUPART_SCHEME, std::string(scheme).c_str(), CURLU_NON_SUPPORT_SCHEME);
}

void HXUrl::setPort(std::optional<int> port) {
  if (!comp_) return;
  curl_url_set(comp_.get(), CURLUPART_PORT, port ? std::to_string(*port).c_str() : nullptr, 0);
}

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
  const char* joiner = url.find('?') == std::string_view::npos ? "?" : "&";
  return std::string(url) + joiner + std::string(parameter);
}

std::string HXUrl::paramaterKey(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + std::string(value);
}
