// libFuzzer target over the sign-in's parsers of outside bytes: access tokens (JWT),
// the browser's redirect query, agreement pages and entered host texts. The input is
// split at the first NUL: the text before it goes to every parser, the rest is used
// as a page address for the agreement form.
#include <cstdint>
#include <string>

#include "cloud/HXEULAForm.h"
#include "cloud/HXJWT.h"
#include "cloud/HXLoginHost.h"
#include "cloud/HXLoopbackRedirectListener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string text = input.substr(0, split);
  const std::string page = split == std::string::npos ? "https://h.test/eula/1" : input.substr(split + 1);

  std::string error;
  if (const auto claims = HXJWT::decode(text, &error)) {
    HXJWT::stringClaim(*claims, "sub");
    HXJWT::stringClaim(*claims, "email");
  }
  if (const auto decoded = HXJWT::base64UrlDecode(text)) HXJWT::base64UrlEncode(*decoded);

  const auto query = HXLoopbackRedirectListener::parseQuery(text);
  for (const auto& [key, value] : query) HXLoopbackRedirectListener::percentDecode(key + value);

  HXEULAForm form;
  if (HXEULAForm::parse(text, page, form)) form.encodedBody();
  HXEULAForm::resolve(page, text);

  if (const auto host = HXLoginHost::parse(text)) host->baseAddress();
  return 0;
}
