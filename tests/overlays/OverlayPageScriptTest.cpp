/*
 * Checks the JavaScript call strings that OverlayPageScript builds for the overlay page. A
 * function name must be a dotted path of identifiers, or no call is built. Arguments and form data
 * go in only as text that parses as JSON. Event arguments go in as single-quoted literals with
 * quotes, backslashes, line breaks, the start of a closing script tag and line separators escaped.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "overlays/OverlayPageScript.h"

TEST(OverlayPageScript, AcceptsOnlyIdentifierPathsAsFunctionNames) {
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"cb", true},          {"window.app.done_1", true}, {"$cb", true},  {"_a.$b", true},
      {"", false},           {"1cb", false},              {"a.", false},  {".a", false},
      {"a..b", false},       {"a()", false},              {"a;b", false}, {"alert(1)//", false},
      {"a['b']", false},     {"a b", false},              {"a\nb", false},
  };
  // functionCall applies the same name check, so a refused name yields nullopt instead of a call.
  for (const auto& c : cases) {
    EXPECT_EQ(OverlayPageScript::isIdentifierPath(c.name), c.accepted) << c.name;
    EXPECT_EQ(OverlayPageScript::functionCall(c.name, nlohmann::json::array()).has_value(), c.accepted) << c.name;
  }
  // Arguments are serialized as JSON, so the double quote is escaped, the single quote is kept and
  // null stays null.
  EXPECT_EQ(OverlayPageScript::functionCall("app.done", nlohmann::json::array({1, "x'\"", nullptr})),
            R"(app.done(1,"x'\"",null))");
}

TEST(OverlayPageScript, FormDataIsPassedOnlyAsJson) {
  const struct {
    const char* data;
    bool global;
    std::optional<std::string> call;
  } cases[] = {
      {R"({"a":1})", false, R"(updateOverlayWithFormData({"a":1}))"},
      {R"({"a":1})", true, R"(updateOverlayWithFormData({"a":1}, true))"},
      {"", false, "updateOverlayWithFormData({})"},
      {R"({"a":1}); alert(1)//)", false, std::nullopt},
      {"alert(1)", true, std::nullopt},
      {R"({"a":"</script>"})", false, R"(updateOverlayWithFormData({"a":"</script>"}))"},
  };
  // Empty data becomes an empty object. Data that is more than one JSON value, such as an object
  // followed by a statement, is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(OverlayPageScript::formDataCall(c.data, c.global), c.call) << c.data;
  }
  EXPECT_EQ(OverlayPageScript::dataCall("updateLocalData", R"([1,2])"), "updateLocalData([1,2])");
  EXPECT_EQ(OverlayPageScript::dataCall("updateLocalData", "x"), std::nullopt);
}

TEST(OverlayPageScript, EventArgumentsAreEscapedLiterals) {
  // A missing argument is passed as the string '(null)', not as JavaScript null.
  EXPECT_EQ(OverlayPageScript::eventCall("onOverlayActive", std::nullopt), "triggerEvent('onOverlayActive', '(null)')");
  EXPECT_EQ(OverlayPageScript::eventCall("go", std::string_view("d")), "triggerEvent('go', 'd')");
  const struct {
    const char* text;
    const char* literal;
  } cases[] = {
      {"it's", R"('it\'s')"},
      {R"(a\b)", R"('a\\b')"},
      {"x');alert(1);('", R"('x\');alert(1);(\'')"},
      {"line\nbreak\r", R"('line\nbreak\r')"},
      {"</script>", R"('\x3c/script>')"},
      {"\xE2\x80\xA8", R"('\u2028')"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
  };
  // Non-ASCII text other than the line separator passes through as its UTF-8 bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(OverlayPageScript::stringLiteral(c.text), c.literal) << c.text;
  }
}
