// One subscribed topic and the switches of the scoreboard fields its messages may fill.
// A plain value; the topic list that holds them is guarded by KRUtilities.
#pragma once

#include <string>

namespace KRN::Tavrel {

struct MqttTopic {
  std::string topic;
  // Every field is on until a settings document turns it off; a message of a topic that
  // is not listed converts with every field on, as a newly subscribed one does.
  bool homeTeam = true;
  bool awayTeam = true;
  bool homeScore = true;
  bool awayScore = true;
  bool time = true;
  bool shotClock = true;
  bool homeTOL = true;
  bool awayTOL = true;
  bool homeFouls = true;
  bool awayFouls = true;
  bool period = true;
  bool homeBns = true;
  bool homeDblBns = true;
  bool awayBns = true;
  bool awayDblBns = true;
  bool poss = true;
  bool homeColor = true;
  bool awayColor = true;
  bool sportType = true;
  bool down = true;
  bool toGo = true;
  bool ballOn = true;
  bool outs = true;
  bool balls = true;
  bool strikes = true;
  bool atBat = true;
  bool homeHits = true;
  bool awayHits = true;
  bool homeErrors = true;
  bool awayErrors = true;
  bool homeSetsWon = true;
  bool awaySetsWon = true;
  bool weightClass = true;
  bool playerHomeScore = true;
  bool playerAwayScore = true;
  bool matchNumber = true;
};

}  // namespace KRN::Tavrel
