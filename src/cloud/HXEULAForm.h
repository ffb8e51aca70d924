// The agreement form of an EULA page: where it is submitted and the hidden fields it
// carries, read from the page's HTML. A plain value; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct HXEULAForm {
  std::string action;  // absolute address the form is posted to
  std::string method = "POST";
  std::vector<std::pair<std::string, std::string>> fields;

  // The first form of the page; none without one. Relative actions are resolved
  // against `pageURL`; an empty action posts to the page itself.
  static bool parse(const std::string& html, const std::string& pageURL, HXEULAForm& form);
  // `reference` resolved against `base` (absolute, "/path", "?query" or relative path).
  static std::string resolve(const std::string& base, const std::string& reference);
  // The fields as application/x-www-form-urlencoded text.
  std::string encodedBody() const;
  // The value of attribute `name` in one tag's text; empty when absent.
  static std::string attribute(const std::string& tag, const std::string& name);
};
