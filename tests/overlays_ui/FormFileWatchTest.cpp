/*
 * Tests a file watcher that emits fileChanged with the watched path after a write, and fileDeleted
 * once when the file is removed, after which it is no longer watching. A second watch call
 * replaces the first. A missing path or a directory is refused and leaves nothing watched. Signals
 * arrive through the event loop, so each check polls with uiUntil instead of reading the spies at
 * once.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>

#include "overlays/ui/FormFileWatch.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;

TEST(FormFileWatch, ReportsChangesThenTheDeletionOnce) {
  TempDir dir;
  const fs::path file = dir.path() / "score.txt";
  std::ofstream(file) << "1";
  FormFileWatch watch;
  QSignalSpy changed(&watch, &FormFileWatch::fileChanged);
  QSignalSpy deleted(&watch, &FormFileWatch::fileDeleted);
  ASSERT_TRUE(watch.watch(QString::fromStdString(file.string())));

  std::ofstream(file, std::ios::app) << "2";
  // The test waits for at least one signal, since it does not pin how many change signals one
  // append produces.
  ASSERT_TRUE(uiUntil([&] { return changed.count() >= 1; }));
  EXPECT_EQ(changed.first().first().toString().toStdString(), file.string());

  fs::remove(file);
  ASSERT_TRUE(uiUntil([&] { return deleted.count() == 1; }));
  EXPECT_FALSE(watch.isWatching());
  // Recreating the file under the same name must raise no second fileDeleted, because the deletion
  // already ended the watch.
  std::ofstream(file) << "again";
  QCoreApplication::processEvents();
  EXPECT_EQ(deleted.count(), 1);
}

TEST(FormFileWatch, ASecondWatchEndsTheFirstAndMissingFilesStartNone) {
  TempDir dir;
  const fs::path first = dir.path() / "a.txt";
  const fs::path second = dir.path() / "b.txt";
  std::ofstream(first) << "a";
  std::ofstream(second) << "b";
  FormFileWatch watch;
  QSignalSpy changed(&watch, &FormFileWatch::fileChanged);
  ASSERT_TRUE(watch.watch(QString::fromStdString(first.string())));
  ASSERT_TRUE(watch.watch(QString::fromStdString(second.string())));
  // Both files are appended to, but every recorded change must name the second file, since
  // watching b.txt ended the watch on a.txt.
  std::ofstream(first, std::ios::app) << "x";
  std::ofstream(second, std::ios::app) << "y";
  ASSERT_TRUE(uiUntil([&] { return changed.count() >= 1; }));
  for (const auto& args : changed) EXPECT_EQ(args.first().toString().toStdString(), second.string());

  // A refused watch also drops the earlier watch on b.txt, as isWatching shows next.
  EXPECT_FALSE(watch.watch(QString::fromStdString((dir.path() / "missing.txt").string())));
  EXPECT_FALSE(watch.isWatching());
  EXPECT_FALSE(watch.watch(QString::fromStdString(dir.path().string())));
}
