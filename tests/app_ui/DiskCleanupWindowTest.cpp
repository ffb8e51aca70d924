// The disk clean-up window under the offscreen platform: the folders with their real
// sizes, the notices, the removal date during a stream, and a clean-up confirmed from
// the window that removes exactly the old files of the checked folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/ui/HXDiskCleanupWindowController.h"
#include "platform/DispatchQueue.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr float kGiB = 1073741824.0f;
// The order matches the table's rows and the order in which make() fills the model paths, so
// kFolders[row] names the folder of that row in both tests.
const char* const kFolders[] = {"archive", "replay", "offline", "tmp", "server"};

// Parent folders are made first, so a path into a new subfolder works. The temporary stream is
// closed at the end of its statement, before the time is set, so the timestamp is not overwritten
// by the write.
void writeFile(const fs::path& path, size_t bytes, fs::file_time_type modified) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(bytes, 'x');
  fs::last_write_time(path, modified);
}

// The callbacks built in make() capture this, so the Rig must outlive the controller. Changing
// free or streaming between refreshes changes what the window reads next.
struct Rig {
  TempDir dir;
  float free = 12 * kGiB;
  bool streaming = false;
  // Gets one entry for each call of the confirm callback; the second test expects two after two
  // clicks on the clean-up button.
  std::vector<std::string> confirmations;
  int answer = HXDiskCleanupWindowController::kFirstButton;

  fs::path folder(const char* name) const { return dir.path() / name; }
  std::unique_ptr<HXDiskCleanupWindowController> make() {
    HXDiskCleanupWindowController::Environment e;
    e.model.archivePath = folder("archive").string();
    e.model.replayClipsPath = folder("replay").string();
    e.model.offlinePath = folder("offline").string();
    e.model.tmpPath = folder("tmp").string();
    e.model.replayServerRootPath = folder("server").string();
    // The path argument is ignored, and each call returns the current value of free, so the test
    // can change the reported space between refreshes.
    e.model.freeSpace = [this](const std::string&) { return free; };
    e.model.streamActive = [this] { return streaming; };
    e.model.bundleName = "Strevio";
    // respond is called at once inside the click, so the chosen button's effect (dismiss or start)
    // can be checked as soon as click() returns.
    e.confirm = [this](QWidget*, std::function<void(int)> respond) {
      confirmations.push_back("confirm");
      respond(answer);
    };
    return std::make_unique<HXDiskCleanupWindowController>(std::move(e));
  }
};

// Directories get a trailing slash. is_directory() follows links, so a link to a folder is listed
// without the slash. The iterator does not descend through directory links, so nothing reached
// through one is listed.
std::set<std::string> files(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert(it->path().lexically_relative(root).string() + (it->is_directory() && !it->is_symlink() ? "/" : ""));
  return out;
}
}  // namespace

TEST(DiskCleanupWindow, ShowsFoldersSizesAndNotices) {
  Rig rig;
  const auto now = fs::file_time_type::clock::now();
  writeFile(rig.folder("archive") / "a.mp4", 1536, now);
  writeFile(rig.folder("archive") / "sub/b.mp4", 512, now);
  writeFile(rig.folder("replay") / "clip.mp4", 100, now);
  for (const char* name : kFolders) fs::create_directories(rig.folder(name));

  auto window = rig.make();
  window->showWindow();
  DispatchQueue::drainMain();
  QTableWidget* table = window->tableView();
  ASSERT_EQ(table->rowCount(), 5);
  // Archive shows 2.00 KB because 1536 + 512 = 2048 bytes, which counts the file in sub. Tmp and
  // server start checked and cannot be unchecked; the other three start unchecked.
  const struct {
    const char* size;
    bool checked, enabled;
  } rows[] = {{"2.00 KB", false, true},
              {"100.00 bytes", false, true},
              {"0.00 bytes", false, true},
              {"0.00 bytes", true, false},
              {"0.00 bytes", true, false}};
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(kFolders[row]);
    EXPECT_EQ(table->item(row, 1)->text().toStdString(), rig.folder(kFolders[row]).string());
    EXPECT_EQ(table->item(row, 2)->text().toStdString(), rows[row].size);
    auto* box = qobject_cast<QCheckBox*>(table->cellWidget(row, 0));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isChecked(), rows[row].checked);
    EXPECT_EQ(box->isEnabled(), rows[row].enabled);
  }
  EXPECT_EQ(window->cleanupInfoLabel()->text().toStdString(),
            "Strevio is using a lot of disk space. Please consider cleaning up your hard drive.");
  EXPECT_EQ(window->freeDiskSpaceLabel()->text().toStdString(), "Free disk space available: 12.00 GB");
  EXPECT_FALSE(window->cleanupProgressLabel()->isVisible());
  EXPECT_FALSE(window->cleanupProgressIndicator()->isVisible());
  EXPECT_TRUE(window->btnCleanup()->isEnabled());

  // Sizes are measured again on every refresh; the notice follows the earlier free space.
  writeFile(rig.folder("offline") / "rec.flv", 2048, now);
  rig.free = 8 * kGiB;
  window->updateUI();
  EXPECT_EQ(table->item(2, 2)->text().toStdString(), "2.00 KB");
  EXPECT_EQ(window->freeDiskSpaceLabel()->text().toStdString(), "Free disk space available: 8.00 GB");
  // A second refresh is needed; after only the first, the info label still reflects the 12 GB
  // reading.
  window->updateUI();
  EXPECT_EQ(window->cleanupInfoLabel()->text().toStdString(),
            "The free space on this disk is 8.00 GB. Strevio requires at least 10.00 GB to stream. Please "
            "consider cleaning up your hard drive.");

  // The removal date starts five days back; a stream pushes it to at least one day old
  // and shows the restriction in red.
  const auto picked = [&] {
    // The age of the picked date: now minus the picker's time, converted through milliseconds
    // since the epoch.
    return std::chrono::system_clock::now() -
           std::chrono::system_clock::time_point(
               std::chrono::milliseconds(window->removeFilesOlderThanDatePicker()->dateTime().toMSecsSinceEpoch()));
  };
  // 119h leaves an hour's margin below the five days, or 120 hours.
  EXPECT_GT(picked(), 119h);
  // Picks a date 600 seconds back, so the age should fall between 9 and 11 minutes.
  window->removeFilesOlderThanDatePicker()->setDateTime(QDateTime::currentDateTime().addSecs(-600));
  EXPECT_GT(picked(), 9min);
  EXPECT_LT(picked(), 11min);
  rig.streaming = true;
  window->updateUI();
  EXPECT_EQ(window->cleanupInfoLabel()->text().toStdString(),
            "Only older files may be removed if streaming or replay recording!");
  EXPECT_TRUE(window->cleanupInfoLabel()->styleSheet().contains("red"));
  // While streaming, a refresh moves the ten-minute date back to between 24 and 25 hours old.
  EXPECT_GE(picked(), 24h);
  EXPECT_LT(picked(), 25h);

  if (const char* shot = std::getenv("STREVIO_DISK_CLEANUP_SCREENSHOT")) {
    // Streaming is turned off again so the picture shows the normal notice.
    rig.streaming = false;
    window->updateUI();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(shot));
  }
}

