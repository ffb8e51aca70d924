/*
 * Builds the script texts evaluated in overlay pages from outside input. Function names pass a
 * small identifier-path scanner. Data texts are parsed and re-dumped compactly by nlohmann::json,
 * so only well-formed JSON reaches the page. Free text goes through stringLiteral's escaping. Each
 * builder returns nothing, rather than a partial script, when one of its checks fails.
 */
#include "overlays/OverlayPageScript.h"

#include <nlohmann/json.hpp>

namespace {

bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Compact JSON of a text that parses as JSON; none otherwise.
std::optional<std::string> parsedJson(std::string_view text) {
  // Empty data reads as an empty object: formDataCall("", false) gives
  // "updateOverlayWithFormData({})".
  if (text.empty()) {
    text = "{}";
  }
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  // The replace handler writes invalid UTF-8 inside strings as U+FFFD instead of throwing during
  // the dump.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// atStart means a new part must begin. "a.b" passes; "a..b" fails at the second dot; "a." and ""
// end with atStart set and fail; "1a" fails at once.
bool OverlayPageScript::isIdentifierPath(std::string_view name) {
  bool atStart = true;
  for (char c : name) {
    if (atStart) {
      if (!isIdentifierStart(c)) {
        return false;
      }
      atStart = false;
    } else if (c == '.') {
      atStart = true;
    } else if (!isIdentifierPart(c)) {
      return false;
    }
  }
  return !atStart;
}

std::string OverlayPageScript::stringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\x00"; break;
      case '<': out += "\\x3c"; break;  // keeps "</script>" harmless where the text is embedded
      default:
        // U+2028 and U+2029 end a line inside older script literals.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          // The UTF-8 bytes E2 80 A8/A9 become the escape, and i skips the two continuation bytes
          // already handled.
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  out += '\'';
  return out;
}

std::optional<std::string> OverlayPageScript::functionCall(std::string_view name, const nlohmann::json& arguments) {
  if (!isIdentifierPath(name)) {
    return std::nullopt;
  }
  std::string call(name);
  call += '(';
  bool first = true;
  const auto append = [&](const nlohmann::json& value) {
    if (!first) {
      call += ',';
    }
    first = false;
    call += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // An array spreads into separate arguments, for example [1,"x"] gives name(1,"x"). Null gives no
  // arguments, and any other value becomes the single argument.
  if (arguments.is_array()) {
    for (const auto& argument : arguments) {
      append(argument);
    }
  } else if (!arguments.is_null()) {
    append(arguments);
  }
  call += ')';
  return call;
}

std::optional<std::string> OverlayPageScript::formDataCall(std::string_view formDataJson, bool isGlobalUpdate) {
  auto data = parsedJson(formDataJson);
  if (!data) {
    return std::nullopt;
  }
  return "updateOverlayWithFormData(" + *data + (isGlobalUpdate ? ", true" : "") + ")";
}

std::optional<std::string> OverlayPageScript::dataCall(std::string_view function, std::string_view dataJson) {
  auto data = parsedJson(dataJson);
  if (!data || !isIdentifierPath(function)) {
    return std::nullopt;
  }
  return std::string(function) + "(" + *data + ")";
}

std::string OverlayPageScript::eventCall(std::string_view eventName, std::optional<std::string_view> userData) {
  // Both the event name and the data are escaped as literals, so neither can end the string early.
  return "triggerEvent(" + stringLiteral(eventName) + ", " + stringLiteral(userData.value_or("(null)")) + ")";
}
