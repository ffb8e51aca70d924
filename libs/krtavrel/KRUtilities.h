// The library's topic list with its per-field switches, the conversion of the scoreboard
// cloud's game state into overlay field JSON, and the conversion log. Static operations
// only; any thread (the topic list and the log each have a lock of their own).
#pragma once

#include <string>
#include <vector>

#include "krtavrel/KRTavrelExport.h"
#include "krtavrel/MqttTopic.h"

namespace KRN::Tavrel {

class KRUtilities {
 public:
  KRUtilities() = delete;

  // Rewrites `payload` (the cloud's game state) as overlay field JSON, with the switches of
  // the listed topic that `topic` names. A payload that is not a JSON object is reported
  // on standard output and left as it was.
  KRTAVREL_EXPORT static void TavrelToKR(std::string topic, std::string& payload);
  // As TavrelToKR, but a payload that is not a JSON object throws the JSON library's error.
  static void convert(const std::string& topic, std::string& payload);

  KRTAVREL_EXPORT static void turnOnUtilitiesLog();
  KRTAVREL_EXPORT static void turnOffUtilitiesLog();
  // Appends one record (received text, converted text) to the conversion log; the first
  // call of the process starts the file afresh.
  static void writeOutToFile(std::string before, std::string after);
  // The log file, "KR_TavrelLog.log" in the current folder unless set; setting it starts
  // a fresh file with the next call of writeOutToFile.
  static void setLogPath(std::string path);

  // True with `index` at the first listed topic that `topic` names, false with `index` at
  // the number of listed topics. A text names a topic when it equals the whole topic or a
  // run of its "/"-separated segments: serial "X7" finds "scores/X7/game" but not
  // "scores/X7-42/game". An empty text names nothing.
  static bool findTopic(std::string topic, int& index);
  // Copies the listed topic that `topic` names into `out`; false when none.
  static bool lookupTopic(const std::string& topic, MqttTopic& out);
  // Appends `topic` with every field on and returns a copy of it.
  static MqttTopic createNewTopic(std::string topic);
  // A copy of the list, in subscription order.
  static std::vector<MqttTopic> getSubscriptions();
  // Removes the listed topic that `topic` names; false when none.
  static bool removeTopic(const std::string& topic);
  static void resetSubscriptions();
  // Applies one topic settings document ({"topic": ..., "<settings key>": "True"|"False"}).
  // False (with a line on standard output) when the text is not a JSON object.
  static bool updateTopicSettings(std::string settings);
};

}  // namespace KRN::Tavrel
