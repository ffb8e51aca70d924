/*
 * Searches for an executable regular file with the given name. The caller's folders are searched
 * first, then each PATH entry in order, and the full path of the first match is returned. The
 * one-argument overload searches the helper-programs folder before PATH.
 */
#include "transport/HelperProgramLookup.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "foundation/HXUtils.h"

namespace {

bool isExecutable(const std::filesystem::path& path) {
  std::error_code ec;
  // Errors from the file-system check count as not found instead of throwing.
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> HelperProgramLookup::find(const std::string& name, const std::vector<std::string>& folders) {
  // A name with a path part could leave the folders searched.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::string> search = folders;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream in(path);
    std::string dir;
    while (std::getline(in, dir, ':'))
      if (!dir.empty()) search.push_back(dir);
  }
  for (const auto& dir : search) {
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / name;
    if (isExecutable(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::optional<std::string> HelperProgramLookup::find(const std::string& name) {
  return find(name, {HXUtils::userExtrasPath()});
}
