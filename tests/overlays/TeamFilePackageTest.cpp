/*
 * Tests how TeamInfo maps team keys and filters file names, and how TeamFilePackage saves and
 * opens teams as .stvr zip archives. The fixture builds a temporary tree with home and away
 * container folders, a documents folder, and a picture placed one level above home. The zip and
 * unzip command-line tools create and inspect the archives. Hostile or malformed archives must
 * fail with a specific alert and leave the whole temporary tree unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "overlays/TeamFilePackage.h"
#include "overlays/TeamInfo.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Parent directories are created first, so callers can name nested paths; binary mode writes the
// bytes unchanged, including the raw 0xE9 used by the latin1 case.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file as raw bytes.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What `unzip -l` lists: the names in its table.
std::set<std::string> unzipList(const fs::path& archive) {
  std::set<std::string> names;
  // -Z1 prints one entry name per line; stderr is discarded, so an unreadable archive gives an
  // empty set.
  const std::string command = "unzip -Z1 '" + archive.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    names.insert(name);
  }
  ::pclose(pipe);
  return names;
}

// Returns the full `unzip -l` table text, which is used as a failure message.
std::string unzipListing(const fs::path& archive) {
  std::string out;
  FILE* pipe = ::popen(("unzip -l '" + archive.string() + "'").c_str(), "r");
  char buf[4096];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe) ::pclose(pipe);
  return out;
}

// Every path below `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code overloads end the walk on an error instead of throwing, so a root that does not
  // exist gives an empty set.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Relative paths make snapshots taken before and after an open directly comparable.
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// Returns a ChoosePath that always yields this path, so saveTeam and openTeam go ahead without
// asking.
TeamFilePackage::ChoosePath choose(const fs::path& path) {
  return [path] { return std::optional<std::string>(path.string()); };
}

// Team 1 fields of several types, a saved_ copy, and picture fields with a good path, an empty
// value, a climbing path and a non-picture; team2 and period keys must not travel with team 1.
const json kPage = {
    {"team1-name", {{"type", "text"}, {"value", "Hawks"}}},
    {"saved_team1-name", {{"type", "text"}, {"value", "Hawks FC"}}},
    {"team1-score", {{"type", "number"}, {"value", "3"}}},
    {"team1-set-score", {{"type", "number"}, {"value", "1"}}},
    {"team1-timeouts", {{"type", "number"}, {"value", "2"}}},
    {"team1-logo", {{"type", "imageSelectorHidden"}, {"value", "pics/hawks.png"}}},
    {"team1-banner", {{"type", "imageSelectorHidden"}, {"value", ""}}},
    {"team1-secret", {{"type", "imageSelectorHidden"}, {"value", "../outside.png"}}},
    {"team1-script", {{"type", "imageSelectorHidden"}, {"value", "overlay.html"}}},
    {"team2-name", {{"type", "text"}, {"value", "Owls"}}},
    {"period", {{"type", "text"}, {"value", "Set 2"}}},
};

}  // namespace

TEST(TeamInfo, KeysLoseTheTeamPrefixAndTheCountsStayBehind) {
  struct Case {
    json team;
    json formData;
    json expected;
  };
  // Counts (score, set-score, timeouts, hits, errors) are dropped, and the prefix is removed
  // wherever it appears, so saved_team2-name becomes saved_name and x-team2-color becomes x-color;
  // team11-name does not contain "team1-".
  const Case cases[] = {
      {1,
       {{"team1-name", 1}, {"team1-score", 2}, {"team2-name", 3}},
       {{"name", 1}}},
      {"2",
       {{"team2-name", 1}, {"saved_team2-name", 2}, {"team2-hits", 3}, {"team2-errors", 4}, {"x-team2-color", 5}},
       {{"name", 1}, {"saved_name", 2}, {"x-color", 5}}},
      {1.0, {{"team1-timeouts", 1}, {"team1-set-score", 2}, {"team11-name", 3}}, json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formData.dump());
    EXPECT_EQ(TeamInfo::fromFormData(c.formData, TeamInfo::prefix(c.team)), c.expected);
  }
  // The int, string and float forms of a team number all give the same prefix.
  EXPECT_EQ(TeamInfo::prefix(2), "team2-");
  EXPECT_EQ(TeamInfo::prefix("1"), "team1-");
  EXPECT_EQ(TeamInfo::prefix(2.0), "team2-");

  // toFormData reverses the mapping, so "saved_" becomes "saved_team2-".
  const json info = {{"name", 1}, {"saved_name", 2}, {"saved_", 3}};
  EXPECT_EQ(TeamInfo::toFormData(info, "team2-"),
            (json{{"team2-name", 1}, {"saved_team2-name", 2}, {"saved_team2-", 3}}));
}

TEST(TeamInfo, OnlyNamesInsideTheFolderArePictureFiles) {
  struct Case {
    const char* name;
    bool safe;
  };
  // A safe name is relative and non-empty, with no empty, "." or ".." component. "..png" passes
  // because only whole components count.
  const Case cases[] = {{"logo.png", true},   {"pics/logo.png", true}, {"", false},          {"/etc/passwd", false},
                        {"../x.png", false},  {"a/../../x", false},    {"a//b.png", false},  {"./a.png", false},
                        {"a/..", false},      {"..png", true},         {"a b.png", true}};
  for (const auto& c : cases) EXPECT_EQ(TeamInfo::isSafeRelativeName(c.name), c.safe) << c.name;
  // Extensions match without regard to case.
  for (const char* picture : {"a.png", "b.JPG", "c.jpeg", "d.gif", "e.bmp", "f.TIFF", "x/y.png"}) {
    EXPECT_TRUE(TeamInfo::isPictureName(picture)) << picture;
  }
  // "png" has no extension, and "a.png/b" ends in "b".
  for (const char* other : {"page.html", "formData.json", "png", "a.png/b", "a.svg", ""}) {
    EXPECT_FALSE(TeamInfo::isPictureName(other)) << other;
  }

  std::vector<std::string> skipped;
  // The empty banner is dropped silently. The non-picture and the climbing path are both reported,
  // in key order (script, secret).
  const auto files = TeamInfo::imageFiles(TeamInfo::fromFormData(kPage, "team1-"), &skipped);
  EXPECT_EQ(files, std::vector<std::string>{"pics/hawks.png"});
  EXPECT_EQ(skipped, (std::vector<std::string>{"overlay.html", "../outside.png"}));
}

class TeamFilePackageTest : public ::testing::Test {
 protected:
  // home_ and away_ are sibling containers. outside.png sits one level above home_, which is where
  // kPage's "../outside.png" points.
  void SetUp() override {
    // An empty temp path would make the fixture write relative to the working directory.
    ASSERT_FALSE(tmp_.path().empty());
    home_ = tmp_.path() / "Containers" / "home";
    away_ = tmp_.path() / "Containers" / "away";
    docs_ = tmp_.path() / "Documents";
    fs::create_directories(home_);
    fs::create_directories(away_);
    fs::create_directories(docs_);
    writeText(home_ / "pics/hawks.png", "hawks picture");
    writeText(home_ / "overlay.html", "<html></html>");
    writeText(tmp_.path() / "Containers/outside.png", "must not travel");
  }

  TempDir tmp_;
  fs::path home_, away_, docs_;
};

TEST_F(TeamFilePackageTest, ATeamSavedFromTeamOneLoadsIntoTeamTwo) {
  const fs::path file = docs_ / "hawks.stvr";
  const auto saved = TeamFilePackage::saveTeam(home_.string(), kPage.dump(), 1, choose(file));
  ASSERT_TRUE(saved.ok) << saved.alert;
  // The save's working folder is removed once the archive is written.
  EXPECT_FALSE(fs::exists(home_ / "tmpTeamSave"));

  EXPECT_NE(unzipListing(file).find("teamInfo.json"), std::string::npos) << unzipListing(file);
  // Only teamInfo.json and the one valid picture (with its folder entry) are packed; overlay.html
  // and outside.png are not.
  EXPECT_EQ(unzipList(file), (std::set<std::string>{"teamInfo.json", "pics/", "pics/hawks.png"}));

  const auto opened = TeamFilePackage::openTeam(away_.string(), 2, false, choose(file));
  ASSERT_TRUE(opened.ok) << opened.alert;
  const json expected = {
      {"team2-name", kPage["team1-name"]},     {"saved_team2-name", kPage["saved_team1-name"]},
      {"team2-logo", kPage["team1-logo"]},     {"team2-banner", kPage["team1-banner"]},
      {"team2-secret", kPage["team1-secret"]}, {"team2-script", kPage["team1-script"]},
  };
  // The keys are re-prefixed for team 2, and the values of rejected picture fields are still kept
  // in the form data.
  EXPECT_EQ(opened.formData, expected);
  EXPECT_EQ(readText(away_ / "pics/hawks.png"), "hawks picture");
  EXPECT_FALSE(fs::exists(tmp_.path() / "outside.png"));
  // The page must first load the form data, then refresh its settings, then run formUpdated().
  ASSERT_EQ(opened.scripts.size(), 3u);
  EXPECT_EQ(opened.scripts[0], "loadFormWithFormData(" + expected.dump() + ")");
  EXPECT_EQ(opened.scripts[1], "cp.settings.loadSettings();cp.refresh();cp.sendEvent('cpUpdate',0);");
  EXPECT_EQ(opened.scripts[2], "formUpdated();");
  // The working folder stays after success.
  EXPECT_TRUE(fs::exists(away_ / "tmpTeamOpen/teamInfo.json"));

  // With import set, the first script calls loadImportedFormData instead; the string "1" selects
  // team 1.
  const auto imported = TeamFilePackage::openTeam(away_.string(), "1", true, choose(file));
  ASSERT_TRUE(imported.ok);
  EXPECT_EQ(imported.scripts[0].rfind("loadImportedFormData({", 0), 0u) << imported.scripts[0];
  EXPECT_TRUE(imported.formData.contains("saved_team1-name"));
}

TEST_F(TeamFilePackageTest, SavingReplacesAnExistingFileAndCancellingWritesNothing) {
  const fs::path file = docs_ / "team.stvr";
  // An older archive at the chosen name: its entries must not survive.
  writeText(docs_ / "old/stale.txt", "old");
  ASSERT_EQ(std::system(("cd '" + (docs_ / "old").string() + "' && zip -q '" + file.string() + "' stale.txt").c_str()),
            0);
  // Saving over an existing zip replaces it rather than adding entries to it.
  ASSERT_TRUE(TeamFilePackage::saveTeam(home_.string(), kPage.dump(), 1, choose(file)).ok);
  EXPECT_EQ(unzipList(file).count("stale.txt"), 0u);
  EXPECT_EQ(unzipList(file).count("teamInfo.json"), 1u);

  // An empty folder path makes creating the working directory fail.
  EXPECT_EQ(TeamFilePackage::saveTeam("", kPage.dump(), 1, choose(docs_ / "y.stvr")).alert,
            "Failed to create directory for saving team information.");
  EXPECT_EQ(TeamFilePackage::openTeam("", 1, false, choose(file)).alert,
            "Failed to create directory for extracting team information.");
  // A chooser that returns nullopt reports cancelled, not ok, and leaves no working folder.
  const auto cancelled = TeamFilePackage::saveTeam(home_.string(), kPage.dump(), 1, [] { return std::nullopt; });
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_FALSE(fs::exists(home_ / "tmpTeamSave"));

  LogCapture log;
  // Malformed JSON fails before anything is written at the chosen path, and the log names the
  // team.
  const auto notJson = TeamFilePackage::saveTeam(home_.string(), "[1,2", 1, choose(docs_ / "x.stvr"));
  EXPECT_EQ(notJson.alert, "Failed to save team information.");
  EXPECT_FALSE(fs::exists(docs_ / "x.stvr"));
  EXPECT_TRUE(log.contains("save team 1"));
}

TEST_F(TeamFilePackageTest, HostileTeamFilesAreRefusedWithNothingWritten) {
  // The fixture archives hold entries that climb, climb from inside a folder, are absolute, or are
  // symbolic links.
  const fs::path fixtures = fs::path(STREVIO_FIXTURES_DIR) / "teamfiles";
  // Archives made here: no team information, or information that is not an object.
  writeText(docs_ / "noinfo/logo.png", "x");
  writeText(docs_ / "badjson/teamInfo.json", "{\"name\": ");
  writeText(docs_ / "array/teamInfo.json", "[1, 2]");
  writeText(docs_ / "latin1/teamInfo.json", "{\"name\": \"caf\xe9\"}");
  // Zeros that unpack to more than a team's pictures (a sparse file, a small archive).
  writeText(docs_ / "huge/teamInfo.json", "{}");
  writeText(docs_ / "huge/zeros.bin", "");
  // The file is sparse and one byte over the limit, so it compresses to a small archive but must
  // be refused when unpacked.
  fs::resize_file(docs_ / "huge/zeros.bin", TeamFilePackage::kMaxUnpackedBytes + 1);
  for (const char* folder : {"noinfo", "badjson", "array", "latin1", "huge"}) {
    const std::string command =
        "cd '" + (docs_ / folder).string() + "' && zip -q -r '" + (docs_ / folder).string() + ".stvr' .";
    ASSERT_EQ(std::system(command.c_str()), 0) << folder;
  }
  struct Case {
    fs::path file;
    std::string alert;
  };
  // Alerts name the failing stage: extraction (bad entries, missing file, oversize), locating
  // teamInfo.json, or loading it as an object (invalid JSON, an array, a non-UTF-8 byte).
  const Case cases[] = {
      {fixtures / "dotdot.stvr", "Failed to extract team information in selected file."},
      {fixtures / "nested-dotdot.stvr", "Failed to extract team information in selected file."},
      {fixtures / "absolute.stvr", "Failed to extract team information in selected file."},
      {fixtures / "symlink.stvr", "Failed to extract team information in selected file."},
      {docs_ / "missing.stvr", "Failed to extract team information in selected file."},
      {docs_ / "noinfo.stvr", "Failed to locate important team information in selected file."},
      {docs_ / "badjson.stvr", "Failed to load important team information in selected file."},
      {docs_ / "array.stvr", "Failed to load important team information in selected file."},
      {docs_ / "latin1.stvr", "Failed to load important team information in selected file."},
      {docs_ / "huge.stvr", "Failed to extract team information in selected file."},
  };
  // The large source folder is removed before the snapshot, while its .stvr archive stays.
  fs::remove_all(docs_ / "huge");
  const auto before = tree(tmp_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const auto outcome = TeamFilePackage::openTeam(away_.string(), 2, false, choose(c.file));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.alert, c.alert);
    EXPECT_TRUE(outcome.scripts.empty());
    // A refused open must leave no working folder or extracted file anywhere under the temporary
    // root.
    EXPECT_EQ(tree(tmp_.path()), before);
    // An absolute path outside the temporary tree is checked too, for entries that escape it.
    EXPECT_FALSE(fs::exists("/tmp/strevio-team-escape.txt"));
  }
}
