// libFuzzer target over what a form page hands the system: the first line is a file name
// for the page's data folder, the rest its form data text. Properties: a file name is
// answered only with a path below the container's folder "data"; global elements, when
// answered, are an object of elements whose "global" is true.
// Seeds: fuzz/corpus/formdata.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "overlays/FormPageFiles.h"
#include "overlays/NZOverlayFormData.h"
#include "FuzzSupport.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

const std::filesystem::path& container() {
  static fuzz_support::TempRoot root("/tmp/strevio-formdata-fuzz-XXXXXX");
  static const std::filesystem::path path = [] {
    std::filesystem::create_directories(root.path / "c" / "data");
    return std::filesystem::canonical(root.path / "c");
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view name = input.substr(0, newline);
  const std::string_view formData = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  if (const auto path = FormPageFiles::dataFilePath(container(), name)) {
    const std::filesystem::path dataFolder = container() / "data";
    const auto rel = path->lexically_relative(dataFolder);
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) fail("a file name left the data folder");
  }

  if (const auto globals = NZOverlayFormData::globalElements(formData, container().string() + "/")) {
    const auto parsed = nlohmann::json::parse(*globals, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.empty()) fail("globals are not an object");
    for (const auto& [id, element] : parsed.items()) {
      const auto global = element.find("global");
      if (global == element.end() || !global->is_boolean() || !global->get<bool>()) fail("a local element escaped");
    }
  }
  return 0;
}
