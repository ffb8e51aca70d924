// The tutorial list read from its resource: file order, title lookup, codes that could
// not be part of a web address refused, and an absent or foreign file giving none.
#include <gtest/gtest.h>

#include <fstream>

#include "app/HXTutorialManager.h"
#include "support/TempDir.h"

TEST(TutorialManager, ReadsTheResourceInOrder) {
  TempDir dir;
  struct Case {
    const char* text;  // null: no file
    std::vector<std::string> titles;
  };
  for (const Case& c : std::vector<Case>{
           {R"([{"One": "abc_-1", "Two": "x"}, {"One": "later"}, {"Bad": "a/b?c#d"}, 3, {"Empty": ""}])",
            {"One", "Two", "One"}},
           {nullptr, {}},
           {"{\"One\": \"abc\"}", {}},
           {"not json", {}}}) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    const auto file = dir.path() / "tutorials.json";
    std::filesystem::remove(file);
    if (c.text) std::ofstream(file) << c.text;
    HXTutorialManager manager(file);
    std::vector<std::string> titles;
    for (const auto& v : manager.tutorialsOrdered()) titles.push_back(v.title());
    EXPECT_EQ(titles, c.titles);
  }
  std::ofstream(dir.path() / "tutorials.json") << R"([{"One": "abc_-1"}, {"One": "later"}])";
  HXTutorialManager manager(dir.path() / "tutorials.json");
  EXPECT_EQ(manager.tutorialsOrdered().front().full(), "https://youtu.be/abc_-1");
  EXPECT_EQ(manager.tutorial("One")->code(), "later");  // a later title wins the lookup
  EXPECT_EQ(manager.tutorial("One")->embed(), "https://www.youtube.com/embed/later");
  EXPECT_FALSE(manager.tutorial("one"));
}
