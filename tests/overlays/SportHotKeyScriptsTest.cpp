/*
 * Checks the hot-key table against a literal map of 25 notification names and their page scripts.
 * It also checks that each SportHotKeyObserver sends every table script posted on a
 * NotificationCenter to its own page callback. Two observers act as two open form pages, and
 * destroying one must silence it while the other keeps receiving.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "overlays/SportHotKeyObserver.h"
#include "overlays/SportHotKeyScripts.h"
#include "platform/NotificationCenter.h"

TEST(SportHotKeyScripts, TheTwentyFiveNotificationsEachPressTheirControl) {
  // The scripts are written out in full, and each must match the table byte for byte, so an edit
  // to any selector or JavaScript in the table must be mirrored here.
  const std::map<std::string, std::string> expected = {
      {"StartStopCpClock", "$('#start-time').click()"},
      {"FootballToggleDownDistVisibility", "$('div.showhideDownDist').click()"},
      {"FootballFirstAnd10", "$('#reset-downs').click()"},
      {"FootballToggleFlagVisibility", "$('div.showhideFlag').click()"},
      {"SoccerAwayGoal", "$('#team1-score').siblings('.numPlusBtn').mousedown()"},
      {"SoccerHomeGoal", "$('#team2-score').siblings('.numPlusBtn').mousedown()"},
      {"VolleyballAwayPoint",
       "$team1Score = $('#team1-score'); $team1Score.val(parseInt($team1Score.val()) + 1).change();"},
      {"VolleyballHomePoint",
       "$team2Score = $('#team2-score'); $team2Score.val(parseInt($team2Score.val()) + 1).change();"},
      {"VolleyballNextSet",
       "$period = $('#period'); if ($period.val() == 'Set 5') { $period.val('final').change(); "
       "$('#team1-score, #team2-score').val(0).change(); } else if ($period.val() != 'final') { "
       "$period.val('Set ' + (parseInt($period.val().slice($period.val().length - 1, $period.val().length)) + "
       "1)).change(); $('#team1-score, #team2-score').val(0).change(); }"},
      {"VolleyballAwaySetPoint",
       "$team1SetScore = $('#team1-set-score'); $team1SetScore.val(parseInt($team1SetScore.val()) + 1).change();"},
      {"VolleyballHomeSetPoint",
       "$team2SetScore = $('#team2-set-score'); $team2SetScore.val(parseInt($team2SetScore.val()) + 1).change();"},
      {"VolleyballToggleMatchScoreVisibility", "$('div.showhideMatchScore').click()"},
      {"BasketballAwayOnePoint", "cp.score.modify('1','add',1);"},
      {"BasketballAwayTwoPoints", "cp.score.modify('1','add',2);"},
      {"BasketballAwayThreePoints", "cp.score.modify('1','add',3);"},
      {"BasketballHomeOnePoint", "cp.score.modify('2','add',1);"},
      {"BasketballHomeTwoPoints", "cp.score.modify('2','add',2);"},
      {"BasketballHomeThreePoints", "cp.score.modify('2','add',3);"},
      {"BaseballAwayPoint",
       "$team1Score = $('#team1-score'); $team1Score.val(parseInt($team1Score.val()) + 1).change();"},
      {"BaseballHomePoint",
       "$team2Score = $('#team2-score'); $team2Score.val(parseInt($team2Score.val()) + 1).change();"},
      {"BaseballHomeRun", "$('#homerun-btn').click()"},
      {"BaseballAddBall", "$('#balls').siblings('.numPlusBtn').mousedown()"},
      {"BaseballAddStrike", "$('#strikes').siblings('.numPlusBtn').mousedown()"},
      {"BaseballAddOut", "$('#outs').siblings('.numPlusBtn').mousedown()"},
      {"BaseballReset", "$('#reset-btn').click()"},
  };
  // If the count is wrong, ASSERT stops here, before the loop reports a long run of mismatches.
  ASSERT_EQ(SportHotKeyScripts::table().size(), 25u);
  std::set<std::string> seen;
  for (const auto& entry : SportHotKeyScripts::table()) {
    SCOPED_TRACE(entry.notification);
    // set::insert returns false for a repeat, which catches a notification that appears twice in
    // the table.
    EXPECT_TRUE(seen.insert(entry.notification).second) << "listed twice";
    // This is ASSERT rather than EXPECT because expected.at below would throw for a name missing
    // from the map.
    ASSERT_TRUE(expected.count(entry.notification));
    EXPECT_EQ(entry.script, expected.at(entry.notification));
    EXPECT_EQ(SportHotKeyScripts::scriptFor(entry.notification), expected.at(entry.notification));
  }
  // Lookup is exact: the empty string, names outside the table and a lowercase spelling of a real
  // name all give no script.
  for (const char* other : {"", "Camera1Cut", "CaptureReplay", "soccerawaygoal"}) {
    EXPECT_FALSE(SportHotKeyScripts::scriptFor(other).has_value()) << other;
  }
}

TEST(SportHotKeyObserver, AHotKeyReachesEveryOpenFormPageUntilItCloses) {
  NotificationCenter center;
  std::vector<std::string> first, second;
  // The unique_ptr lets the test destroy this page partway through with reset().
  auto pageOne = std::make_unique<SportHotKeyObserver>(
      center, [&](const std::string& script) { first.push_back(script); }, nullptr);
  auto pageTwo = std::make_unique<SportHotKeyObserver>(
      center, [&](const std::string& script) { second.push_back(script); }, nullptr);

  std::vector<std::string> all;
  for (const auto& entry : SportHotKeyScripts::table()) {
    // Notifications are posted in table order, so each page should record the scripts in that same
    // order.
    center.post(entry.notification);
    all.push_back(entry.script);
  }
  // A name outside the table must add nothing, and the equality checks below confirm this for both
  // pages.
  center.post("Camera1Cut");
  EXPECT_EQ(first, all);
  EXPECT_EQ(second, all);

  // A closed page no longer answers; the other one still does.
  pageOne.reset();
  center.post("BaseballAddOut");
  // The destroyed page's list keeps its earlier size because it received nothing after reset().
  EXPECT_EQ(first.size(), all.size());
  ASSERT_EQ(second.size(), all.size() + 1);
  // The new script is the table's BaseballAddOut entry.
  EXPECT_EQ(second.back(), "$('#outs').siblings('.numPlusBtn').mousedown()");
}
