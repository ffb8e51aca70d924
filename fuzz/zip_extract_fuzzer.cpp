// libFuzzer target: any archive bytes, unpacked into a fresh folder, must leave
// nothing outside that folder and create no symbolic links. Seeds: fuzz/corpus/zip.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/HXZipUtils.h"
#include "platform/Log.h"
#include "FuzzSupport.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  char tmpl[] = "/tmp/strevio-fuzz-zip-XXXXXX";
  if (!mkdtemp(tmpl)) return 0;
  const fs::path root(tmpl);
  {
    std::ofstream(root / "in.zip", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                           static_cast<std::streamsize>(size));
  }
  HXZipUtils::extractNow((root / "in.zip").string(), (root / "out").string());
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(root);
    if (it->is_symlink() || (rel != "in.zip" && rel.begin()->string() != "out")) abort();
  }
  fs::remove_all(root);
  return 0;
}
