// The shared parser of outside JSON: nesting is bounded before anything is built.
#include "platform/JsonParse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds depth levels of arrays, or of objects that each hold one key k, around inner, then closes
// them all: nested(2) gives [[1]] and nested(2, '{') gives {"k":{"k":1}}.
std::string nested(int depth, char open = '[', const char* inner = "1") {
  const char close = open == '[' ? ']' : '}';
  std::string text;
  for (int i = 0; i < depth; ++i) text += open == '[' ? "[" : "{\"k\":";
  text += inner;
  text += std::string(depth, close);
  return text;
}

}  // namespace

TEST(JsonParse, RefusesDocumentsNestedDeeperThanTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool parsed;
  };
  // Cases sit at the limit, one past it and far past it. The string case holds a thousand braces
  // that must not count as depth.
  const int limit = JsonParse::kMaxDepth;
  const std::vector<Case> cases = {
      {"flat object", R"({"a": 1, "b": [1, 2, {"c": null}]})", true},
      {"arrays at the limit", nested(limit), true},
      {"arrays one past", nested(limit + 1), false},
      {"objects at the limit", nested(limit, '{'), true},
      {"objects one past", nested(limit + 1, '{'), false},
      {"100,000 deep", nested(100000), false},
      {"100,000 unclosed", std::string(100000, '['), false},
      // Brackets inside strings, escaped quotes included, are text.
      {"brackets in strings", R"({"a": "[[[[[[[[\"[[[[", "b": ")))" + std::string(1000, '{') + "\"}", true},
      {"not JSON", "{nope", false},
      {"empty", "", false},
  };
  // A result and its error must agree: a parsed value leaves error empty, and a refused one leaves
  // a message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto value = JsonParse::parse(c.text, &error);
    EXPECT_EQ(!value.is_discarded(), c.parsed);
    EXPECT_EQ(error.empty(), c.parsed) << error;
  }
  // The depth refusal carries a fixed message that names 64 levels.
  std::string error;
  JsonParse::parse(nested(100000), &error);
  EXPECT_EQ(error, "JSON nested deeper than 64 levels");
}
