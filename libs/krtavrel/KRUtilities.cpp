/*
 * Converts scoreboard-cloud MQTT payloads into the overlay's field JSON and keeps the process-wide
 * topic list that decides which fields each topic carries. KRUtilities::convert looks up the
 * topic's flag record, reads each enabled field from the payload, reshapes it by its rule and
 * writes one field object per id, logging the before and after text through writeOutToFile. The
 * topic list and the log settings are function-local statics, each behind its own mutex, so these
 * static methods can be called from any thread. updateTopicSettings edits the flags of a listed
 * topic in place, and later conversions see the change.
 */
#include "krtavrel/KRUtilities.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <array>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>

#include "krtavrel/KRConsole.h"

namespace KRN::Tavrel {

namespace {

// Member names and type words of the overlay field JSON.
const std::string KEY_ID = "id";
const std::string KEY_CHECKED = "checked";
const std::string KEY_CONTAINS_GLOBALS = "containsGlobals";
const std::string KEY_GLOBAL = "global";
const std::string KEY_INPUT_TYPE = "inputType";
const std::string KEY_TYPE = "type";
const std::string KEY_VALUE = "value";
const std::string TYPE_GENERIC = "generic";
const std::string TYPE_IMAGE_COUNT = "imageCount";
const std::string INPUT_TYPE_NUMBER = "number";
const std::string INPUT_TYPE_TEXT = "text";

// Member of the settings document that names the topic to change, and the only text that switches
// a settings flag on besides an empty value.
constexpr const char* kLIB_TOPIC = "topic";
constexpr const char* kLIB_TRUE_VALUE = "True";

// Payload members: the cloud keys are looked for at the top level, in game_state, in game_info or
// in color, as each row's Place says.
constexpr const char* kTAVREL_GAME_STATE = "game_state";
constexpr const char* kTAVREL_GAME_INFO = "game_info";
constexpr const char* kTAVREL_COLOR = "color";
constexpr const char* kTAVREL_HOME_VALUE = "H";
constexpr const char* kTAVREL_AWAY_VALUE = "A";
constexpr const char* kTAVREL_AWAY_VALUE_2 = "V";

// Values written to the overlay; the home side is "team2" and the away side "team1", matching the
// field ids below.
constexpr const char* kKRN_POSSESSION_HOME_VALUE = "team2";
constexpr const char* kKRN_POSSESSION_AWAY_VALUE = "team1";
constexpr const char* kKRN_SHOW_VALUE = "show";
constexpr const char* kKRN_HIDE_VALUE = "hide";
constexpr const char* kKRN_AT_BAT_TOP_VALUE = "top";
constexpr const char* kKRN_AT_BAT_BTM_VALUE = "btm";

const std::string kLogName = "KR_TavrelLog.log";

// Links a settings-document key to the MqttTopic flag it sets; the same table also switches every
// flag on in createNewTopic.
struct SettingsKey {
  const char* key;
  bool MqttTopic::*flag;
};

// The settings keys in the order of the topic record's flags.
constexpr std::array<SettingsKey, 36> kSettingsKeys{{
    {"homeTeam", &MqttTopic::homeTeam},
    {"awayTeam", &MqttTopic::awayTeam},
    {"homeScore", &MqttTopic::homeScore},
    {"awayScore", &MqttTopic::awayScore},
    {"time", &MqttTopic::time},
    {"shotClock", &MqttTopic::shotClock},
    {"homeTOL", &MqttTopic::homeTOL},
    {"awayTOL", &MqttTopic::awayTOL},
    {"homeFouls", &MqttTopic::homeFouls},
    {"awayFouls", &MqttTopic::awayFouls},
    {"period", &MqttTopic::period},
    {"homeBns", &MqttTopic::homeBns},
    {"homeDblBns", &MqttTopic::homeDblBns},
    {"awayBns", &MqttTopic::awayBns},
    {"awayDblBns", &MqttTopic::awayDblBns},
    {"poss", &MqttTopic::poss},
    {"homeColor", &MqttTopic::homeColor},
    {"awayColor", &MqttTopic::awayColor},
    {"sportType", &MqttTopic::sportType},
    {"down", &MqttTopic::down},
    {"toGo", &MqttTopic::toGo},
    {"ballOn", &MqttTopic::ballOn},
    {"outs", &MqttTopic::outs},
    {"balls", &MqttTopic::balls},
    {"strikes", &MqttTopic::strikes},
    {"atBat", &MqttTopic::atBat},
    {"homeHits", &MqttTopic::homeHits},
    {"awayHits", &MqttTopic::awayHits},
    {"homeErrors", &MqttTopic::homeErrors},
    {"awayErrors", &MqttTopic::awayErrors},
    {"homeSetsWon", &MqttTopic::homeSetsWon},
    {"awaySetsWon", &MqttTopic::awaySetsWon},
    {"weightClass", &MqttTopic::weightClass},
    {"playerHomeScore", &MqttTopic::playerHomeScore},
    {"playerAwayScore", &MqttTopic::playerAwayScore},
    {"matchNumber", &MqttTopic::matchNumber},
}};

// RootThenGameState reads the top-level member first and falls back to the game_state object; the
// other two read only their own sub-object.
enum class Place { RootThenGameState, GameInfo, Color };
enum class Rule { AsRead, Time, Possession, HomeBonus, AwayBonus, ShowHide, AtBat };

// One overlay field: where to read it, which topic flag enables it, the type and input type to
// write, and how to reshape the value.
struct FieldRow {
  const char* fieldId;
  const char* cloudKey;
  Place place;
  bool MqttTopic::*flag;
  const std::string* type;
  const std::string* inputType;  // null: not written
  Rule rule;
};

// Rows in conversion order; a later row with the same field id replaces the earlier one.
const std::array<FieldRow, 33> kFieldRows{{
    {"game-time", "Time", Place::RootThenGameState, &MqttTopic::time, &TYPE_GENERIC, &INPUT_TYPE_TEXT, Rule::Time},
    {"team2-score", "Home", Place::RootThenGameState, &MqttTopic::homeScore, &TYPE_GENERIC, &INPUT_TYPE_NUMBER, Rule::AsRead},
    {"team1-score", "Away", Place::RootThenGameState, &MqttTopic::awayScore, &TYPE_GENERIC, &INPUT_TYPE_NUMBER, Rule::AsRead},
    {"possession-arrow", "Pos", Place::RootThenGameState, &MqttTopic::poss, &TYPE_GENERIC, nullptr, Rule::Possession},
    {"BNSvalue2", "Home Bonus", Place::RootThenGameState, &MqttTopic::homeBns, &TYPE_GENERIC, &INPUT_TYPE_TEXT, Rule::HomeBonus},
    {"DBNSvalue2", "Home Dbl Bonus", Place::RootThenGameState, &MqttTopic::homeDblBns, &TYPE_GENERIC, &INPUT_TYPE_TEXT, Rule::ShowHide},
    {"BNSvalue1", "Away Bonus", Place::RootThenGameState, &MqttTopic::awayBns, &TYPE_GENERIC, &INPUT_TYPE_TEXT, Rule::AwayBonus},
    {"DBNSvalue1", "Away Dbl Bonus", Place::RootThenGameState, &MqttTopic::awayDblBns, &TYPE_GENERIC, &INPUT_TYPE_TEXT, Rule::ShowHide},
    {"team2-fouls", "Home Fouls", Place::RootThenGameState, &MqttTopic::homeFouls, &TYPE_GENERIC, &INPUT_TYPE_TEXT, Rule::AsRead},
    {"team1-fouls", "Away Fouls", Place::RootThenGameState, &MqttTopic::awayFouls, &TYPE_GENERIC, &INPUT_TYPE_TEXT, Rule::AsRead},
    {"period", "Quarter", Place::RootThenGameState, &MqttTopic::period, &TYPE_GENERIC, nullptr, Rule::AsRead},
    {"period", "Inning", Place::RootThenGameState, &MqttTopic::period, &TYPE_GENERIC, nullptr, Rule::AsRead},
    {"team2-timeouts", "Home TOL", Place::RootThenGameState, &MqttTopic::homeTOL, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team1-timeouts", "Away TOL", Place::RootThenGameState, &MqttTopic::awayTOL, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team2-name", "team_home_school", Place::GameInfo, &MqttTopic::homeTeam, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team1-name", "team_away_school", Place::GameInfo, &MqttTopic::awayTeam, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"sportType", "sport", Place::GameInfo, &MqttTopic::sportType, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team2-color", "home_color", Place::Color, &MqttTopic::homeColor, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team1-color", "away_color", Place::Color, &MqttTopic::awayColor, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"down", "Down", Place::RootThenGameState, &MqttTopic::down, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"distance", "To Go", Place::RootThenGameState, &MqttTopic::toGo, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"outs", "Out", Place::RootThenGameState, &MqttTopic::outs, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"balls", "Ball", Place::RootThenGameState, &MqttTopic::balls, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"strikes", "Strike", Place::RootThenGameState, &MqttTopic::strikes, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"topBottom", "AtBat", Place::RootThenGameState, &MqttTopic::atBat, &TYPE_IMAGE_COUNT, nullptr, Rule::AtBat},
    {"team2-set-score", "HomeSetsWon", Place::RootThenGameState, &MqttTopic::homeSetsWon, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team1-set-score", "AwaySetsWon", Place::RootThenGameState, &MqttTopic::awaySetsWon, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team2-hits", "HomeHits", Place::RootThenGameState, &MqttTopic::homeHits, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team1-hits", "AwayHits", Place::RootThenGameState, &MqttTopic::awayHits, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team2-errors", "HomeErrors", Place::RootThenGameState, &MqttTopic::homeErrors, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"team1-errors", "AwayErrors", Place::RootThenGameState, &MqttTopic::awayErrors, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"shot-time", "Secondary Time", Place::RootThenGameState, &MqttTopic::shotClock, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
    {"play-time", "Secondary Time", Place::RootThenGameState, &MqttTopic::shotClock, &TYPE_IMAGE_COUNT, nullptr, Rule::AsRead},
}};

// Indices into kFieldRows read by other rows' rules (possession for AtBat, the double bonus rows
// for the bonus rows); they must follow any reordering of the table.
constexpr size_t kPossessionRow = 3;
constexpr size_t kHomeDoubleBonusRow = 5;
constexpr size_t kAwayDoubleBonusRow = 7;

// Guards the topic list; lookups and the use of their result happen under it.
std::mutex& subscriptionsMutex() {
  static std::mutex mutex;
  return mutex;
}
// Topic records in the order they were added; findLocked returns the first match, so an earlier
// entry wins over a later one.
std::vector<MqttTopic>& subscriptions() {
  static std::vector<MqttTopic> list;
  return list;
}

// firstRun makes the next write truncate the file and put a banner; writingLog only gates the
// per-payload entries.
struct LogState {
  std::mutex mutex;
  bool firstRun = true;
  bool writingLog = false;
  std::string path = kLogName;
};
LogState& logState() {
  static LogState state;
  return state;
}

// True when text appears in topic as whole '/'-separated segments: "court1" names
// "scores/court1/live" but not "scores/court10"; every occurrence is tried, so "court1" still
// matches "court10/court1". Empty text names nothing.
bool namesTopic(const std::string& text, const std::string& topic) {
  if (text.empty()) return false;
  for (size_t at = topic.find(text); at != std::string::npos; at = topic.find(text, at + 1)) {
    const size_t end = at + text.size();
    const bool startsSegment = at == 0 || topic[at - 1] == '/';
    const bool endsSegment = end == topic.size() || topic[end] == '/';
    if (startsSegment && endsSegment) return true;
  }
  return false;
}

// Index of the first listed topic that text names, or -1; the caller must hold subscriptionsMutex.
int findLocked(const std::string& text) {
  const auto& list = subscriptions();
  for (size_t i = 0; i < list.size(); ++i)
    if (namesTopic(text, list[i].topic)) return static_cast<int>(i);
  return -1;
}

// A value read as text: strings unchanged, numbers and booleans in their text form; a null
// or a value without a text form is empty.
std::string readText(const Poco::JSON::Object::Ptr& object, const char* key) {
  try {
    const Poco::Dynamic::Var value = object->get(key);
    if (value.isEmpty()) return {};
    return value.convert<std::string>();
  } catch (const Poco::Exception&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
}

// Null when no object can be had under the key; callers test the pointer before use.
Poco::JSON::Object::Ptr subObject(const Poco::JSON::Object::Ptr& root, const char* key) {
  try {
    return root->getObject(key);
  } catch (const Poco::Exception&) {
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Keeps one decimal only when the whole part starts with '0' and is not "0:00": "0:45.67" gives
// "0:45.6", "12:34.5" gives "12:34", "0:00.3" gives "0:00", and a time without a dot is unchanged.
std::string applyTimeRule(const std::string& time) {
  const size_t dot = time.find('.');
  if (dot == std::string::npos) return time;
  const std::string cut = time.substr(0, dot + 2);
  const std::string whole = time.substr(0, dot);
  if (whole.empty() || whole[0] != '0' || whole == "0:00") return whole;
  return cut;
}

// Only the exact text "1" shows; anything else, such as "0" or "true", hides.
std::string showOrHide(const std::string& value) { return value == "1" ? kKRN_SHOW_VALUE : kKRN_HIDE_VALUE; }

}  // namespace

// Catches every failure, so on a parse error or a throw the payload is left as it came in and only
// a line is printed.
void KRUtilities::TavrelToKR(std::string topic, std::string& payload) {
  try {
    convert(topic, payload);
  } catch (const Poco::Exception& e) {
    printLine("An error has occurred in the conversion: " + e.displayText());
  } catch (const std::exception& e) {
    printLine(std::string("An error has occurred in the conversion: ") + e.what());
  } catch (...) {
    printLine("An unknown error has occurred in the conversion.");
  }
}

// Two passes: every enabled value is read first because the bonus and at-bat rules look at other
// rows' values, then the field objects are built.
void KRUtilities::convert(const std::string& topic, std::string& payload) {
  MqttTopic settings;
  // The result is not checked; a topic that is not listed converts with the flags of a
  // default-constructed record.
  lookupTopic(topic, settings);

  Poco::JSON::Object output;
  Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
  const Poco::JSON::Object::Ptr root = parser.parse(payload).extract<Poco::JSON::Object::Ptr>();
  if (!root) throw Poco::JSON::JSONException("the payload is not a JSON object");

  const auto gameState = subObject(root, kTAVREL_GAME_STATE);
  const auto gameInfo = subObject(root, kTAVREL_GAME_INFO);
  const auto color = subObject(root, kTAVREL_COLOR);

  // One slot per row, empty when the flag is off, the key is missing or the value has no text;
  // empty slots are skipped in the second pass.
  std::array<std::string, kFieldRows.size()> values;
  for (size_t i = 0; i < kFieldRows.size(); ++i) {
    const FieldRow& row = kFieldRows[i];
    if (!(settings.*row.flag)) continue;
    switch (row.place) {
      // A top-level member wins even if game_state also has it; "Secondary Time" feeds both
      // shot-time and play-time.
      case Place::RootThenGameState:
        if (root->has(row.cloudKey))
          values[i] = readText(root, row.cloudKey);
        else if (gameState && gameState->has(row.cloudKey))
          values[i] = readText(gameState, row.cloudKey);
        break;
      case Place::GameInfo:
        if (gameInfo && gameInfo->has(row.cloudKey)) values[i] = readText(gameInfo, row.cloudKey);
        break;
      case Place::Color:
        if (color && color->has(row.cloudKey)) values[i] = readText(color, row.cloudKey);
        break;
    }
    // The time rule runs on the raw read so the second pass can treat Time like AsRead.
    if (row.rule == Rule::Time) values[i] = applyTimeRule(values[i]);
  }

  // A throw while building drops every field already built, and the payload becomes "{}".
  try {
    // Written as the string "true", not a JSON boolean.
    output.set(KEY_CONTAINS_GLOBALS, std::string("true"));
    for (size_t i = 0; i < kFieldRows.size(); ++i) {
      const FieldRow& row = kFieldRows[i];
      const std::string& read = values[i];
      // Being skipped, an empty value writes no field at all rather than a field with an empty
      // value.
      if (read.empty()) continue;
      std::string value;
      switch (row.rule) {
        case Rule::AsRead:
        case Rule::Time:
          value = read;
          break;
        // "H" maps to team2 and "V" to team1; any other text such as "A" leaves the value empty
        // but still writes the field.
        case Rule::Possession:
          value = read == kTAVREL_HOME_VALUE ? kKRN_POSSESSION_HOME_VALUE
                  : read == kTAVREL_AWAY_VALUE_2 ? kKRN_POSSESSION_AWAY_VALUE
                                                 : "";
          break;
        // The single bonus shows only when it reads "1" and the double bonus slot is empty: with
        // Home Bonus "1" and Home Dbl Bonus "1" it hides while the double bonus row shows.
        case Rule::HomeBonus:
          value = read == "1" && values[kHomeDoubleBonusRow].empty() ? kKRN_SHOW_VALUE : kKRN_HIDE_VALUE;
          break;
        case Rule::AwayBonus:
          value = read == "1" && values[kAwayDoubleBonusRow].empty() ? kKRN_SHOW_VALUE : kKRN_HIDE_VALUE;
          break;
        case Rule::ShowHide:
          value = showOrHide(read);
          break;
        // "A" or a possession read of "V" gives top, "H" gives btm; any other text writes no
        // field.
        case Rule::AtBat:
          if (read == kTAVREL_AWAY_VALUE || values[kPossessionRow] == kTAVREL_AWAY_VALUE_2)
            value = kKRN_AT_BAT_TOP_VALUE;
          else if (read == kTAVREL_HOME_VALUE)
            value = kKRN_AT_BAT_BTM_VALUE;
          else
            continue;  // neither top nor bottom: an entry without id and value helps no overlay
          break;
      }
      // Example result keyed by id: "team2-score":
      // {"type":"generic","id":"team2-score","inputType":"number","value":"12","checked":false,"global":true}.
      Poco::JSON::Object::Ptr field = new Poco::JSON::Object();
      field->set(KEY_TYPE, *row.type);
      field->set(KEY_ID, std::string(row.fieldId));
      if (row.inputType) field->set(KEY_INPUT_TYPE, *row.inputType);
      field->set(KEY_VALUE, value);
      field->set(KEY_CHECKED, false);
      field->set(KEY_GLOBAL, true);
      // Setting an existing key replaces it, so for "period" the Inning row overwrites the Quarter
      // row when both are read.
      output.set(row.fieldId, field);
    }
  } catch (const Poco::Exception&) {
    output = Poco::JSON::Object();
  } catch (const std::exception&) {
    output = Poco::JSON::Object();
  }

  // The log gets the untouched input, and only afterwards is the payload replaced by the converted
  // text.
  std::ostringstream text;
  output.stringify(text, 0, -1);
  writeOutToFile(payload, text.str());
  payload = text.str();
}

void KRUtilities::turnOnUtilitiesLog() {
  auto& state = logState();
  std::lock_guard lock(state.mutex);
  state.writingLog = true;
}

void KRUtilities::turnOffUtilitiesLog() {
  auto& state = logState();
  std::lock_guard lock(state.mutex);
  state.writingLog = false;
}

// An empty path restores the default file name; resetting firstRun makes the next write truncate
// the new file.
void KRUtilities::setLogPath(std::string path) {
  auto& state = logState();
  std::lock_guard lock(state.mutex);
  state.path = path.empty() ? kLogName : std::move(path);
  state.firstRun = true;
}

// The lock is held across file writes, so entries from concurrent conversions never interleave.
void KRUtilities::writeOutToFile(std::string before, std::string after) {
  auto& state = logState();
  std::lock_guard lock(state.mutex);
  const std::string rule(75, '-');
  try {
    // The banner is written on the first call even while logging is off, so the file is truncated
    // once per path.
    if (state.firstRun) {
      state.firstRun = false;
      std::ofstream file(state.path, std::ios::out | std::ios::trunc | std::ios::binary);
      if (file) {
        file << '\n' << rule << "\n\n"
             << std::string(26, '-') << "TAVREL-TO-CORVANE" << std::string(26, '-') << "\n\n"
             << rule << '\n';
      }
    }
    // Each entry opens the file in append mode and closes it at scope end, so the file can be read
    // while the program runs.
    if (state.writingLog) {
      std::ofstream file(state.path, std::ios::out | std::ios::app | std::ios::binary);
      if (file) {
        file << "Tavrel\n" << before << '\n' << "Corvane\n" << after << '\n' << '\n' << rule << '\n';
      }
    }
  } catch (const std::exception&) {
    // The log is a diagnostic aid; a full disk must not stop the scores.
  }
}

// When not found, index is the list size, the slot the next createNewTopic would fill.
bool KRUtilities::findTopic(std::string topic, int& index) {
  std::lock_guard lock(subscriptionsMutex());
  const int found = findLocked(topic);
  index = found >= 0 ? found : static_cast<int>(subscriptions().size());
  return found >= 0;
}

// Copies the record out under the lock so the caller can use it after the list changes.
bool KRUtilities::lookupTopic(const std::string& topic, MqttTopic& out) {
  std::lock_guard lock(subscriptionsMutex());
  const int found = findLocked(topic);
  if (found < 0) return false;
  out = subscriptions()[static_cast<size_t>(found)];
  return true;
}

// Every flag starts on, and the entry is appended without looking for an existing one; a duplicate
// stays behind the first for lookups.
MqttTopic KRUtilities::createNewTopic(std::string topic) {
  MqttTopic entry;
  entry.topic = std::move(topic);
  for (const auto& key : kSettingsKeys) entry.*key.flag = true;
  std::lock_guard lock(subscriptionsMutex());
  subscriptions().push_back(entry);
  return entry;
}

// Returns a copy taken under the lock, not a view of the live list.
std::vector<MqttTopic> KRUtilities::getSubscriptions() {
  std::lock_guard lock(subscriptionsMutex());
  return subscriptions();
}

// Removes only the first entry that the text names, matched by segments as in namesTopic.
bool KRUtilities::removeTopic(const std::string& topic) {
  std::lock_guard lock(subscriptionsMutex());
  const int found = findLocked(topic);
  if (found < 0) return false;
  subscriptions().erase(subscriptions().begin() + found);
  return true;
}

void KRUtilities::resetSubscriptions() {
  std::lock_guard lock(subscriptionsMutex());
  subscriptions().clear();
}

// False only when the text does not parse or is not an object; a missing, null or unlisted topic
// is still true and changes nothing.
bool KRUtilities::updateTopicSettings(std::string settings) {
  Poco::JSON::Object::Ptr document;
  try {
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
    document = parser.parse(settings).extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception& e) {
    printLine("An error has occurred in the topic settings: " + e.displayText());
    return false;
  } catch (const std::exception& e) {
    printLine(std::string("An error has occurred in the topic settings: ") + e.what());
    return false;
  }
  if (!document) {
    printLine("An error has occurred in the topic settings: not a JSON object");
    return false;
  }
  // The topic member is matched by segments, so a settings document naming one segment edits the
  // first listed topic that contains it.
  if (!document->has(kLIB_TOPIC)) return true;
  const Poco::Dynamic::Var topicValue = document->get(kLIB_TOPIC);
  if (topicValue.isEmpty()) return true;
  std::string topic;
  try {
    topic = topicValue.convert<std::string>();
  } catch (const Poco::Exception&) {
    return true;
  }

  std::lock_guard lock(subscriptionsMutex());
  const int found = findLocked(topic);
  if (found < 0) return true;
  MqttTopic& entry = subscriptions()[static_cast<size_t>(found)];
  if (entry.topic.empty()) return true;
  // Keys absent from the document leave their flags as they were; a present key turns its flag on
  // when its value is empty or null or exactly "True", and off for any other value.
  for (const auto& key : kSettingsKeys) {
    if (!document->has(key.key)) continue;
    const std::string text = readText(document, key.key);
    entry.*key.flag = text.empty() || text == kLIB_TRUE_VALUE;
  }
  return true;
}

}  // namespace KRN::Tavrel
