/*
 * Holds the fixed table that pairs each sport notification name with the page script to run, and
 * looks a script up by name. The table is built once on first use and handed out by reference;
 * scriptFor scans it in order.
 */
#include "overlays/SportHotKeyScripts.h"

namespace {

// Reads team 1's score field as an integer, adds one and fires change so the page reacts.
// Volleyball and baseball share this script and kHomePoint.
constexpr const char* kAwayPoint =
    "$team1Score = $('#team1-score'); $team1Score.val(parseInt($team1Score.val()) + 1).change();";
// kHomePoint does the same for team 2. In kNextSet only the last character of the period is
// parsed: "Set 3" gives 3 + 1, so "Set 4".
constexpr const char* kHomePoint =
    "$team2Score = $('#team2-score'); $team2Score.val(parseInt($team2Score.val()) + 1).change();";
// "Set 5" ends the match; any other set moves on by one; "final" stays. Scores restart at 0.
constexpr const char* kNextSet =
    "$period = $('#period'); if ($period.val() == 'Set 5') { $period.val('final').change(); "
    "$('#team1-score, #team2-score').val(0).change(); } else if ($period.val() != 'final') { "
    "$period.val('Set ' + (parseInt($period.val().slice($period.val().length - 1, $period.val().length)) + 1))"
    ".change(); $('#team1-score, #team2-score').val(0).change(); }";

}  // namespace

// A function-local static, built once on the first call (thread-safe since C++11) and never
// changed, so every caller sees the same entries in the same order.
const std::vector<SportHotKeyScripts::Entry>& SportHotKeyScripts::table() {
  static const std::vector<Entry> entries = {
      {"StartStopCpClock", "$('#start-time').click()"},
      {"FootballToggleDownDistVisibility", "$('div.showhideDownDist').click()"},
      {"FootballFirstAnd10", "$('#reset-downs').click()"},
      {"FootballToggleFlagVisibility", "$('div.showhideFlag').click()"},
      {"SoccerAwayGoal", "$('#team1-score').siblings('.numPlusBtn').mousedown()"},
      {"SoccerHomeGoal", "$('#team2-score').siblings('.numPlusBtn').mousedown()"},
      {"VolleyballAwayPoint", kAwayPoint},
      {"VolleyballHomePoint", kHomePoint},
      {"VolleyballNextSet", kNextSet},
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
      {"BaseballAwayPoint", kAwayPoint},
      {"BaseballHomePoint", kHomePoint},
      {"BaseballHomeRun", "$('#homerun-btn').click()"},
      {"BaseballAddBall", "$('#balls').siblings('.numPlusBtn').mousedown()"},
      {"BaseballAddStrike", "$('#strikes').siblings('.numPlusBtn').mousedown()"},
      {"BaseballAddOut", "$('#outs').siblings('.numPlusBtn').mousedown()"},
      {"BaseballReset", "$('#reset-btn').click()"},
  };
  return entries;
}

// A linear scan in table order. A name matches only on its exact text, and the script is returned
// as a copy.
std::optional<std::string> SportHotKeyScripts::scriptFor(std::string_view notification) {
  for (const Entry& entry : table()) {
    if (notification == entry.notification) return std::string(entry.script);
  }
  return std::nullopt;
}
