// libFuzzer target over the scoreboard cloud library's game-state conversion and topic
// settings, which read text from the cloud and from the application. The input is one
// payload. Properties, with an independent JSON parser as the judge:
// - neither operation throws;
// - a payload that converts becomes one JSON object whose "containsGlobals" is the string
//   "true" and whose every other member is a field object carrying its own name as "id",
//   a string "value", "checked" false and "global" true;
// - a payload that does not convert is left exactly as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "krtavrel/KRUtilities.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input, const std::string& output) {
  std::fprintf(stderr, "%s\n  input:  [%s]\n  output: [%s]\n", what, input.c_str(), output.c_str());
  std::abort();
}

void prepare() {
  static const bool ready = [] {
    using KRN::Tavrel::KRUtilities;
    KRUtilities::setLogPath("/dev/null");
    KRUtilities::resetSubscriptions();
    KRUtilities::createNewTopic("scores/X7/game");
    KRUtilities::updateTopicSettings(R"({"topic":"X7","awayScore":"False","homeDblBns":"False"})");
    return true;
  }();
  (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using KRN::Tavrel::KRUtilities;
  prepare();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string payload = input;
  try {
    KRUtilities::TavrelToKR(size % 2 ? "scores/X7/game" : "X7-4", payload);
    KRUtilities::updateTopicSettings(input);
  } catch (...) {
    fail("an exception escaped", input, payload);
  }
  if (payload == input) return 0;
  const auto out = nlohmann::json::parse(payload, nullptr, false);
  if (!out.is_object() || out.value("containsGlobals", "") != "true") fail("not a converted document", input, payload);
  for (const auto& [name, field] : out.items()) {
    if (name == "containsGlobals") continue;
    if (!field.is_object() || field.value("id", "") != name || !field.contains("value") ||
        !field["value"].is_string() || field.value("checked", true) || !field.value("global", false))
      fail("malformed field", input, payload);
  }
  return 0;
}
