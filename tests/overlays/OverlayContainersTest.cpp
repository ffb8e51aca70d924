/*
 * Checks where overlay containers live under a temporary data home and how packages become
 * containers. A zip or a folder is copied into a new folder under Containers, one per open.
 * Archives whose entries reach outside the container or go through links, and archives that cannot
 * be read, are refused with an alert and leave nothing behind. It also covers the errors returned
 * for an empty source path, and the copying of the shared web files into the Shared folder, which
 * containerCount does not count.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "overlays/NZOverlayInputUtilities.h"
#include "overlays/OverlayPackageOpener.h"
#include "overlays/PackageZip.h"
#include "support/ScopedDataHome.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string.
std::string readText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class OverlayContainers : public ::testing::Test {
 protected:
  fs::path containers() const { return home_.dir().path() / "Strevio" / "Ambrel" / "Containers"; }
  // Returns 0 when Containers does not exist yet; Shared is skipped because it holds the shared
  // files, not a container.
  size_t containerCount() const {
    std::error_code ec;
    if (!fs::exists(containers(), ec)) return 0;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(containers()))
      if (e.path().filename() != "Shared") ++n;
    return n;
  }

  ScopedDataHome home_;
  TempDir work_;
};

}  // namespace

TEST_F(OverlayContainers, PathsLiveBelowAmbrelContainers) {
  const auto shared = NZOverlayInputUtilities::tempSharedResourcePathWithFilename("bridge.js");
  ASSERT_TRUE(shared);
  EXPECT_EQ(fs::path(*shared), containers() / "Shared" / "bridge.js");
  // Asking for a shared path creates the Shared folder.
  EXPECT_TRUE(fs::is_directory(containers() / "Shared"));
  EXPECT_EQ(NZOverlayInputUtilities::containerPathWithFilename("/c/x/", "form.html"), "/c/x/form.html");
  const std::string uuid = NZOverlayInputUtilities::UUIDString();
  // 36 characters, the hyphenated UUID form, all uppercase.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid, [&] {
    std::string up = uuid;
    for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up;
  }());
}

TEST_F(OverlayContainers, PackageOpensIntoNewContainerWithHint) {
  const fs::path package = work_.path() / "score.stvo";
  ASSERT_TRUE(makeZip(package, {{"form.html", "<html>form</html>"},
                                {"overlay.html", "<html>overlay</html>"},
                                {"formData.json", R"({"home":{"id":"home","value":"3"}})"},
                                {"img/logo.txt", "logo"}}));
  const auto result = OverlayPackageOpener::openItem(package.string());
  ASSERT_TRUE(result.containerPath);
  EXPECT_EQ(result.containerPath->back(), '/');
  const fs::path container(*result.containerPath);
  // The trailing slash makes the last path element empty, so two parent_path steps go from
  // …/Containers/X/ to …/Containers.
  EXPECT_EQ(container.parent_path().parent_path(), containers());
  EXPECT_EQ(readText(container / "form.html"), "<html>form</html>");
  EXPECT_EQ(readText(container / "img/logo.txt"), "logo");
  // Opening a zipped package adds a hint alert; opening a folder, below, adds none.
  ASSERT_TRUE(result.alert);
  EXPECT_EQ(result.alert->title, "Did you know?");
  EXPECT_EQ(result.alert->text,
            "Overlays can now be opened directly as folders and no longer need to be zipped beforehand.");
}

TEST_F(OverlayContainers, FolderIsCopiedAndTheOriginalLeftAlone) {
  writeText(work_.path() / "pkg/form.html", "f");
  writeText(work_.path() / "pkg/sub/a.txt", "a");
  const auto first = OverlayPackageOpener::openItem((work_.path() / "pkg").string());
  const auto second = OverlayPackageOpener::openItem((work_.path() / "pkg").string());
  ASSERT_TRUE(first.containerPath && second.containerPath);
  // Each open makes a new container, even for the same source.
  EXPECT_NE(*first.containerPath, *second.containerPath);
  EXPECT_FALSE(first.alert);
  EXPECT_EQ(readText(fs::path(*first.containerPath) / "sub/a.txt"), "a");
  // Removing the copy leaves the source folder's files intact.
  fs::remove_all(*first.containerPath);
  EXPECT_EQ(readText(work_.path() / "pkg/form.html"), "f");
}

// Each hostile archive is refused whole: no container is left and nothing lands outside.
TEST_F(OverlayContainers, HostilePackagesAreRefusedWithNothingWritten) {
  const fs::path outside = work_.path() / "outside";
  fs::create_directories(outside);
  // The link row's third field makes out a link to the outside folder, and the next entry tries to
  // write through it; inner-dotdot resolves to one level above the container.
  const std::vector<std::pair<std::string, std::vector<PackageEntry>>> cases = {
      {"absolute", {{"form.html", "f"}, {(outside / "abs.txt").string(), "x"}}},
      {"dotdot", {{"form.html", "f"}, {"../../../../evil.txt", "x"}}},
      {"inner-dotdot", {{"form.html", "f"}, {"a/../../evil.txt", "x"}}},
      {"link", {{"form.html", "f"}, {"out", outside.string(), true}, {"out/through.txt", "x"}}},
      {"corrupt", {}},
      {"empty", {}},
  };
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    const fs::path package = work_.path() / (name + ".zip");
    // corrupt is a plain text file rather than an archive; empty is a valid zip with no entries,
    // which is refused as well.
    if (name == "corrupt") {
      writeText(package, "PK\x03\x04 this is not an archive");
    } else {
      ASSERT_TRUE(makeZip(package, entries));
    }
    const auto result = OverlayPackageOpener::openItem(package.string());
    EXPECT_FALSE(result.containerPath);
    ASSERT_TRUE(result.alert);
    EXPECT_EQ(result.alert->title, "There was a problem opening the overlay.");
    EXPECT_EQ(result.alert->text, "Please try again.");
    EXPECT_EQ(containerCount(), 0u);
    EXPECT_TRUE(fs::is_empty(outside));
    // Four levels up from a container is the data home itself, where the dotdot entry would have
    // landed.
    EXPECT_FALSE(fs::exists(home_.dir().path() / "evil.txt"));
  }
}

TEST_F(OverlayContainers, ExtractWithoutSourceGivesTheNoSourceError) {
  const auto error = NZOverlayInputUtilities::extractFileAtPath("", work_.file("x"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "com.ambrel.nzoverlayinput");
  EXPECT_EQ(error->code, 999);
  EXPECT_EQ(error->localizedDescription, "No source path selected");
  std::optional<NZOverlayInputUtilities::Error> zipError;
  // zipFolderAtPath reports through its out-parameter and returns an invalid result.
  EXPECT_FALSE(NZOverlayInputUtilities::zipFolderAtPath("", work_.file("x.zip"), zipError).valid());
  ASSERT_TRUE(zipError);
  EXPECT_EQ(zipError->code, 999);
}

TEST_F(OverlayContainers, SharedWebFilesAreCopiedInOrderAndKeptWhenEqual) {
  const auto& names = NZOverlayInputUtilities::utilityFiles();
  ASSERT_EQ(names, (std::vector<std::string>{"jquery-1.8.3.min.js", "spectrum.js", "spectrum.css", "includes.js",
                                             "bridge.js", "patch.js"}));
  const fs::path resources = fs::path(STREVIO_SOURCE_DIR) / "resources" / "overlays" / "shared";
  NZOverlayInputUtilities::setupUtilityFiles(resources);
  const fs::path shared = containers() / "Shared";
  // Both sides read empty for missing files, so this loop alone would pass with nothing copied;
  // the jQuery header check below rules that out.
  for (const auto& name : names) EXPECT_EQ(readText(shared / name), readText(resources / name)) << name;
  EXPECT_NE(readText(shared / "jquery-1.8.3.min.js").find("jQuery JavaScript Library v1.8.3"), std::string::npos);

  // An equal copy keeps its time; a changed one is replaced.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Backdated by an hour, so a rewrite on the next setup would reset it to now.
  fs::last_write_time(shared / "spectrum.js", old);
  writeText(shared / "patch.js", "changed");
  NZOverlayInputUtilities::setupUtilityFiles(resources);
  EXPECT_EQ(fs::last_write_time(shared / "spectrum.js"), old);
  EXPECT_EQ(readText(shared / "patch.js"), readText(resources / "patch.js"));
}
