/*
 * Tests for KRUtilities' shared subscription list: createNewTopic appends entries, findTopic
 * locates one by a search text, updateTopicSettings switches an entry's flags from a JSON document
 * that names it, and removeTopic drops one. A text matches only when it equals one '/'-separated
 * segment of a topic or a run of whole segments, and the first matching entry wins. The list is
 * process-wide, so the fixture empties it before and after every test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krtavrel/KRUtilities.h"

using KRN::Tavrel::KRUtilities;
using KRN::Tavrel::MqttTopic;

namespace {

class TopicListTest : public ::testing::Test {
 protected:
  void SetUp() override { KRUtilities::resetSubscriptions(); }
  void TearDown() override { KRUtilities::resetSubscriptions(); }

  // Returns a copy, so a later update is seen only through a fresh call.
  static MqttTopic listed(size_t index) { return KRUtilities::getSubscriptions().at(index); }
};

TEST_F(TopicListTest, FindsWholeSegmentsOnlySoNearMissSerialsFindNothing) {
  // This order fixes the indices: "scores/X7-42/game" is entry 0, and "X7" must skip it because
  // "X7-42" is a single segment, so it lands on entry 1.
  for (const char* topic : {"scores/X7-42/game", "scores/X7/game", "A/B/C"}) KRUtilities::createNewTopic(topic);
  struct Case {
    std::string text;
    bool found;
    int index;
  };
  // A miss leaves the index at the list size, 3 here. Matching is case-sensitive ("x7") and never
  // stops partway through a segment ("X7-4", "gam").
  const std::vector<Case> cases = {
      {"X7", true, 1},          {"X7-42", true, 0},         {"scores/X7/game", true, 1}, {"B/C", true, 2},
      {"scores", true, 0},      {"X7-4", false, 3},         {"7", false, 3},             {"X", false, 3},
      {"", false, 3},           {"scores/X7/gam", false, 3}, {"A/B/C/D", false, 3},      {"x7", false, 3},
  };
  for (const auto& c : cases) {
    // Starts at -1 so each case shows that findTopic writes the index on a miss too.
    int index = -1;
    EXPECT_EQ(KRUtilities::findTopic(c.text, index), c.found) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
}

TEST_F(TopicListTest, EmptyListFindsNothingAndNewTopicsStartWithEveryFieldOn) {
  int index = -1;
  EXPECT_FALSE(KRUtilities::findTopic("X7", index));
  // On an empty list the miss index is 0, which is again the list size.
  EXPECT_EQ(index, 0);
  // A well-formed document that matches nothing still returns true, and it adds no entry.
  EXPECT_TRUE(KRUtilities::updateTopicSettings(R"({"topic":"X7","homeTeam":"False"})"));
  EXPECT_TRUE(KRUtilities::getSubscriptions().empty());

  const MqttTopic created = KRUtilities::createNewTopic("scores/X7/game");
  // The duplicate is appended, not merged, which gives two entries.
  KRUtilities::createNewTopic("scores/X7/game");
  ASSERT_EQ(KRUtilities::getSubscriptions().size(), 2u);
  EXPECT_EQ(created.topic, "scores/X7/game");
  EXPECT_TRUE(created.homeTeam && created.awaySetsWon && created.matchNumber);
  EXPECT_TRUE(KRUtilities::findTopic("X7", index));
  EXPECT_EQ(index, 0);
  // A single call removes only one of the two copies.
  EXPECT_TRUE(KRUtilities::removeTopic("scores/X7/game"));
  EXPECT_EQ(KRUtilities::getSubscriptions().size(), 1u);
}

TEST_F(TopicListTest, SettingsValuesSwitchOnlyTheirOwnFlag) {
  KRUtilities::createNewTopic("scores/X7/game");
  struct Case {
    std::string value;  // JSON text of the member's value
    bool on;
  };
  // Only the string "True", an empty string or null leave the flag on. Every other value turns it
  // off, including JSON true and the lowercase string "true".
  const std::vector<Case> cases = {
      {R"("True")", true}, {R"("")", true},     {"null", true},    {R"("False")", false},
      {R"("true")", false}, {"true", false},    {"1", false},      {R"("yes")", false},
  };
  for (const auto& c : cases) {
    // Start from the opposite so each case shows a change.
    const std::string opposite = c.on ? R"("False")" : R"("True")";
    // The entry is addressed here by the segment "X7" and on the next line by the full topic; both
    // forms reach entry 0.
    ASSERT_TRUE(KRUtilities::updateTopicSettings(R"({"topic":"X7","homeTeam":)" + opposite + "}"));
    ASSERT_TRUE(KRUtilities::updateTopicSettings(R"({"topic":"scores/X7/game","homeTeam":)" + c.value + "}"));
    MqttTopic expected;
    expected.topic = "scores/X7/game";
    expected.homeTeam = c.on;
    const MqttTopic entry = listed(0);
    EXPECT_EQ(entry.homeTeam, c.on) << c.value;
    // Compares the 36 bytes from homeTeam onward against a default MqttTopic that has only
    // homeTeam set. If the update changed any other flag in that span, the case fails.
    EXPECT_EQ(0, std::memcmp(&entry.homeTeam, &expected.homeTeam, 36)) << "other flags changed by " << c.value;
  }
  // One document can switch several flags at once.
  KRUtilities::updateTopicSettings(R"({"topic":"X7","matchNumber":"False","shotClock":"False"})");
  EXPECT_FALSE(listed(0).matchNumber);
  EXPECT_FALSE(listed(0).shotClock);
}

TEST_F(TopicListTest, DocumentsThatNameNoListedTopicChangeNothingAndBadTextIsReported) {
  KRUtilities::createNewTopic("scores/X7/game");
  // A missing, near-miss, empty or null topic still returns true and leaves homeTeam on. So does a
  // matching topic that carries only an unknown key.
  const std::vector<std::string> unchanged = {
      R"({"homeTeam":"False"})",                 R"({"topic":"X7-42","homeTeam":"False"})",
      R"({"topic":"","homeTeam":"False"})",      R"({"topic":null,"homeTeam":"False"})",
      R"({"topic":"X7","unknownKey":"False"})",
  };
  for (const auto& document : unchanged) {
    EXPECT_TRUE(KRUtilities::updateTopicSettings(document)) << document;
    EXPECT_TRUE(listed(0).homeTeam) << document;
  }
  // Text that is not a JSON object, including a valid array or string, returns false. It also
  // prints the error line on stdout, which is captured separately for each case.
  for (const std::string bad : {"not json", "[1,2]", "\"X7\"", "{\"topic\":"}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(KRUtilities::updateTopicSettings(bad)) << bad;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("An error has occurred in the topic settings"),
              std::string::npos);
  }
  EXPECT_TRUE(listed(0).homeTeam);
}

}  // namespace
