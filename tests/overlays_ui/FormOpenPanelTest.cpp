// The open panel of a form page's "getPath": which items may be chosen together, and the
// panel answered as the operator would (typed names, then Open).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSignalSpy>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "overlays/ui/FormOpenPanel.h"
#include "overlays/ui/NZOverlayFormViewTab.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;

namespace {

// The fixture holds two images (one with an upper-case extension), a text file and a folder
// "clips" with one more image, so the cases can cover type, letter case and kind separately.
class FormOpenPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.png", "b.JPG", "notes.txt"}) std::ofstream(dir_.path() / name) << name;
    fs::create_directory(dir_.path() / "clips");
    std::ofstream(dir_.path() / "clips" / "c.png") << "c";
  }
  // Each test path is a full path inside the temporary directory, which is the form the panel
  // reports back in pathsChosen.
  QString path(const char* name) const { return QString::fromStdString((dir_.path() / name).string()); }

  // Types the names into the panel (quoted, as the panel lists several) and presses Open.
  void answer(FormOpenPanel& panel, const QStringList& names) {
    // The directory is set again on every answer, so bare names typed later resolve against the
    // temporary directory even after the panel has moved into a subfolder.
    panel.setDirectory(QString::fromStdString(dir_.path().string()));
    QStringList quoted;
    // A single name goes in bare; several names are each quoted and then joined with spaces. For
    // example, {"clips", "a.png"} becomes "clips" "a.png" with the double quotes.
    for (const QString& n : names) quoted << (names.size() > 1 ? QLatin1Char('"') + n + QLatin1Char('"') : n);
    // A new answer, as the operator clicks afresh: no row of an earlier one stays picked.
    for (auto* view : panel.findChildren<QAbstractItemView*>()) view->clearSelection();
    // ASSERT_NE ends this helper early if the panel has no line edit named "fileNameEdit", and the
    // test is marked failed.
    auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(quoted.join(QLatin1Char(' ')));
    // accept runs the panel's own decision: it either emits pathsChosen and closes, or stays open,
    // as the tests below show.
    panel.accept();
  }

  TempDir dir_;
};

// The braces fill Options in order: types, then allowMultiple, allowFiles and allowFolders, the
// names the form-page test reads back.
FormOpenPanel::Options options(std::vector<std::string> types, bool multiple, bool files, bool folders) {
  return {std::move(types), multiple, files, folders};
}

}  // namespace

// The table shows the rules fits keeps. Types are matched without regard to letter case and only
// filter files, never folders. An empty type list accepts any file. Two paths need allowMultiple.
// A missing path or an empty list never fits. With neither kind asked for, files are accepted.
TEST_F(FormOpenPanelTest, ItemsFitTheKindsTypesAndCountThePageAllows) {
  const struct {
    const char* label;
    FormOpenPanel::Options options;
    QStringList paths;
    bool fits;
  } cases[] = {
      {"file of a listed type", options({"png"}, false, true, false), {path("a.png")}, true},
      {"type matched ignoring case", options({"jpg"}, false, true, false), {path("b.JPG")}, true},
      {"file of another type", options({"png"}, false, true, false), {path("notes.txt")}, false},
      {"any type without a list", options({}, false, true, false), {path("notes.txt")}, true},
      {"folder where files only", options({}, false, true, false), {path("clips")}, false},
      {"folder where folders only", options({}, false, false, true), {path("clips")}, true},
      {"file where folders only", options({}, false, false, true), {path("a.png")}, false},
      {"both kinds together", options({"png"}, true, true, true), {path("clips"), path("a.png")}, true},
      {"folder not filtered by type", options({"png"}, false, true, true), {path("clips")}, true},
      {"two where one", options({}, false, true, true), {path("clips"), path("a.png")}, false},
      {"missing file", options({}, false, true, true), {path("gone.png")}, false},
      {"nothing", options({}, true, true, true), {}, false},
      {"neither kind asked: files", options({}, false, false, false), {path("a.png")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case builds a new panel with no parent and checks fits without opening the panel.
    FormOpenPanel panel(nullptr, c.options);
    EXPECT_EQ(panel.fits(c.paths), c.fits);
  }
}

TEST_F(FormOpenPanelTest, FilesAndFoldersAreChosenTogetherAsFullPaths) {
  FormOpenPanel panel(nullptr, options({"png"}, true, true, true));
  QSignalSpy chosen(&panel, &FormOpenPanel::pathsChosen);
  panel.resize(720, 420);
  panel.open();
  // Only when this environment variable names an output file does the test save a screenshot. It
  // first waits until "listView" lists at least two rows, so the grab shows the folder's contents.
  if (const char* shot = std::getenv("STREVIO_FORM_OPEN_PANEL_SHOT")) {
    panel.setDirectory(QString::fromStdString(dir_.path().string()));
    ASSERT_TRUE(uiUntil([&] {
      auto* view = panel.findChild<QAbstractItemView*>(QStringLiteral("listView"));
      return view != nullptr && view->model()->rowCount(view->rootIndex()) >= 2;
    }));
    panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("\"clips\" \"a.png\""));
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(shot)));
  }
  answer(panel, {"clips", "a.png"});
  ASSERT_EQ(chosen.count(), 1);
  // Both kinds come back together as full paths, in the order they were typed.
  EXPECT_EQ(chosen.first().first().toStringList(), (QStringList{path("clips"), path("a.png")}));
  EXPECT_EQ(panel.result(), QDialog::Accepted);
}

