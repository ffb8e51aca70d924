/*
 * Checks the disk cleanup model against a stubbed environment: its rows and their checked and
 * enabled flags, the free-space notice, the limits on the removal date, and the folder cleanup on
 * a real temporary tree with links pointing out of it. Rig supplies the environment as lambdas
 * that read its fields at each call, so a test can change a field after building the model and see
 * the model react.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/HXDiskCleanup.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Sizes and free space are given in bytes as floats.
constexpr float kGiB = 1073741824.0f;

// The lambdas made in make() capture this, so a Rig must outlive its models and must not be moved
// or copied while they are in use.
struct Rig {
  TempDir dir;
  std::map<std::string, float> sizes;
  float free = 50 * kGiB;
  bool streaming = false;
  bool replay = false;
  HXDiskCleanup::TimePoint now = std::chrono::system_clock::now();

  // Only paths: nothing creates these folders, and their sizes come from the map.
  std::string folder(const std::string& name) const { return (dir.path() / name).string(); }
  HXDiskCleanup make() {
    HXDiskCleanup::Environment e;
    e.archivePath = folder("archive");
    e.replayClipsPath = folder("replay");
    e.offlinePath = folder("offline");
    e.tmpPath = folder("tmp");
    e.replayServerRootPath = folder("server");
    e.freeSpace = [this](const std::string&) { return free; };
    // operator[] inserts zero for a path that was never set, so an unset folder measures 0 bytes.
    e.folderSize = [this](const std::string& path) { return sizes[path]; };
    e.streamActive = [this] { return streaming; };
    e.replayActive = [this] { return replay; };
    e.now = [this] { return now; };
    // The bundle name is the one that appears in the expected notice texts.
    e.bundleName = "Strevio";
    return HXDiskCleanup(std::move(e));
  }
};

// Every file, folder and link below `root`, relative, folders with a trailing "/".
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> out;
  // The iterator does not follow directory links by default, so the tree a link points to is not
  // listed under it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // is_directory follows links, so the symlink test keeps a link to a folder listed without a
    // trailing slash.
    out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return out;
}

// The ofstream temporary closes at the end of its statement, so the write finishes before the
// modification time is set and cannot overwrite it.
void writeFile(const fs::path& path, fs::file_time_type modified) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "data";
  fs::last_write_time(path, modified);
}
}  // namespace

// At load, archive (25 GiB, above 20) is checked; replay (15) and offline (exactly 20) are not;
// tmp and server are checked but cannot be changed.
TEST(DiskCleanup, RowsAtLoad) {
  Rig rig;
  rig.sizes[rig.folder("archive")] = 25 * kGiB;
  rig.sizes[rig.folder("replay")] = 15 * kGiB;
  rig.sizes[rig.folder("offline")] = 20 * kGiB;  // exactly 20 GiB is not more
  auto model = rig.make();
  model.load();
  const std::vector<std::tuple<std::string, bool, bool>> expected = {
      {"archive", true, true}, {"replay", false, true}, {"offline", false, true},
      {"tmp", true, false},    {"server", true, false},
  };
  ASSERT_EQ(model.rows().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, checked, enabled] = expected[i];
    EXPECT_EQ(model.rows()[i].path, rig.folder(name));
    EXPECT_EQ(model.rows()[i].checked, checked) << name;
    EXPECT_EQ(model.rows()[i].enabled, enabled) << name;
  }
  // The operator changes the first three only.
  for (size_t i = 0; i < 5; ++i) model.setChecked(i, false);
  EXPECT_FALSE(model.rows()[0].checked);
  EXPECT_TRUE(model.rows()[3].checked);
  EXPECT_TRUE(model.rows()[4].checked);
  model.setChecked(99, true);  // no such row: ignored

  // The size is read at call time, after load, and its fraction is cut off: 1234.9 gives 1234.
  rig.sizes[rig.folder("archive")] = 1234.9f;
  EXPECT_EQ(model.folderSize(0), 1234.0);
}

// Below 10 GiB free the notice gives the free space with two decimals (a negative value shows as
// bytes); at 12 GiB it warns of heavy use; while streaming or recording replay the red restriction
// notice wins regardless of space.
TEST(DiskCleanup, Notices) {
  const struct {
    float free;
    bool streaming, replay;
    const char* text;
    bool red;
  } cases[] = {
      {8 * kGiB, false, false,
       "The free space on this disk is 8.00 GB. Strevio requires at least 10.00 GB to stream. Please consider "
       "cleaning up your hard drive.",
       false},
      {12 * kGiB, false, false, "Strevio is using a lot of disk space. Please consider cleaning up your hard drive.",
       false},
      {-1, false, false,
       "The free space on this disk is -1.00 bytes. Strevio requires at least 10.00 GB to stream. Please consider "
       "cleaning up your hard drive.",
       false},
      {8 * kGiB, true, false, "Only older files may be removed if streaming or replay recording!", true},
      {12 * kGiB, false, true, "Only older files may be removed if streaming or replay recording!", true},
  };
  for (const auto& c : cases) {
    // A fresh Rig per case, so each model reads only that case's values.
    Rig rig;
    rig.free = c.free;
    rig.streaming = c.streaming;
    rig.replay = c.replay;
    auto model = rig.make();
    model.load();
    EXPECT_EQ(model.notice().text, c.text);
    EXPECT_EQ(model.notice().red, c.red) << c.text;
  }
  // The notice uses the space measured before the refresh; the label the new one.
  Rig rig;
  rig.free = 12 * kGiB;
  auto model = rig.make();
  model.load();
  // The notice still reflects the 12 GiB measured at load until measureFreeSpace runs; rfind(text,
  // 0) == 0 tests for a prefix.
  rig.free = 8 * kGiB;
  EXPECT_EQ(model.notice().text.rfind("Strevio is using", 0), 0u);
  model.measureFreeSpace();
  EXPECT_EQ(model.freeSpaceText(), "Free disk space available: 8.00 GB");
  EXPECT_EQ(model.notice().text.rfind("The free space on this disk is 8.00 GB.", 0), 0u);
}

// Without streaming, a date in the future or within the last minute becomes one minute ago (1h and
// -30s both give -1min); while streaming, anything later than 24 hours ago becomes exactly 24
// hours ago, and -24h or -48h stay.
TEST(DiskCleanup, RemovalDateLimits) {
  Rig rig;
  const auto now = rig.now;
  const struct {
    std::chrono::seconds pickedFromNow;
    bool streaming;
    std::chrono::seconds expectedFromNow;
  } cases[] = {
      {-10min, false, -10min},  {-10min, true, -24h},  {1h, false, -1min}, {1h, true, -24h},
      {-30s, false, -1min},     {-48h, true, -48h},    {-24h, true, -24h},
  };
  for (const auto& c : cases) {
    rig.streaming = c.streaming;
    // A new model per case, so no removal date carries over from the case before.
    auto model = rig.make();
    EXPECT_EQ(model.pickRemovalDate(now + c.pickedFromNow), now + c.expectedFromNow)
        << c.pickedFromNow.count() << " streaming " << c.streaming;
    EXPECT_EQ(model.removalDate(), now + c.expectedFromNow);
  }
  // Five calendar days back: the same local wall-clock time.
  auto model = rig.make();
  model.resetRemovalDate();
  // Local hours, minutes and seconds, so the check holds across a change of UTC offset.
  const auto wall = [](HXDiskCleanup::TimePoint t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&s, &local);
    return std::make_tuple(local.tm_hour, local.tm_min, local.tm_sec);
  };
  EXPECT_EQ(wall(model.removalDate()), wall(now));
  const auto back = now - model.removalDate();
  // 120 hours plus or minus one allows a daylight-saving change within those five days.
  EXPECT_GE(back, 119h);
  EXPECT_LE(back, 121h);
}

// A tree with old and new files, folders that end up empty, and links pointing out of
// the folder; exactly the old regular files inside the folder go.
TEST(DiskCleanup, DeletesOnlyOldFilesInsideTheFolder) {
  TempDir dir;
  const fs::path inside = dir.path() / "archive";
  const fs::path outside = dir.path() / "outside";
  const auto now = fs::file_time_type::clock::now();
  const auto old = now - 10 * 24h;
  // Files modified 10 days back are older than the removal date of 5 days back; new ones are not.
  const auto removal = now - 5 * 24h;

  writeFile(inside / "old.mp4", old);
  writeFile(inside / "new.mp4", now);
  writeFile(inside / "at-date.mp4", removal);  // at the date: stays
  writeFile(inside / "deep/er/old.flv", old);
  writeFile(inside / "deep/new.flv", now - 1h);
  writeFile(outside / "old.mp4", old);
  writeFile(outside / "sub/old.mp4", old);
  fs::create_directory_symlink(outside, inside / "dirlink");
  fs::create_symlink(outside / "old.mp4", inside / "filelink");
  fs::create_symlink("../outside/old.mp4", inside / "relative-link");
  // The links themselves are old too.
  for (const char* link : {"dirlink", "filelink", "relative-link"}) {
    const std::string p = (inside / link).string();
    // UTIME_OMIT leaves the access time; the modification time becomes 1000 seconds after the
    // epoch, and AT_SYMLINK_NOFOLLOW sets it on the link itself rather than on its target.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  LogCapture log;
  // cleanFolder takes a system_clock time, so the file-clock date is converted with to_sys.
  HXDiskCleanup::cleanFolder(inside.string(), fs::file_time_type::clock::to_sys(removal));

  // Both old regular files are gone, but the now-empty deep/er/ folder stays; a file modified
  // exactly at the date stays, and so do all three links.
  EXPECT_EQ(listing(inside), (std::set<std::string>{"new.mp4", "at-date.mp4", "deep/", "deep/er/", "deep/new.flv",
                                                     "dirlink", "filelink", "relative-link"}));
  // Link targets outside the folder are never followed, so the outside tree is untouched.
  EXPECT_EQ(listing(outside), (std::set<std::string>{"old.mp4", "sub/", "sub/old.mp4"}));
  // Only the start of the message is checked, leaving the date format open.
  const std::string started = "Cleaning files in [" + inside.string() + "] older than [";
  const auto messages = log.messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const std::string& m) { return m.rfind(started, 0) == 0; }));
  EXPECT_TRUE(log.contains("Cleanup complete: " + inside.string()));
}

// A folder that is itself a link, or whose path climbs out with "..", is left alone.
TEST(DiskCleanup, RefusesFoldersThatResolveElsewhere) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  const auto now = fs::file_time_type::clock::now();
  writeFile(outside / "old.mp4", now - 10 * 24h);
  fs::create_directories(dir.path() / "app/archive");
  fs::create_directory_symlink(outside, dir.path() / "app/linked");

  // The folder is a link itself, climbs out with "..", or reaches a link through "..": each time
  // the file outside must survive.
  for (const fs::path& folder : {dir.path() / "app/linked", dir.path() / "app/archive/../../outside",
                                 dir.path() / "app/archive/../linked"}) {
    HXDiskCleanup::cleanFolder(folder.string(), std::chrono::system_clock::now());
    EXPECT_TRUE(fs::exists(outside / "old.mp4")) << folder;
  }
  // A missing folder or an empty path is no error.
  HXDiskCleanup::cleanFolder((dir.path() / "none").string(), std::chrono::system_clock::now());
  HXDiskCleanup::cleanFolder("", std::chrono::system_clock::now());
}
