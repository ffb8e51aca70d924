/*
 * Picks out a form page's global elements and rewrites the values of file elements as file URLs
 * inside the page's container. globalElements parses the text without exceptions, copies each
 * element whose "global" is true, sends file-type values through fileURL, and dumps the result
 * compactly. isTrue and isFileType guard every lookup against missing keys and values of the wrong
 * type.
 */
#include "overlays/NZOverlayFormData.h"

#include <filesystem>

#include <nlohmann/json.hpp>

namespace {

// Only a real JSON true counts; the string "true" or the number 1 does not.
bool isTrue(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool isFileType(const nlohmann::json& element) {
  const auto it = element.find("type");
  if (it == element.end() || !it->is_string()) {
    return false;
  }
  const auto& type = it->get_ref<const std::string&>();
  return type == "imageSelector" || type == "imageSelectorHidden" || type == "fileSelectorHidden";
}

}  // namespace

std::string NZOverlayFormData::fileURL(const std::string& absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Walks the bytes as unsigned char so that bytes above 0x7F split correctly into two hex digits;
  // a space becomes %20, and each byte of a multi-byte UTF-8 letter is encoded on its own.
  for (unsigned char c : absolutePath) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::optional<std::string> NZOverlayFormData::globalElements(std::string_view formData,
                                                             const std::string& containerPath) {
  const auto data = nlohmann::json::parse(formData, nullptr, false);
  if (data.is_discarded() || !data.is_object() || !isTrue(data, "containsGlobals")) {
    return std::nullopt;
  }
  nlohmann::json globals = nlohmann::json::object();
  for (const auto& [id, element] : data.items()) {
    if (!element.is_object() || !isTrue(element, "global")) {
      continue;
    }
    nlohmann::json copy = element;
    const auto value = element.find("value");
    if (isFileType(element) && value != element.end() && value->is_string()) {
      const auto& name = value->get_ref<const std::string&>();
      if (!name.empty() && name.rfind("file:", 0) != 0) {
        copy["value"] = fileURL((std::filesystem::path(containerPath) / name).lexically_normal().string());
      }
    }
    globals[id] = std::move(copy);
  }
  // An object flagged with containsGlobals but holding no global element answers none, not "{}".
  if (globals.empty()) {
    return std::nullopt;
  }
  // An indent of -1 gives one line, and the replace handler substitutes invalid UTF-8 in strings
  // instead of throwing during the dump.
  return globals.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
