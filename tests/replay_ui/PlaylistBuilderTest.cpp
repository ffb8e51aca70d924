/*
 * Drives the playlist builder window on screen, with a scripted operator standing in for every
 * dialog. Queued answers feed text prompts, confirmations and open and save panels, while the
 * titles asked, the alerts, the popovers and the opened files are recorded for checks. Each test
 * gets a fresh data home, documents folder and defaults file, plus three short source clips, and
 * then builds the window through makeBuilder. Loading clips and converting packages finish later,
 * so tests wait with addClips, saveAs or settle until the view is enabled again. The list of
 * playlists lives in the broadcast cache under the builder's cache key, which cache() reads back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "destinations/HXBroadcastCacheManager.h"
#include "foundation/HXUtils.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/HXAVPlaylist.h"
#include "replay/HXSTVPFile.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoExporter.h"
#include "replay/PlaylistTestSupport.h"
#include "replay/ui/HXPlaylistBuilderWindowController.h"
#include "replay/ui/HXPlaylistDisplayViewController.h"
#include "replay/ui/HXPlaylistItemViewController.h"
#include "support/ScopedDataHome.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using namespace playlisttest;
using Builder = HXPlaylistBuilderWindowController;

namespace {

// Archive fixtures, among them dotdot.zip, which the import is expected to refuse.
const fs::path kZipFixtures = fs::path(STREVIO_FIXTURES_DIR) / "zip";

// The operator's side of every dialog: scripted answers, and what was asked.
struct Operator {
  // Each queue is used front first, one entry per dialog. An empty queue answers as a cancel
  // would: no name, NO, no files, no save path.
  std::deque<std::optional<std::string>> names;
  std::deque<bool> confirmations;
  std::deque<std::vector<std::string>> openChoices;
  std::deque<std::optional<std::string>> saveChoices;
  std::vector<std::string> asked;  // titles of confirmations and text prompts
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::string> popovers;
  std::vector<std::string> opened;

  Builder::Prompts prompts() {
    Builder::Prompts p;
    // Logs the title with its prefill in brackets, for example "What should the name of this
    // playlist be? [New Playlist]", which the tests compare against.
    p.textInput = [this](QWidget*, const std::string& title, const std::string& prefill, auto done) {
      asked.push_back(title + " [" + prefill + "]");
      auto answer = names.empty() ? std::nullopt : names.front();
      if (!names.empty()) names.pop_front();
      done(answer);
    };
    p.confirm = [this](QWidget*, const std::string& title, const std::string&, auto done) {
      asked.push_back(title);
      // An empty queue counts as NO.
      const bool yes = !confirmations.empty() && confirmations.front();
      if (!confirmations.empty()) confirmations.pop_front();
      done(yes);
    };
    p.alert = [this](QWidget*, const std::string& title, const std::string& body) { alerts.emplace_back(title, body); };
    p.popover = [this](QWidget*, const std::string& title, const std::string&, float) { popovers.push_back(title); };
    p.openDialog = [this](QWidget*, const std::string&, const std::vector<std::string>&, auto done) {
      auto chosen = openChoices.empty() ? std::vector<std::string>{} : openChoices.front();
      if (!openChoices.empty()) openChoices.pop_front();
      done(chosen);
    };
    p.saveDialog = [this](QWidget*, const std::string&, const std::vector<std::string>&, const std::string&,
                          auto done) {
      auto chosen = saveChoices.empty() ? std::nullopt : saveChoices.front();
      if (!saveChoices.empty()) saveChoices.pop_front();
      done(chosen);
    };
    p.openFile = [this](const std::string& path) { opened.push_back(path); };
    return p;
  }
};

class PlaylistBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults file lives in the per-test documents folder, so every test starts with an empty
    // playlist cache.
    defaults_ = std::make_unique<UserDefaults>(docs_.dir().path() / "defaults.json");
    for (const char* name : {"Goal.mp4", "Save.mp4", "Intro.mov"})
      makeClip((docs_.dir().path() / "src" / name).string(), 1.0, false);
  }
  std::string clip(const std::string& name) const { return (docs_.dir().path() / "src" / name).string(); }

  // ready defaults to always true; passing a flag instead lets a test hold the window in its
  // waiting state.
  std::unique_ptr<Builder> makeBuilder(std::function<bool()> ready = [] { return true; }) {
    Builder::Options options;
    options.center = &center_;
    options.defaults = defaults_.get();
    options.ffmpegReady = std::move(ready);
    options.prompts = operator_.prompts();
    auto builder = std::make_unique<Builder>(std::move(options));
    // A fixed size keeps screenshots the same from run to run.
    builder->resize(560, 520);
    builder->show();
    return builder;
  }
  void addClips(Builder& b, const std::vector<std::string>& urls) {
    bool done = false;
    b.addVideosToDisplay(urls, [&] { done = true; });
    // Loading disables the view, so the wait needs both the completion callback and the view
    // enabled again.
    ASSERT_TRUE(uiUntil([&] { return done && !b.viewDisabled(); }));
  }
  // Saves through the dialog flow and waits for the answer.
  bool saveAs(Builder& b, std::optional<std::string> name) {
    operator_.names.push_back(std::move(name));
    std::optional<bool> result;
    b.handlePlaylistSaving([&](bool ok) { result = ok; });
    // Saving converts clips, hence the 240 s limit; a timeout counts as a failed save through
    // value_or(false).
    EXPECT_TRUE(uiUntil([&] { return result.has_value(); }, std::chrono::seconds(240)));
    return result.value_or(false);
  }
  // Lets queued loads (strip refills) finish.
  void settle(Builder& b) {
    // Calling processEvents inside the predicate lets queued strip refills run; the extra call
    // afterwards handles whatever the last one queued.
    ASSERT_TRUE(uiUntil([&] {
      QApplication::processEvents();
      return !b.viewDisabled();
    }));
    QApplication::processEvents();
  }
  // Reads the cache map from "name.stvp" to the package path.
  nlohmann::json cache() { return HXBroadcastCacheManager::loadCache(*defaults_, Builder::kCacheKey); }

  ScopedDataHome data_;
  ScopedDocuments docs_;
  NotificationCenter center_;
  std::unique_ptr<UserDefaults> defaults_;
  Operator operator_;
};

TEST_F(PlaylistBuilderTest, BuildSaveSendExportAndImport) {
  auto b = makeBuilder();
  // A fresh builder lists only the placeholder playlist and has it selected.
  EXPECT_EQ(b->playlists().size(), 1u);
  EXPECT_EQ(b->selectedPlaylist(), b->placeholderPlaylist());
  EXPECT_EQ(b->playlistInfoString(), "");
  EXPECT_EQ(b->button("btnSave")->toolTip(), "Save the current playlist");

  addClips(*b, {clip("Goal.mp4"), clip("Intro.mov")});
  EXPECT_EQ(b->playlistInfoString().rfind("2 items, ", 0), 0u) << b->playlistInfoString();
  EXPECT_TRUE(b->playlistNeedsSaving());

  // The proposed name gets the first free number.
  ASSERT_TRUE(saveAs(*b, "New Playlist"));
  settle(*b);
  const std::string package = HXSTVPFile::playlistPath("New Playlist 1");
  EXPECT_EQ(operator_.asked.front(), "What should the name of this playlist be? [New Playlist]");
  EXPECT_EQ(cache(), (nlohmann::json{{"New Playlist 1.stvp", package}}));
  EXPECT_EQ(b->selectedPlaylist()->filename(), "New Playlist 1");
  // After saving, the strip shows the copies inside the package rather than the source clips.
  EXPECT_EQ(b->playlistDisplay()->URLs(), (std::vector<std::string>{package + "/Goal.mp4", package + "/Intro.mov"}));
  EXPECT_FALSE(b->playlistNeedsSaving());
  EXPECT_EQ(b->playlistDropdown()->currentText(), "New Playlist 1");

  // Send to panels: one notification with the package.
  std::vector<nlohmann::json> loads;
  ScopedObserver observer(center_, center_.addObserver(Builder::kLoadNewVideClip, nullptr, [&](const Notification& n) {
                            loads.push_back(n.userInfo());
                          }));
  // The replay source is sent as sourceID 18, and the payload carries the whole package as a
  // single URL.
  b->openVideoClipsEditor(Builder::kReplaySource);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["sourceID"], 18);
  EXPECT_EQ(loads[0]["sourceURLs"], nlohmann::json(HXUtils::pathsToURLs({package})));

  // Export to MP4 hands the package to the video exporter as one clip.
  b->menuExportToMP4Pressed();
  ASSERT_NE(HXVideoExporter::sharedManager().currentVideoAsset(), nullptr);
  EXPECT_EQ(HXVideoExporter::sharedManager().currentVideoAsset()->url(), package);
  // The shared exporter is cleared so later steps and tests start without a held asset.
  HXVideoExporter::sharedManager().setCurrentVideoAsset(nullptr);

  // Export: the archive lists the package at its root.
  const std::string archive = (docs_.dir().path() / "New Playlist 1.stvp").string();
  operator_.saveChoices.push_back(archive);
  b->menuExportPressed();
  ASSERT_TRUE(uiUntil([&] { return !operator_.alerts.empty(); }));
  EXPECT_EQ(operator_.alerts.back(), std::make_pair(std::string("Export complete."), archive));
  // The entries sit at the archive root with no folder prefix: the two clips and playlist.m3u.
  EXPECT_EQ(zipEntries(archive), (std::vector<std::string>{"Goal.mp4", "Intro.mov", "playlist.m3u"}));
  settle(*b);

  // Import over the package of the same name asks first; Cancel keeps it.
  writeText(package + "/marker", "mine");
  operator_.openChoices.push_back({archive});
  operator_.confirmations.push_back(false);
  b->menuImportPressed();
  settle(*b);
  EXPECT_EQ(operator_.asked.back(), "Replacing playlist New Playlist 1.");
  EXPECT_TRUE(fs::exists(package + "/marker"));
  operator_.openChoices.push_back({archive});
  operator_.confirmations.push_back(true);
  b->menuImportPressed();
  settle(*b);
  EXPECT_FALSE(fs::exists(package + "/marker"));
  EXPECT_EQ(operator_.alerts.back().first, "Import complete.");
  EXPECT_EQ(b->selectedPlaylist()->filename(), "New Playlist 1");

  // A hostile archive is refused and said so.
  operator_.openChoices.push_back({(kZipFixtures / "dotdot.zip").string()});
  b->menuImportPressed();
  settle(*b);
  // The archive is refused with an alert, and no copy of it lands in the playlists folder.
  EXPECT_EQ(operator_.alerts.back().first, "Import failed.");
  EXPECT_FALSE(fs::exists(HXUtils::userPlaylistPath() + "/dotdot.zip"));

  // Removing leaves the package on disk; opening lists it again.
  b->trySelectPlaylist("New Playlist 1");
  settle(*b);
  operator_.confirmations.push_back(true);
  b->removePlaylistButtonPressed();
  settle(*b);
  EXPECT_EQ(operator_.asked.back(), "Removing playlist from list.");
  // Removing only drops the entry from the list, leaving the placeholder, while the package stays
  // on disk.
  EXPECT_EQ(b->playlists().size(), 1u);
  EXPECT_TRUE(HXSTVPFile::isPlaylist(package));
  operator_.openChoices.push_back({package});
  b->openPlaylistButtonPressed();
  settle(*b);
  EXPECT_EQ(b->selectedPlaylist()->filename(), "New Playlist 1");
}

TEST_F(PlaylistBuilderTest, SavingAsksAndRefusesBadNames) {
  auto b = makeBuilder();
  addClips(*b, {clip("Goal.mp4")});
  // A cancelled name prompt answers false; the empty name that follows brings an alert.
  EXPECT_FALSE(saveAs(*b, std::nullopt));
  EXPECT_FALSE(saveAs(*b, ""));
  EXPECT_EQ(operator_.alerts.back().first, "Playlist must have a name.");
  // Each name with "/" or ".." gets the same alert, and the next check confirms nothing was
  // written above the playlists folder.
  for (const char* bad : {"../Escape", "a/b", ".."}) {
    EXPECT_FALSE(saveAs(*b, bad)) << bad;
    EXPECT_EQ(operator_.alerts.back().first, "Playlist name cannot contain \"/\".");
  }
  EXPECT_FALSE(fs::exists(fs::path(HXUtils::userPlaylistPath()).parent_path() / "Escape.stvp"));
  // Refused saves keep the strip's clip.
  EXPECT_EQ(b->playlistDisplay()->totalItems(), 1u);

  ASSERT_TRUE(saveAs(*b, "Game"));
  settle(*b);
  // Saving over an existing package asks; Cancel answers NO.
  operator_.confirmations.push_back(false);
  // "Game" already exists, so saving asks first; the queued NO makes the save answer false.
  EXPECT_FALSE(saveAs(*b, "Game"));
  EXPECT_EQ(operator_.asked.back(), "Saving over playlist Game.");

  // A failed conversion answers NO and the strip keeps the operator's clips.
  b->newPlaylistButtonPressed();
  addClips(*b, {clip("Save.mp4")});
  b->playlistDisplay()->addItem(HXPlaylistItemViewController::create(clip("Goal.mp4"), b->playlistDisplay()));
  fs::copy_file(clip("Goal.mp4"), clip("Gone.mp4"));
  b->playlistDisplay()->addItem(HXPlaylistItemViewController::create(clip("Gone.mp4"), b->playlistDisplay()));
  writeText(clip("Gone.mp4"), "now it is broken");
  EXPECT_FALSE(saveAs(*b, "Partial"));
  EXPECT_EQ(operator_.alerts.back().first, "Could not save Partial.");
  // All three items stay in the strip, and the selection goes back to the placeholder.
  EXPECT_EQ(b->playlistDisplay()->items().size(), 3u);
  EXPECT_EQ(b->selectedPlaylist(), b->placeholderPlaylist());
}

TEST_F(PlaylistBuilderTest, CommandsNeedASavedPlaylist) {
  auto b = makeBuilder();
  std::vector<nlohmann::json> loads;
  ScopedObserver observer(center_, center_.addObserver(Builder::kLoadNewVideClip, nullptr, [&](const Notification& n) {
                            loads.push_back(n.userInfo());
                          }));
  addClips(*b, {clip("Goal.mp4")});
  // Cancel, then Confirm and Cancel the name: no command either way.
  operator_.confirmations.push_back(false);
  b->openVideoClipsEditor(Builder::kVideoClipsSource);
  operator_.confirmations.push_back(true);
  operator_.names.push_back(std::nullopt);
  b->openVideoClipsEditor(Builder::kVideoClipsSource);
  EXPECT_EQ(operator_.asked[0], "Please save your playlist before continuing");
  EXPECT_TRUE(loads.empty());
  // Confirm and save: then the command runs.
  operator_.confirmations.push_back(true);
  operator_.names.push_back("Clips");
  // Once the save finishes, the ads source is sent as sourceID 19.
  b->openVideoClipsEditor(Builder::kAdsSource);
  ASSERT_TRUE(uiUntil([&] { return !loads.empty(); }, std::chrono::seconds(240)));
  EXPECT_EQ(loads[0]["sourceID"], 19);
}

TEST_F(PlaylistBuilderTest, KeysMoveAndOpenClips) {
  auto b = makeBuilder();
  addClips(*b, {clip("Goal.mp4"), clip("Save.mp4"), clip("Intro.mov")});
  auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(b.get(), &event);
  };
  // Return with nothing selected opens nothing.
  press(Qt::Key_Return);
  EXPECT_TRUE(operator_.opened.empty());
  b->playlistDisplay()->setSelectedItem(b->playlistDisplay()->items()[0]);
  // Shift+Down moves the selected item down one place, so Goal and Save swap.
  press(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(b->playlistDisplay()->URLs(),
            (std::vector<std::string>{clip("Save.mp4"), clip("Goal.mp4"), clip("Intro.mov")}));
  // Plain Down moves the selection: Goal, now second, hands it on to Intro.
  press(Qt::Key_Down);
  EXPECT_EQ(b->playlistDisplay()->selectedItem()->URL(), clip("Intro.mov"));
  // Return opens the selected clip through openFile.
  press(Qt::Key_Return);
  EXPECT_EQ(operator_.opened, std::vector<std::string>{clip("Intro.mov")});
  // While busy, keys do nothing.
  b->setViewDisabled(true);
  press(Qt::Key_Up);
  EXPECT_EQ(b->playlistDisplay()->selectedItem()->URL(), clip("Intro.mov"));
  b->setViewDisabled(false);
}

TEST_F(PlaylistBuilderTest, WaitsForTheFFmpegTool) {
  bool ready = false;
  auto b = makeBuilder([&] { return ready; });
  // While not ready, the view is disabled and a popover asks for the extra file.
  EXPECT_TRUE(b->viewDisabled());
  EXPECT_EQ(operator_.popovers, std::vector<std::string>{"An extra file is needed to use this feature."});
  ready = true;
  // On the ready notice the builder asks its ready function again, enables the view and shows a
  // second popover.
  center_.post(Builder::kFFmpegReady);
  ASSERT_TRUE(uiUntil([&] { return !b->viewDisabled(); }));
  EXPECT_EQ(operator_.popovers.back(), "Everything is ready to go!");
  // A repeated notice while the view is disabled by hand changes nothing: the view stays disabled
  // and no popover is added.
  b->setViewDisabled(true);
  center_.post(Builder::kFFmpegReady);
  QApplication::processEvents();
  DispatchQueue::drainMain();
  EXPECT_TRUE(b->viewDisabled());
  EXPECT_EQ(operator_.popovers.size(), 2u);
}

TEST_F(PlaylistBuilderTest, DroppedPlaylistsAndScreenshot) {
  // A known package whose clips are gone is dropped at load, without a message.
  const std::string gone = HXSTVPFile::playlistPath("Gone");
  // The list names x.mp4, which does not exist in the package.
  writeText(gone + "/playlist.m3u", "#EXTM3U\n#EXTINF:1,KRN - x\nx.mp4\n");
  HXBroadcastCacheManager::saveCache(*defaults_, Builder::kCacheKey, nlohmann::json{{"Gone.stvp", gone}});
  auto b = makeBuilder();
  EXPECT_EQ(b->playlists().size(), 1u);
  // The package is dropped from both the list and the cache.
  EXPECT_EQ(cache(), nlohmann::json::object());
  EXPECT_TRUE(operator_.alerts.empty());

  addClips(*b, {clip("Goal.mp4"), clip("Save.mp4"), clip("Intro.mov")});
  // The middle item is selected so the shot shows a selection.
  b->playlistDisplay()->setSelectedItem(b->playlistDisplay()->items()[1]);
  QApplication::processEvents();
  const QImage shot = b->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  if (const char* path = std::getenv("STREVIO_PLAYLIST_BUILDER_SHOT")) {
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(shot.save(QString::fromUtf8(path)));
  }
}

}  // namespace

namespace {

// A package made by hand: one clip and its list.
std::string makePackage(const fs::path& folder, const std::string& clip) {
  // Copies the clip into the folder and writes a list naming only that clip.
  fs::create_directories(folder);
  fs::copy_file(clip, folder / fs::path(clip).filename());
  writeText((folder / "playlist.m3u").string(),
            "#EXTM3U\n#EXTINF:1,KRN - x\n" + fs::path(clip).filename().string() + "\n");
  return folder.string();
}

TEST_F(PlaylistBuilderTest, ProposedNamesAndPackagesOfTheSameName) {
  const std::string first = makePackage(HXSTVPFile::playlistPath("New Playlist 1"), clip("Goal.mp4"));
  HXBroadcastCacheManager::saveCache(*defaults_, Builder::kCacheKey, nlohmann::json{{"New Playlist 1.stvp", first}});
  auto b = makeBuilder();
  ASSERT_EQ(b->playlists().size(), 2u);
  addClips(*b, {clip("Save.mp4")});
  // "New Playlist 1" is taken, so the proposed name becomes "New Playlist 2".
  ASSERT_TRUE(saveAs(*b, "New Playlist"));
  settle(*b);
  EXPECT_EQ(b->selectedPlaylist()->filename(), "New Playlist 2");

  // Two packages named alike from different places: the one opened last is kept.
  const std::string elsewhere = makePackage(docs_.dir().path() / "elsewhere" / "Game.stvp", clip("Intro.mov"));
  const std::string other = makePackage(docs_.dir().path() / "other" / "Game.stvp", clip("Goal.mp4"));
  operator_.openChoices.push_back({elsewhere});
  b->openPlaylistButtonPressed();
  settle(*b);
  operator_.openChoices.push_back({other});
  b->openPlaylistButtonPressed();
  settle(*b);
  // The cache is keyed by file name, so the package opened later replaces the earlier entry.
  EXPECT_EQ(cache()["Game.stvp"], other);
  // The list holds the placeholder, New Playlist 1, New Playlist 2 and a single Game, which makes
  // four.
  EXPECT_EQ(b->playlists().size(), 4u);
  EXPECT_EQ(b->selectedPlaylist()->URL(), other);
  EXPECT_EQ(b->playlistDisplay()->URLs(), std::vector<std::string>{other + "/Goal.mp4"});

  // An empty strip saves a package that lists nothing: it is not listed.
  b->newPlaylistButtonPressed();
  ASSERT_TRUE(saveAs(*b, "Empty"));
  settle(*b);
  EXPECT_EQ(b->selectedPlaylist(), b->placeholderPlaylist());
  EXPECT_FALSE(cache().contains("Empty.stvp"));
}

}  // namespace
