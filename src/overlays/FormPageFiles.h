// The files a form page reads and writes in its container: "formData.json" and the files
// of the folder "data". A page's file name is outside text: it must name a file inside
// that folder, checked on canonical paths so that neither ".." nor a link leads out.
// Writes replace files atomically. Class operations only; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class FormPageFiles {
 public:
  static constexpr const char* kFormDataFile = "formData.json";
  static constexpr const char* kDataFolder = "data";

  FormPageFiles() = delete;

  // The file `name` of the container's folder "data", when it lies inside it: not empty,
  // not absolute, no ".." part, and (links resolved) still below the container.
  static std::optional<std::filesystem::path> dataFilePath(const std::filesystem::path& container,
                                                           std::string_view name);
  // Creates the folder "data" when missing (a failure is logged and the write still
  // tried), then replaces the file with `text`. False when refused or not written.
  static bool writeFile(const std::filesystem::path& container, std::string_view text, std::string_view name);
  // The file's text; empty when refused, missing or unreadable.
  static std::string readFile(const std::filesystem::path& container, std::string_view name);

  // "formData.json" of the container, replaced atomically; a failure is logged.
  static bool saveFormData(const std::filesystem::path& container, std::string_view text);
  // Its text; none when missing, unreadable (logged) or not inside the container.
  static std::optional<std::string> loadFormData(const std::filesystem::path& container);
};
