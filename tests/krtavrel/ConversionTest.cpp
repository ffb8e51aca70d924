/*
 * Tests TavrelToKR, which rewrites a JSON payload in place into an object of overlay fields. The
 * fields are keyed by their id, alongside "containsGlobals":"true". The helpers build the expected
 * fields. convert runs the conversion and parses the rewritten text. Subscriptions are reset
 * around each test because topic settings can switch fields off for later conversions.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "krtavrel/KRUtilities.h"
#include "support/TempDir.h"

using KRN::Tavrel::KRUtilities;
using nlohmann::json;

namespace {

// Every expected field carries type, id, value, checked false and global true. inputType is added
// only when given, so imageCount fields and some generic ones have none.
json field(const std::string& type, const std::string& id, const std::string& value, const char* inputType = nullptr) {
  json f = {{"type", type}, {"id", id}, {"value", value}, {"checked", false}, {"global", true}};
  if (inputType) f["inputType"] = inputType;
  return f;
}
json generic(const std::string& id, const std::string& value, const char* inputType = nullptr) {
  return field("generic", id, value, inputType);
}
json imageCount(const std::string& id, const std::string& value) { return field("imageCount", id, value); }

// Fields are keyed by their id, so list order does not matter and a repeated id keeps the last
// one.
json document(std::initializer_list<json> fields) {
  json out = {{"containsGlobals", "true"}};
  for (const auto& f : fields) out[f["id"].get<std::string>()] = f;
  return out;
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRUtilities::resetSubscriptions();
    KRUtilities::setLogPath(logDir_.file("KR_TavrelLog.log"));
  }
  void TearDown() override { KRUtilities::resetSubscriptions(); }

  // The payload is taken by value because TavrelToKR overwrites it with the converted text.
  static json convert(const std::string& topic, std::string payload) {
    KRUtilities::TavrelToKR(topic, payload);
    return json::parse(payload);
  }

  TempDir logDir_;
};

TEST_F(ConversionTest, PayloadsBecomeOverlayFields) {
  struct Case {
    const char* name;
    std::string payload;
    json expected;
  };
  // Rules shown by the cases: Home maps to team2 and Away to team1; a root key wins over the same
  // key in game_state, and a root null hides it; school names and sport are read only from
  // game_info and colours only from color; a sub-object of the wrong type counts as absent; Pos H
  // gives team2, V gives team1, anything else gives ""; bonus shows "hide" when the double bonus
  // is 1; Inning replaces Quarter; AtBat A gives top, H gives btm unless Pos is V; any other AtBat
  // is left out.
  const std::vector<Case> cases = {
      {"empty object", "{}", document({})},
      {"flat number", R"({"Home":45,"Away":"3"})",
       document({generic("team2-score", "45", "number"), generic("team1-score", "3", "number")})},
      {"root wins over game_state", R"({"Home":"7","game_state":{"Home":"9","Away":"3"}})",
       document({generic("team2-score", "7", "number"), generic("team1-score", "3", "number")})},
      {"root null hides game_state", R"({"Home":null,"game_state":{"Home":"9"}})", document({})},
      {"names outside game_info and colours outside color are ignored",
       R"({"team_home_school":"North","sport":"hockey","home_color":"red","game_state":{"away_color":"blue"}})",
       document({})},
      {"nested layout",
       R"({"game_state":{"Time":"12:34.56","Quarter":2,"Home Fouls":"4","Away TOL":"3","Down":"2","To Go":"7"},
           "game_info":{"team_home_school":"North","team_away_school":"South","sport":"football"},
           "color":{"home_color":"#ff0000","away_color":"#0000ff"},"unknown":"x"})",
       document({generic("game-time", "12:34", "text"), generic("period", "2"), generic("team2-fouls", "4", "text"),
                 imageCount("team1-timeouts", "3"), imageCount("team2-name", "North"),
                 imageCount("team1-name", "South"), imageCount("sportType", "football"),
                 imageCount("team2-color", "#ff0000"), imageCount("team1-color", "#0000ff"), imageCount("down", "2"),
                 imageCount("distance", "7")})},
      {"sub-objects of another type are absent", R"({"game_state":[1],"game_info":"x","color":5,"Out":true})",
       document({imageCount("outs", "true")})},
      {"possession home", R"({"Pos":"H"})", document({generic("possession-arrow", "team2")})},
      {"possession away", R"({"Pos":"V"})", document({generic("possession-arrow", "team1")})},
      {"possession other", R"({"Pos":"X"})", document({generic("possession-arrow", "")})},
      {"bonus and double bonus", R"({"Home Bonus":"1","Home Dbl Bonus":"1"})",
       document({generic("BNSvalue2", "hide", "text"), generic("DBNSvalue2", "show", "text")})},
      {"bonus alone", R"({"Away Bonus":"1"})", document({generic("BNSvalue1", "show", "text")})},
      {"bonus with double bonus 0", R"({"Home Bonus":1,"Home Dbl Bonus":0})",
       document({generic("BNSvalue2", "hide", "text"), generic("DBNSvalue2", "hide", "text")})},
      {"inning replaces quarter", R"({"Quarter":"4","Inning":"7"})", document({generic("period", "7")})},
      {"at bat away", R"({"AtBat":"A"})", document({imageCount("topBottom", "top")})},
      {"at bat home", R"({"AtBat":"H","Ball":"2","Strike":1,"HomeHits":"5","AwayErrors":"0"})",
       document({imageCount("topBottom", "btm"), imageCount("balls", "2"), imageCount("strikes", "1"),
                 imageCount("team2-hits", "5"), imageCount("team1-errors", "0")})},
      {"at bat home while visitors possess", R"({"AtBat":"H","Pos":"V"})",
       document({imageCount("topBottom", "top"), generic("possession-arrow", "team1")})},
      {"at bat neither side is left out", R"({"AtBat":"X"})", document({})},
      {"secondary time feeds two fields", R"({"Secondary Time":14,"HomeSetsWon":"2","AwaySetsWon":"1"})",
       document({imageCount("shot-time", "14"), imageCount("play-time", "14"), imageCount("team2-set-score", "2"),
                 imageCount("team1-set-score", "1")})},
      {"text is escaped", R"({"Home Fouls":"a\"b\\c\n</script>"})",
       document({generic("team2-fouls", "a\"b\\c\n</script>", "text")})},
  };
  // "any/topic" has no settings registered, so every field is kept.
  for (const auto& c : cases) EXPECT_EQ(convert("any/topic", c.payload), c.expected) << c.name;
}

TEST_F(ConversionTest, TimeRule) {
  // Examples of the time rule: "12:34.56" drops its fraction, while "0:45.37" keeps one digit of
  // it; "5.27" becomes "5" and "0.27" becomes "0.2"; ".5" yields no field at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12:34.56", "12:34"}, {"0:45.37", "0:45.3"}, {"5.27", "5"},  {"0.27", "0.2"},
      {"0:00.0", "0:00"},    {"8:00", "8:00"},      {".5", ""},     {"0:07.", "0:07."},
  };
  for (const auto& [time, expected] : cases) {
    const json out = convert("t", json({{"Time", time}}).dump());
    // An empty expectation means the field is absent, not present with an empty value.
    if (expected.empty()) {
      EXPECT_FALSE(out.contains("game-time")) << time;
    } else {
      // The default "" makes a missing field fail the comparison instead of throwing.
      EXPECT_EQ(out.value("/game-time/value"_json_pointer, ""), expected) << time;
    }
  }
}

// The output is a compact dump with keys in sorted order, so it can be compared as exact text.
TEST_F(ConversionTest, OutputIsCompactAndKeySorted) {
  std::string payload = R"({"Home":45})";
  KRUtilities::TavrelToKR("t", payload);
  EXPECT_EQ(payload,
            R"({"containsGlobals":"true","team2-score":{"checked":false,"global":true,"id":"team2-score",)"
            R"("inputType":"number","type":"generic","value":"45"}})");
}

// createNewTopic registers topics, and updateTopicSettings switches off the shot clock and the
// home double bonus for "scores/X7/game". With both off, shot-time and play-time vanish,
// DBNSvalue2 goes, and BNSvalue2 shows "show" instead of "hide".
TEST_F(ConversionTest, SwitchedOffFieldsAreLeftOutForTheTopicAndItsSerial) {
  KRUtilities::createNewTopic("scores/X7-42/game");
  KRUtilities::createNewTopic("scores/X7/game");
  ASSERT_TRUE(KRUtilities::updateTopicSettings(R"({"topic":"scores/X7/game","shotClock":"False"})"));
  ASSERT_TRUE(KRUtilities::updateTopicSettings(R"({"topic":"scores/X7/game","homeDblBns":"False"})"));
  const std::string payload = R"({"Secondary Time":14,"Home Bonus":"1","Home Dbl Bonus":"1"})";
  const json switchedOff = document({generic("BNSvalue2", "show", "text")});
  EXPECT_EQ(convert("scores/X7/game", payload), switchedOff);
  // The bare serial "X7" gets the same treatment as its listed topic.
  EXPECT_EQ(convert("X7", payload), switchedOff);
  // The neighbouring device and unlisted topics keep every field.
  EXPECT_EQ(convert("X7-42", payload).size(), 5u);
  // "X7-42" keeps all five entries, its own topic having no settings. "X7-4" shows that serials
  // match exactly, not by prefix.
  EXPECT_EQ(convert("X7-4", payload).size(), 5u);
}

TEST_F(ConversionTest, TextThatIsNoJsonObjectIsReportedAndKept) {
  // None of these is a parsable JSON object. Each prints the error message and leaves the payload
  // text unchanged.
  for (const std::string bad : {"<html>502</html>", "[1,2]", "", "{\"Home\":"}) {
    std::string payload = bad;
    testing::internal::CaptureStdout();
    KRUtilities::TavrelToKR("t", payload);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("An error has occurred in the conversion: "),
              std::string::npos)
        << bad;
    EXPECT_EQ(payload, bad);
  }
}

}  // namespace