TEST_F(FormOpenPanelTest, AFolderThatMayNotBeChosenIsOpenedInstead) {
  FormOpenPanel panel(nullptr, options({"png"}, false, true, false));
  QSignalSpy chosen(&panel, &FormOpenPanel::pathsChosen);
  panel.open();
  // Files are allowed but folders are not, so answering "clips" opens the folder instead of
  // choosing it: no signal is emitted, the panel stays visible and its directory becomes clips.
  answer(panel, {"clips"});
  EXPECT_EQ(chosen.count(), 0);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(fs::path(panel.directory().absolutePath().toStdString()), dir_.path() / "clips");

  // A file of another type keeps the panel open; one that fits is chosen.
  answer(panel, {"notes.txt"});
  EXPECT_EQ(chosen.count(), 0);
  EXPECT_TRUE(panel.isVisible());
  // answer resets the directory to the temporary root, so "a.png" resolves there even though the
  // panel is showing clips.
  answer(panel, {"a.png"});
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.first().first().toStringList(), QStringList{path("a.png")});
}

TEST_F(FormOpenPanelTest, WithFoldersAllowedOpenOnNothingChoosesTheFolderShown) {
  FormOpenPanel panel(nullptr, options({}, false, false, true));
  QSignalSpy chosen(&panel, &FormOpenPanel::pathsChosen);
  panel.open();
  panel.setDirectory(QString::fromStdString((dir_.path() / "clips").string()));
  // With folders allowed and nothing typed, accept chooses the directory being shown, reported as
  // the single entry of the list.
  panel.accept();
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(fs::path(chosen.first().first().toStringList().value(0).toStdString()), dir_.path() / "clips");
}

TEST_F(FormOpenPanelTest, CancellingChoosesNothing) {
  FormOpenPanel panel(nullptr, options({}, true, true, true));
  QSignalSpy chosen(&panel, &FormOpenPanel::pathsChosen);
  panel.open();
  // A rejected panel emits no pathsChosen, and result reports QDialog::Rejected.
  panel.reject();
  EXPECT_EQ(chosen.count(), 0);
  EXPECT_EQ(panel.result(), QDialog::Rejected);
}

// The form page's request opens this panel on its window with the page's settings.
TEST_F(FormOpenPanelTest, TheFormPageAsksWithThePagesSettings) {
  NZOverlayFormViewTab::Environment env;
  env.alert = [](const std::string&) {};
  // The container path ends in "/", and alert is replaced by a no-op so any alert raised during
  // getPath is simply dropped.
  NZOverlayFormViewTab tab(QRect(0, 0, 400, 300), dir_.path().string() + "/", env);
  // types is JSON text: an array gives the listed types, while text that is not JSON, or an
  // object, gives none. The title follows the kinds allowed: both gives "Choose Files or Folders",
  // folders only gives "Choose a Folder", files only gives "Choose a File".
  const struct {
    std::optional<std::string> types;
    bool multiple, files, folders;
    std::vector<std::string> expectedTypes;
    const char* title;
  } cases[] = {
      {R"(["png","jpg"])", true, true, true, {"png", "jpg"}, "Choose Files or Folders"},
      {"not json", false, false, true, {}, "Choose a Folder"},
      {R"({"png":1})", false, true, false, {}, "Choose a File"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types.value_or("none"));
    tab.getPath(c.types, c.multiple, c.files, c.folders, "picked");
    // findChild on the tab finds the panel, so getPath parents the panel to the tab and opens it
    // at once, as isVisible confirms.
    auto* panel = tab.findChild<FormOpenPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->options().types, c.expectedTypes);
    EXPECT_EQ(panel->options().allowMultiple, c.multiple);
    EXPECT_EQ(panel->options().allowFiles, c.files);
    EXPECT_EQ(panel->options().allowFolders, c.folders);
    EXPECT_EQ(panel->windowTitle().toStdString(), c.title);
    EXPECT_TRUE(panel->isVisible());
    answer(*panel, {"clips"});
    // Deleting each panel after answering it leaves only the next case's panel for findChild to
    // find.
    delete panel;
  }
}
