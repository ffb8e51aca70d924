/*
 * Tests two helpers of the overlay editor: extracting the global form elements from saved form
 * data, and picking the next free tab name for a title among existing names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "overlays/NZOverlayFormData.h"
#include "overlays/OverlayTabNaming.h"

TEST(NZOverlayFormData, GlobalElementsOnlyWhenMarked) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<nlohmann::json> expected;
  };
  // Elements come back only when the top-level object has containsGlobals set to the boolean true
  // and at least one element has global true; the marker and non-global elements are dropped.
  const std::vector<Case> cases = {
      {"not json", "nope", std::nullopt},
      {"array", "[1,2]", std::nullopt},
      {"no containsGlobals", R"({"a":{"global":true,"value":"1"}})", std::nullopt},
      {"containsGlobals false", R"({"containsGlobals":false,"a":{"global":true,"value":"1"}})", std::nullopt},
      {"containsGlobals not a boolean", R"({"containsGlobals":1,"a":{"global":true,"value":"1"}})", std::nullopt},
      {"nothing global", R"({"containsGlobals":true,"a":{"global":false,"value":"1"}})", std::nullopt},
      {"one global",
       R"({"containsGlobals":true,"a":{"id":"a","global":true,"value":"1","checked":false},"b":{"global":false}})",
       nlohmann::json{{"a", {{"id", "a"}, {"global", true}, {"value", "1"}, {"checked", false}}}}},
      {"image by name",
       R"({"containsGlobals":true,"logo":{"type":"imageSelector","global":true,"value":"A B.png"}})",
       nlohmann::json{{"logo", {{"type", "imageSelector"}, {"global", true}, {"value", "file:///c/x/A%20B.png"}}}}},
      {"file url and empty kept",
       R"({"containsGlobals":true,"f":{"type":"fileSelectorHidden","global":true,"value":"file:///x.png"},)"
       R"("g":{"type":"imageSelectorHidden","global":true,"value":""}})",
       nlohmann::json{{"f", {{"type", "fileSelectorHidden"}, {"global", true}, {"value", "file:///x.png"}}},
                      {"g", {{"type", "imageSelectorHidden"}, {"global", true}, {"value", ""}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "/c/x/" is the folder a bare image name is resolved against: "A B.png" becomes a file URL
    // under it with the space encoded, while an existing file URL and an empty value stay as they
    // are.
    const auto got = NZOverlayFormData::globalElements(c.data, "/c/x/");
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) EXPECT_EQ(nlohmann::json::parse(*got), *c.expected);
  }
}

TEST(OverlayTabNaming, NextFreeNumberAfterTheTitle) {
  struct Case {
    std::string title;
    std::vector<std::string> others;
    std::string expected;
  };
  // The result is one past the largest N of the form title-N with N at least 1: Score-2 gives
  // Score-3, and Score-4 gives Score-5 even though Score itself is free. A taken title with no
  // numbers gives Score-1, while Score-0, non-numeric suffixes, other titles and a number too
  // large to read are ignored.
  const std::vector<Case> cases = {
      {"Score", {"Score", "Score-2"}, "Score-3"},
      {"Score", {"Score"}, "Score-1"},
      {"Score", {}, "Score"},
      {"Score", {"Score-0"}, "Score"},
      {"Score", {"Scoreboard", "Score-x", "Score-", "My Score"}, "Score"},
      {"Score", {"Score-99999999999999999999", "Score-4"}, "Score-5"},
      // Pattern syntax in a title is plain text.
      {"A+B (x)", {"A+B (x)", "AAB (x)-7"}, "A+B (x)-1"},
      {"[a-z]*", {"b", "[a-z]*-3"}, "[a-z]*-4"},
      {R"(\E.*\Q)", {R"(\E.*\Q)"}, R"(\E.*\Q-1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(OverlayTabNaming::tabName(c.title, c.others), c.expected);
  }
}
