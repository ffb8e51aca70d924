// Reading of a form page's data text (one JSON object keyed by element id): the global
// elements that other pages receive. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class NZOverlayFormData {
 public:
  NZOverlayFormData() = delete;

  // When the text is an object whose "containsGlobals" is true: the compact JSON of its
  // elements whose "global" is true, keyed by their ids. File elements ("imageSelector",
  // "imageSelectorHidden", "fileSelectorHidden") with a non-empty value not already a
  // "file:" address carry the file URL of that name inside `containerPath`. None when
  // nothing is global or the text is no such object.
  static std::optional<std::string> globalElements(std::string_view formData, const std::string& containerPath);

  // "file://" followed by the percent-encoded absolute path.
  static std::string fileURL(const std::string& absolutePath);
};