// The clean-up confirmed from the window: old files of the checked folders go, new
// ones, folders and everything a link reaches outside stay; the unchecked folder and
// "Dismiss" leave every file.
TEST(DiskCleanupWindow, CleanupRemovesOnlyOldFilesOfCheckedFolders) {
  Rig rig;
  const auto now = fs::file_time_type::clock::now();
  // Ten days old is older than the default five-day date, so only the old.mp4 files qualify.
  const auto old = now - 10 * 24h;
  for (const char* name : kFolders) {
    writeFile(rig.folder(name) / "old.mp4", 1, old);
    writeFile(rig.folder(name) / "deep/old.mp4", 1, old);
    writeFile(rig.folder(name) / "new.mp4", 1, now);
  }
  const fs::path outside = rig.dir.path() / "outside";
  writeFile(outside / "old.mp4", 1, old);
  // One link leads to a folder outside the checked archive, and one in tmp leads to a file outside
  // it; the clean-up must leave the targets.
  fs::create_directory_symlink(outside, rig.folder("archive") / "elsewhere");
  fs::create_symlink(outside / "old.mp4", rig.folder("tmp") / "linked.mp4");

  auto window = rig.make();
  window->showWindow();
  DispatchQueue::drainMain();

  // The second button is Dismiss: it is logged, no clean-up runs and files stay.
  rig.answer = HXDiskCleanupWindowController::kSecondButton;
  LogCapture log;
  window->btnCleanup()->click();
  EXPECT_TRUE(log.contains("Dismiss pressed"));
  EXPECT_FALSE(window->cleanupRunning());
  EXPECT_TRUE(fs::exists(rig.folder("tmp") / "old.mp4"));

  // The operator checks the archive, leaves replay and offline unchecked.
  qobject_cast<QCheckBox*>(window->tableView()->cellWidget(0, 0))->click();
  rig.answer = HXDiskCleanupWindowController::kFirstButton;
  // Tmp and server were checked from the start, so archive makes three folders to clean.
  window->btnCleanup()->click();
  // Checked right after the click, while the clean-up is still running, the table is disabled;
  // uiUntil then waits for the run to end.
  EXPECT_FALSE(window->tableView()->isEnabled());
  ASSERT_TRUE(uiUntil([&] { return !window->cleanupRunning(); }));
  EXPECT_TRUE(window->tableView()->isEnabled());
  EXPECT_FALSE(window->cleanupProgressIndicator()->isVisible());
  EXPECT_EQ(rig.confirmations.size(), 2u);

  // The deep folder stays but its old file is gone, because files are removed and folders are not.
  const std::set<std::string> cleaned = {"deep/", "new.mp4"};
  const std::set<std::string> untouched = {"deep/", "deep/old.mp4", "new.mp4", "old.mp4"};
  // The elsewhere link remains in archive, and linked.mp4 remains in tmp as a link, while the file
  // it points to is checked below.
  EXPECT_EQ(files(rig.folder("archive")), (std::set<std::string>{"deep/", "new.mp4", "elsewhere"}));
  EXPECT_EQ(files(rig.folder("replay")), untouched);
  EXPECT_EQ(files(rig.folder("offline")), untouched);
  EXPECT_EQ(files(rig.folder("tmp")), (std::set<std::string>{"deep/", "new.mp4", "linked.mp4"}));
  EXPECT_EQ(files(rig.folder("server")), cleaned);
  EXPECT_TRUE(fs::exists(outside / "old.mp4"));
  // One completion line is logged for each cleaned folder, and none for an unchecked one.
  for (const char* name : {"archive", "tmp", "server"})
    EXPECT_TRUE(log.contains("Cleanup complete: " + rig.folder(name).string())) << name;
  EXPECT_FALSE(log.contains("Cleanup complete: " + rig.folder("replay").string()));

  // Closing logs the message and hides the window.
  window->btnCancelPressed();
  EXPECT_TRUE(log.contains("User closed the disk utilities window"));
  EXPECT_FALSE(window->isVisible());
}
