// Zip archives made by the tests (python3's zipfile): overlay packages, and hostile
// archives whose entries are absolute, climb with "..", or are symbolic links.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Process.h"

struct PackageEntry {
  std::string name;
  std::string content;
  bool symlink = false;  // content is the link target
};

inline bool makeZip(const std::filesystem::path& archive, const std::vector<PackageEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) list.push_back({e.name, e.content, e.symlink});
  static const char* kScript = R"PY(
import json, sys, zipfile
entries = json.loads(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, content, link in entries:
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = ((0o120777 if link else 0o100644) << 16)
        z.writestr(info, content)
)PY";
  Process::Options o;
  o.executable = "python3";
  o.arguments = {"-c", kScript, archive.string(), list.dump()};
  const auto r = Process::run(o);
  return r.exited && r.exitStatus == 0;
}
