/*
 * Extracts the first HTML form of an EULA page by case-insensitive text scanning rather than a
 * DOM. parse() finds the form tag, resolves its action with resolve(), and collects hidden inputs
 * through attribute(), whose values are entity-decoded. encodedBody() then serializes those fields
 * for submission.
 */
#include "cloud/HXEULAForm.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Each entity is replaced in turn, searching again from one past where the last one was found.
std::string decodeEntities(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}};
  for (const auto& [from, to] : entities)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::char_traits<char>::length(from), to);
  return text;
}

}  // namespace

// `name` must be lowercase, since it is matched against the lowered tag, and must follow
// whitespace, so "data-name=" does not match "name". Quoted values run to the matching quote and
// unquoted ones to whitespace or '>'; `value='x&amp;y'` gives "x&y".
std::string HXEULAForm::attribute(const std::string& tag, const std::string& name) {
  const std::string low = lower(tag);
  size_t at = 0;
  while ((at = low.find(name, at)) != std::string::npos) {
    const bool boundary = at > 0 && std::isspace(static_cast<unsigned char>(low[at - 1]));
    size_t i = at + name.size();
    while (i < low.size() && std::isspace(static_cast<unsigned char>(low[i]))) ++i;
    if (!boundary || i >= low.size() || low[i] != '=') {
      at += name.size();
      continue;
    }
    ++i;
    while (i < low.size() && std::isspace(static_cast<unsigned char>(low[i]))) ++i;
    if (i >= tag.size()) return {};
    if (tag[i] == '"' || tag[i] == '\'') {
      const size_t end = tag.find(tag[i], i + 1);
      return decodeEntities(tag.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
    }
    size_t end = i;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
    return decodeEntities(tag.substr(i, end - i));
  }
  return {};
}

std::string HXEULAForm::resolve(const std::string& base, const std::string& reference) {
  if (reference.empty()) return base;
  const std::string low = lower(reference.substr(0, 8));
  if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0) return reference;
  const size_t scheme = base.find("://");
  const size_t pathStart = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
  const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  if (reference[0] == '/') return origin + reference;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  if (reference[0] == '?') return origin + path + reference;
  return origin + path.substr(0, path.rfind('/') + 1) + reference;
}

bool HXEULAForm::parse(const std::string& html, const std::string& pageURL, HXEULAForm& form) {
  const std::string low = lower(html);
  const size_t start = low.find("<form");
  if (start == std::string::npos) return false;
  const size_t tagEnd = html.find('>', start);
  if (tagEnd == std::string::npos) return false;
  const std::string tag = html.substr(start, tagEnd - start);
  form = HXEULAForm();
  form.action = resolve(pageURL, attribute(tag, "action"));
  const std::string method = lower(attribute(tag, "method"));
  // Any method other than "get", including a missing one, gives POST.
  form.method = method == "get" ? "GET" : "POST";
  // Only inputs after the form tag and before the first "</form" count; without a closing tag,
  // every later input is scanned.
  const size_t end = low.find("</form", tagEnd);
  for (size_t at = low.find("<input", tagEnd); at != std::string::npos && (end == std::string::npos || at < end);
       at = low.find("<input", at + 1)) {
    const size_t close = html.find('>', at);
    if (close == std::string::npos) break;
    const std::string input = html.substr(at, close - at);
    // Inputs that are not of type hidden, and hidden ones without a name, are skipped.
    if (lower(attribute(input, "type")) != "hidden") continue;
    const std::string name = attribute(input, "name");
    if (!name.empty()) form.fields.emplace_back(name, attribute(input, "value"));
  }
  return true;
}

// Bytes outside A-Z, a-z, 0-9 and "-_.~" become %XX in uppercase hex, so a space is "%20"; pairs
// are joined with '&'.
std::string HXEULAForm::encodedBody() const {
  static const char* hex = "0123456789ABCDEF";
  const auto encode = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += encode(name) + "=" + encode(value);
  }
  return body;
}
