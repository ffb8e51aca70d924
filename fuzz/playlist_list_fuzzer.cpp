// libFuzzer target over playlist list files: any bytes as the "playlist.m3u" of a
// package are read in relative form. Properties: every clip read is a file directly in
// the package folder (never the file beside it, never a path of the list's choosing),
// and a list written for those clips reads back to the same clips.
// Seeds: fuzz/corpus/playlist.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "replay/HXM3UFile.h"
#include "FuzzSupport.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A package with two clips, and a file beside it that no list may reach.
const std::filesystem::path& package() {
  static fuzz_support::TempRoot root((std::filesystem::temp_directory_path() / "playlist-fuzz-XXXXXX").string());
  static const std::filesystem::path folder = [] {
    const auto p = root.path / "Game.stvp";
    std::filesystem::create_directories(p / "sub");
    for (const char* name : {"a.mp4", "b c.mov", "sub/d.mp4"}) std::ofstream(p / name) << "x";
    std::ofstream(root.path / "outside.mp4") << "x";
    return p;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  const auto& folder = package();
  const auto list = folder / "playlist.m3u";
  std::ofstream(list, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  const auto clips = HXM3UFile::loadPlaylistFile(list.string(), true);
  if (!clips) fail("a list named .m3u was not read");
  for (const auto& clip : *clips) {
    const std::filesystem::path p(clip);
    if (p.parent_path() != folder || !HXM3UFile::isPlainFileName(p.filename().string()))
      fail("a clip outside the package was read");
  }
  std::vector<HXM3UFile::Entry> entries;
  for (const auto& clip : *clips) entries.push_back({0, std::filesystem::path(clip).stem().string(),
                                                     std::filesystem::path(clip).filename().string()});
  std::ofstream(list, std::ios::binary | std::ios::trunc) << HXM3UFile::playlistText(entries);
  if (HXM3UFile::loadPlaylistFile(list.string(), true) != clips) fail("a written list did not read back");
  return 0;
}
