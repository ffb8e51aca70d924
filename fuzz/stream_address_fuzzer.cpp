// libFuzzer target over typed and stored stream addresses: the custom destination's URL
// building and every masker that prepares an address for the log. The input holds up to
// four lines: server address, stream name, user name, password.
// Properties, with the URL parser that connects (libcurl's) as the judge:
// - no masker leaves a user name or password that the parser finds in the address, and
//   the masked text never parses to the same credentials;
// - the URL built from a typed address reaches the host typed, and adding the user name
//   and password fields never makes it reach another.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/Demuxer.h"
#include "destinations/HXRtmpBroadcast.h"
#include "foundation/HXUrl.h"
#include "platform/Log.h"
#include "transport/StreamUrlMasker.h"
#include "FuzzSupport.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view masked) {
  std::fprintf(stderr, "%s\n  input:  [%.*s]\n  output: [%.*s]\n", what, static_cast<int>(text.size()), text.data(),
               static_cast<int>(masked.size()), masked.data());
  std::abort();
}

size_t occurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The one place `value` stands in `text`, when that is where user info would hold it
// (followed by ':' or '@'); npos otherwise.
size_t asUserInfo(std::string_view text, std::string_view value) {
  if (occurrences(text, value) != 1) return std::string_view::npos;
  const size_t at = text.find(value);
  const size_t after = at + value.size();
  return after < text.size() && (text[after] == ':' || text[after] == '@') ? at : std::string_view::npos;
}

// A credential the parser finds in `text` must not survive in `masked`: the masked text
// never parses to it, and a credential written out in the text is gone. Short values, and
// values that also stand elsewhere (the host, path or query, which the masked text keeps),
// cannot be told apart from the rest of the text.
void checkCredential(std::string_view text, std::string_view masked, const std::optional<std::string>& original,
                     const std::optional<std::string>& left, std::string_view kept, const char* what) {
  // A value holding the mask's character can be spelt again by masking text around it.
  if (!original || original->empty() || original->find('*') != std::string::npos) return;
  if (left && *left == *original) fail(what, text, masked);
  if (original->size() >= 4 && kept.find(*original) == std::string_view::npos &&
      asUserInfo(text, *original) != std::string_view::npos &&
      masked.find(*original) != std::string_view::npos)
    fail(what, text, masked);
}

// The parts of an address a masker keeps as they are: scheme, host, port, path, query and
// fragment as one run (a value can span them), decoded and as the parser writes them
// (decoding fails on control bytes); `before` and `after` frame a quoted address.
std::string keptParts(std::string_view text, const HXUrl& url, std::string_view before = {},
                      std::string_view after = {}) {
  const size_t hash = text.find('#');
  const auto query = url.query();
  const std::string decoded = url.host().value_or("") + url.path().value_or("") +
                              (query ? "?" + *query : std::string()) +
                              std::string(hash == std::string_view::npos ? std::string_view() : text.substr(hash));
  const std::string written = url.absoluteUrlString().value_or("");
  std::string hostAndTail;
  if (const size_t scheme = written.find("://"); scheme != std::string::npos) {
    const size_t tail = written.find('/', scheme + 3);
    const std::string authority =
        written.substr(scheme + 3, tail == std::string::npos ? std::string::npos : tail - scheme - 3);
    const size_t at = authority.rfind('@');
    hostAndTail = authority.substr(at == std::string::npos ? 0 : at + 1) +
                  (tail == std::string::npos ? std::string() : written.substr(tail));
  }
  // The scheme as the parser writes it (in lower case) stands in front of both.
  const std::string scheme = std::string(before) + url.protocol().value_or("") + "://";
  return scheme + decoded + std::string(after) + "\n" + scheme + hostAndTail + std::string(after);
}

void checkMasked(std::string_view text, const std::string& masked) {
  const HXUrl url(text);
  if (!url.isValid()) return;
  const HXUrl after(masked);
  const std::string kept = keptParts(text, url);
  checkCredential(text, masked, url.user(), after.user(), kept, "a user name survived masking");
  checkCredential(text, masked, url.password(), after.password(), kept, "a password survived masking");
}

void maskEveryWay(std::string_view text) {
  checkMasked(text, StreamUrlMasker::maskedUrl(text));
  checkMasked(text, Demuxer::maskedURL(text));
  checkMasked(text, HXRtmpBroadcast::removeUserInfo(text));
  // A library error quoting the address.
  constexpr std::string_view kBefore = "Could not open '", kAfter = "': Connection refused";
  const std::string error = std::string(kBefore) + std::string(text) + std::string(kAfter);
  const std::string maskedError = Demuxer::maskUserInfoIn(error, text);
  const HXUrl url(text);
  if (!url.isValid()) return;
  const std::string kept = keptParts(text, url, kBefore, kAfter);
  checkCredential(error, maskedError, url.user(), std::nullopt, kept, "a user name survived in an error text");
  checkCredential(error, maskedError, url.password(), std::nullopt, kept, "a password survived in an error text");
}

// Addresses typed with a scheme the destination keeps as it is.
bool typedSchemeKept(std::string_view server) {
  for (std::string_view scheme : {"rtmp://", "rtmps://", "rtmpt://", "udp://", "srt://"})
    if (server.substr(0, scheme.size()) == scheme) return true;
  return false;
}

std::optional<std::string> hostOf(const HXRtmpBroadcast& broadcast) {
  const auto url = broadcast.url();
  return url ? url->host() : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  size_t from = 0;
  while (fields.size() < 3) {
    const size_t end = input.find('\n', from);
    if (end == std::string::npos) break;
    fields.push_back(input.substr(from, end - from));
    from = end + 1;
  }
  fields.push_back(input.substr(from));
  fields.resize(4);
  const std::string& server = fields[0];
  const std::string& stream = fields[1];

  maskEveryWay(server);

  nlohmann::json record = {{HXRtmpBroadcast::kRtmpUrlKey, server}, {HXRtmpBroadcast::kStreamNameKey, stream}};
  const HXRtmpBroadcast plain(record, "default");
  record[HXRtmpBroadcast::kUsernameKey] = fields[2];
  record[HXRtmpBroadcast::kPasswordKey] = fields[3];
  const HXRtmpBroadcast withCredentials(record, "default");
  HXRtmpBroadcast(withCredentials.toDict(), "default");

  // No URL at all is a refusal (bytes a URL cannot hold, credentials both in the address
  // and in the fields), not another host.
  const auto host = hostOf(plain);
  const HXUrl typed(server);
  if (const auto typedHost = typed.host(); typedHost && !typedHost->empty() && typedSchemeKept(server) && host &&
                                           host != typedHost)
    fail("the built address reaches another host", server, plain.url()->absoluteUrlString().value_or(""));
  if (const auto url = withCredentials.url(); host && !host->empty() && url && url->host() != host)
    fail("credentials changed the host", server, url->absoluteUrlString().value_or(""));
  if (const auto url = withCredentials.url()) {
    if (const auto text = url->absoluteUrlString()) maskEveryWay(*text);
  }
  return 0;
}
