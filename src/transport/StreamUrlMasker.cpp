#include "transport/StreamUrlMasker.h"

namespace {
constexpr std::string_view kMask = "****";
}

std::string StreamUrlMasker::maskedUrl(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, schemeEnd + 3));
  std::string_view rest = url.substr(schemeEnd + 3);

  std::string_view query;
  if (const auto q = rest.find_first_of("?#"); q != std::string_view::npos) {
    query = rest.substr(q);
    rest = rest.substr(0, q);
  }
  const auto pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    out += kMask;
    out += '@';
    authority = authority.substr(at + 1);
  }
  out += authority;

  // The first path component is the application; everything after it may be a key.
  if (!path.empty()) {
    const auto appEnd = path.find('/', 1);
    out += path.substr(0, appEnd);
    if (appEnd != std::string_view::npos && appEnd + 1 < path.size()) {
      out += '/';
      out += kMask;
    } else if (appEnd != std::string_view::npos) {
      out += '/';
    }
  }
  if (!query.empty()) {
    out += query.front();
    out += kMask;
  }
  return out;
}
