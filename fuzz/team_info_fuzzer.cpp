// libFuzzer target over the "teamInfo.json" of team files from other stations: any bytes
// as its text are parsed and mapped onto a team's form keys. Properties: every picture
// name chosen for copying stays inside its folder, and a team's keys map back to the
// file's keys (less the counts a team file never holds). Seeds: fuzz/corpus/teaminfo.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "overlays/TeamInfo.h"
#include "platform/JsonParse.h"
#include "FuzzSupport.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool staysInside(const std::string& name) {
  const std::filesystem::path joined = (std::filesystem::path("/root/folder") / name).lexically_normal();
  const std::string text = joined.string();
  return text.rfind("/root/folder/", 0) == 0 && text.size() > std::string("/root/folder/").size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json info = JsonParse::parse(text);
  if (info.is_discarded() || !info.is_object()) return 0;
  for (const char* team : {"1", "2", "10"}) {
    const std::string prefix = TeamInfo::prefix(team);
    const nlohmann::json formData = TeamInfo::toFormData(info, prefix);
    for (const std::string& name : TeamInfo::imageFiles(formData)) {
      if (!staysInside(name)) fail("a picture name leaves its folder");
    }
    nlohmann::json expected = info;
    for (const char* count : {"score", "timeouts", "hits", "errors", "set-score"}) expected.erase(count);
    if (TeamInfo::fromFormData(formData, prefix) != expected) fail("a team's keys did not map back");
  }
  return 0;
}
