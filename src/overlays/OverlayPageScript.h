// The script texts the system evaluates in overlay pages. Outside text reaches a page
// only as parsed JSON or as an escaped string literal, and a function is called by name
// only when the name is a plain identifier path ("a.b.c"). Pure functions: any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

class OverlayPageScript {
 public:
  // "name" or "a.b.c" where each part is a script identifier (letters, digits, _ and $,
  // not starting with a digit).
  static bool isIdentifierPath(std::string_view name);
  // A single-quoted script string literal that evaluates to exactly `text`.
  static std::string stringLiteral(std::string_view text);
  // "name(arg1,arg2)" with the arguments as JSON; none when the name is not an identifier path.
  static std::optional<std::string> functionCall(std::string_view name, const nlohmann::json& arguments);
  // "updateOverlayWithFormData(<data>)" or "updateOverlayWithFormData(<data>, true)" for a
  // global update; none when the data does not parse as JSON. Missing data reads as empty.
  static std::optional<std::string> formDataCall(std::string_view formDataJson, bool isGlobalUpdate);
  // "updateLocalData(<data>)", "updateGlobalData(<data>)" and the like: none when the data
  // does not parse as JSON or the function name is not an identifier path.
  static std::optional<std::string> dataCall(std::string_view function, std::string_view dataJson);
  // "triggerEvent('<name>', '<data>')"; without data the page receives the text "(null)".
  static std::string eventCall(std::string_view eventName, std::optional<std::string_view> userData);
};
