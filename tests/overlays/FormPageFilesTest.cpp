/*
 * Checks the form page's file store: text written by name lands under the container's data folder
 * and reads back, while a missing file or a refused name reads as an empty text. Names that
 * resolve outside the data folder, by dot-dot, an absolute path or a symbolic link, are refused
 * and leave the target untouched. Form data is saved and loaded as formData.json directly in a
 * given folder. Each test builds its own container in a temporary directory, so no state carries
 * over between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "overlays/FormPageFiles.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file through its stream buffer, so the UTF-8 bytes of the test texts compare
// unchanged.
std::string readText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(FormPageFiles, WriteThenReadInTheDataFolder) {
  TempDir dir;
  const fs::path container = dir.path() / "c";
  fs::create_directories(container);
  // Only the container exists at this point, so this first write must create the data folder under
  // it.
  EXPECT_TRUE(FormPageFiles::writeFile(container, "héllo", "notes.txt"));
  EXPECT_EQ(readText(container / "data/notes.txt"), "héllo");
  EXPECT_EQ(FormPageFiles::readFile(container, "notes.txt"), "héllo");
  // A second write to the same name replaces the content instead of appending to it.
  EXPECT_TRUE(FormPageFiles::writeFile(container, "second", "notes.txt"));
  EXPECT_EQ(FormPageFiles::readFile(container, "notes.txt"), "second");
  EXPECT_EQ(FormPageFiles::readFile(container, "missing.txt"), "");
}

// Names that would leave the data folder, also through links, are refused: nothing is
// written and reads answer an empty text.
TEST(FormPageFiles, NamesLeavingTheDataFolderAreRefused) {
  TempDir dir;
  const fs::path container = dir.path() / "c";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(container / "data");
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  std::ofstream(container / "form.html") << "form";
  fs::create_directory_symlink(outside, container / "data" / "out");
  fs::create_symlink(outside / "secret.txt", container / "data" / "secret-link");

  // The names cover an empty name, climbing out directly or after a subfolder, absolute paths, a
  // path through the directory link, a new file through that link, and a file link that points
  // outside.
  for (const std::string& name : std::vector<std::string>{"", "../form.html", "a/../../form.html", "/etc/hostname",
                                 (outside / "secret.txt").string(), "out/secret.txt", "out/new.txt", "secret-link"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FormPageFiles::writeFile(container, "x", name));
    EXPECT_EQ(FormPageFiles::readFile(container, name), "");
  }
  // The files outside keep their content and no new file appears, so each refusal happens before
  // anything is written.
  EXPECT_EQ(readText(outside / "secret.txt"), "secret");
  EXPECT_EQ(readText(container / "form.html"), "form");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
}

// Even a plain name is refused when data is itself a link leading out, so the refusal also covers
// the folder and not only the name.
TEST(FormPageFiles, DataFolderThatIsALinkOutIsRefused) {
  TempDir dir;
  const fs::path container = dir.path() / "c";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(container);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, container / "data");
  EXPECT_FALSE(FormPageFiles::writeFile(container, "x", "a.txt"));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(FormPageFiles, FormDataIsSavedAndLoaded) {
  TempDir dir;
  // Loading before any save answers no value, and saving into a folder that does not exist fails
  // instead of creating that folder.
  EXPECT_FALSE(FormPageFiles::loadFormData(dir.path()));
  EXPECT_TRUE(FormPageFiles::saveFormData(dir.path(), R"({"a":1})"));
  EXPECT_EQ(FormPageFiles::loadFormData(dir.path()), R"({"a":1})");
  EXPECT_EQ(readText(dir.path() / "formData.json"), R"({"a":1})");
  EXPECT_FALSE(FormPageFiles::saveFormData(dir.path() / "missing", "{}"));
}
