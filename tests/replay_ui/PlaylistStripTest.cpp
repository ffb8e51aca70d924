/*
 * Tests the playlist strip and its row tiles in three layers: pure rules for where a dragged row
 * lands and how far a drag scrolls, a shown strip driven through adding, removing, moving,
 * selecting, dragging, double clicks and its add row, and single tiles built from real clips. The
 * clips are written to disk once and shared by every test through StripClips::shared(). Each
 * fixture test builds a fresh strip on its own notification center, and adding waits on the UI
 * loop until the strip's completion callback has run.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <filesystem>

#include "foundation/HXSharedUtils.h"
#include "foundation/ui/HXBackgroundView.h"
#include "platform/NotificationCenter.h"
#include "replay/PlaylistTestSupport.h"
#include "replay/ui/HXPlaylistDisplayViewController.h"
#include "replay/ui/HXPlaylistItemViewController.h"
#include "support/LogCapture.h"
#include "support/UiEventually.h"

using namespace playlisttest;
using Strip = HXPlaylistDisplayViewController;

namespace {

// Clips made once for the strip and tile tests.
struct StripClips {
  TempDir dir;
  std::vector<std::string> oneSecond;  // eight clips of 1 s
  std::string ten, twenty, thirtyAndHalf, withAudio, hour, broken;

  // A function-local static, so the clips are made on first use only and the temporary folder
  // lives until the program exits.
  static const StripClips& shared() {
    static StripClips clips;
    return clips;
  }

 private:
  StripClips() {
    for (int i = 0; i < 8; ++i) {
      oneSecond.push_back(dir.file("clip " + std::to_string(i) + ".mp4"));
      makeClip(oneSecond.back(), 1.0, false);
    }
    ten = dir.file("ten.mp4");
    twenty = dir.file("twenty.mp4");
    thirtyAndHalf = dir.file("thirty.mp4");
    withAudio = dir.file("with audio.mov");
    makeClip(ten, 10.0, false);
    makeClip(twenty, 20.0, false);
    makeClip(thirtyAndHalf, 30.5, false);
    makeClip(withAudio, 3.0, true);
    hour = dir.file("hour.mp4");
    // 3601 frames at one frame per second give one hour and one second, which ClipRows expects to
    // read "01:00:01".
    const auto r = runTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "color=c=gray:s=16x16:r=1:d=3601", "-c:v", "mpeg4", hour});
    // The failure is recorded but construction goes on, so the other clips stay usable and only
    // the tile test of this clip fails.
    if (!r.succeeded()) ADD_FAILURE() << r.standardError;
    broken = dir.file("broken.mp4");
    // A text file with a movie name, so adding it must be logged and skipped and the tile factory
    // must refuse it.
    writeText(broken, "not a movie");
  }
};

class PlaylistStripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shown at 400x300, which at the 32-point row pitch leaves about nine rows visible, enough
    // that the small lists here do not scroll.
    strip_ = std::make_unique<Strip>(&center_);
    strip_->resize(400, 300);
    strip_->show();
    strip_->positionAllVideos();
  }
  void add(const std::vector<std::string>& urls) {
    bool done = false;
    // addVideos finishes asynchronously; uiUntil spins the event loop until the callback has set
    // done, and the ASSERT only leaves this helper on a timeout.
    strip_->addVideos(urls, [&] { done = true; });
    ASSERT_TRUE(uiUntil([&] { return done; }));
  }
  std::vector<std::string> order() const { return strip_->URLs(); }
  const std::vector<std::string>& clips() const { return StripClips::shared().oneSecond; }
  // y 5 and y 25 sit either side of the middle (15) of a 30-high row, so they pick its upper and
  // lower half; x 40 lies inside the row.
  static QPoint upper(int row) { return {40, row * Strip::kRowPitch + 5}; }
  static QPoint lower(int row) { return {40, row * Strip::kRowPitch + 25}; }
  // Press and move without releasing, so callers can check the drag state before their own
  // mouseUp.
  void drag(int row, QPoint to) {
    strip_->mouseDown(upper(row));
    strip_->mouseDragged(to);
  }

  NotificationCenter center_;
  std::unique_ptr<Strip> strip_;
};

TEST(PlaylistStripRules, InsertIndexTable) {
  // Rows are 30 high at a 32 pitch; row r spans [32 r, 32 r + 30).
  struct Case {
    const char* what;
    int moving, target;
    double y;
    int plain, compensated;
  };
  // Compensated subtracts one when the target lies below the moving row, because that row's
  // removal shifts the rest up: moving 2 onto y 101 of row 3 (top 96, offset 5, upper half) gives
  // 3 plain and 2 compensated.
  const Case cases[] = {
      {"no target", 1, -1, 10, -1, -1},
      {"own row", 2, 2, 70, -1, -1},
      {"upper half of the row above", 2, 1, 37, 1, 1},
      {"lower half of the row above", 2, 1, 57, 2, 2},
      {"upper half of the row below", 2, 3, 101, 3, 2},
      {"lower half of the row below", 2, 3, 121, 4, 3},
      {"second onto the lower half of the fourth", 1, 3, 121, 4, 3},
      {"last onto the upper half of the first", 4, 0, 5, 0, 0},
      {"exactly the middle counts as lower", 0, 2, 64 + 15, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For target -1 the top is -32, which does not matter because no target gives -1 anyway.
    const double top = c.target * Strip::kRowPitch;
    EXPECT_EQ(Strip::insertIndex(c.moving, c.target, c.y, top, 30, false), c.plain);
    EXPECT_EQ(Strip::insertIndex(c.moving, c.target, c.y, top, 30, true), c.compensated);
  }
  // A drop line only where the order would change.
  EXPECT_FALSE(Strip::dropChangesOrder(-1, 2));
  EXPECT_FALSE(Strip::dropChangesOrder(2, 2));
  EXPECT_FALSE(Strip::dropChangesOrder(3, 2));
  EXPECT_TRUE(Strip::dropChangesOrder(1, 2));
  EXPECT_TRUE(Strip::dropChangesOrder(4, 2));
}

TEST(PlaylistStripRules, DragScrollTable) {
  // Visible part 100 high of a 320-high list.
  struct Case {
    const char* what;
    double pointer, top;
    std::optional<double> target;
  };
  // The results fit pointer plus one pitch minus the view height near the bottom (90 + 32 - 100 =
  // 22), pointer minus one pitch near the top (110 - 32 = 78), clamped to 0 and 320 - 100 = 220.
  const Case cases[] = {
      {"middle of the view", 40, 0, std::nullopt},
      {"near the bottom: the next row is hidden", 90, 0, 22},
      {"below the view", 150, 0, 82},
      {"at the end already", 315, 220, 220},
      {"near the top: the row above is hidden", 110, 100, 78},
      {"top reached", 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Strip::dragScrollTarget(c.pointer, c.top, 100, 320), c.target);
  }
}

TEST_F(PlaylistStripTest, TotalsFollowAddingAndRemoving) {
  const auto& s = StripClips::shared();
  int changes = 0;
  // Four calls below change the items, and the count shows one signal for each.
  QObject::connect(strip_.get(), &Strip::itemsChanged, [&] { ++changes; });
  add({s.ten});
  EXPECT_FALSE(strip_->concatValid());
  {
    LogCapture log;
    // The broken clip in the middle is logged and dropped while the clips around it keep their
    // order.
    add({s.twenty, s.broken, s.thirtyAndHalf});
    EXPECT_TRUE(log.contains(Strip::kItemFailedMessage));
  }
  EXPECT_EQ(strip_->totalItems(), 3u);
  EXPECT_TRUE(strip_->concatValid());
  // 20 + 10 + 30.5 seconds from the three readable clips.
  EXPECT_NEAR(strip_->totalDuration(), 60.5, 0.01);
  EXPECT_EQ(strip_->formattedTotalDuration(), HXSharedUtils::formattedTimeStringFromSeconds(60.5, true));
  EXPECT_GT(strip_->totalNumBytes(), 0.0f);
  EXPECT_EQ(order(), (std::vector<std::string>{s.ten, s.twenty, s.thirtyAndHalf}));
  // The add row follows the three clips, at index 3 and y 96.
  EXPECT_EQ(strip_->placeholderItem()->index(), 3);
  EXPECT_EQ(strip_->placeholderItem()->y(), 3 * Strip::kRowPitch);

  // Removing the middle clip (20 s) leaves 10 + 30.5 = 40.5.
  strip_->removeVideo(strip_->items()[1]);
  EXPECT_EQ(strip_->totalItems(), 2u);
  EXPECT_NEAR(strip_->totalDuration(), 40.5, 0.01);
  EXPECT_EQ(order(), (std::vector<std::string>{s.ten, s.thirtyAndHalf}));

  strip_->removeAllVideos();
  EXPECT_EQ(strip_->totalItems(), 0u);
  EXPECT_FALSE(strip_->concatValid());
  EXPECT_EQ(strip_->formattedTotalDuration(), "00:00:00.000");
  EXPECT_EQ(strip_->formattedTotalNumBytes(), "0 bytes");
  EXPECT_EQ(changes, 4);
}

TEST_F(PlaylistStripTest, MovesAndSelection) {
  add({clips()[0], clips()[1], clips()[2]});
  auto* first = strip_->items()[0];
  auto* last = strip_->items()[2];
  // Moving the first row up, or the last row down, changes no order but still selects that row.
  strip_->moveUpVideo(first);
  EXPECT_EQ(strip_->selectedItem(), first);
  EXPECT_EQ(order(), (std::vector<std::string>{clips()[0], clips()[1], clips()[2]}));
  strip_->moveDownVideo(last);
  EXPECT_EQ(strip_->selectedItem(), last);
  EXPECT_FALSE(first->isSelected());
  EXPECT_TRUE(last->isSelected());
  EXPECT_EQ(order(), (std::vector<std::string>{clips()[0], clips()[1], clips()[2]}));
  // The selected last row swaps with the middle one and takes its index and y.
  strip_->moveSelectedItemUp();
  EXPECT_EQ(order(), (std::vector<std::string>{clips()[0], clips()[2], clips()[1]}));
  EXPECT_EQ(last->index(), 1);
  EXPECT_EQ(last->y(), Strip::kRowPitch);
  strip_->moveSelectorUp();
  EXPECT_EQ(strip_->selectedItem(), first);
  strip_->moveSelectorUp();
  EXPECT_EQ(strip_->selectedItem(), first);
  // From the top, three steps down pass both other rows and stop at the last, which is now
  // clips()[1].
  strip_->moveSelectorDown();
  strip_->moveSelectorDown();
  strip_->moveSelectorDown();
  EXPECT_EQ(strip_->selectedItem()->URL(), clips()[1]);
}

TEST_F(PlaylistStripTest, DraggingRows) {
  add({clips()[0], clips()[1], clips()[2], clips()[3], clips()[4]});
  const auto base = order();

  // No drop line where nothing would change, and dropping there changes nothing.
  for (QPoint to : {upper(2), lower(1), upper(3)}) {
    drag(2, to);
    EXPECT_TRUE(strip_->dragStarted());
    EXPECT_FALSE(strip_->dropLineVisible());
    strip_->mouseUp(to, 1);
    EXPECT_FALSE(strip_->dragStarted());
    EXPECT_EQ(order(), base);
  }
  // The lower half of the row below: one down, the line under that row.
  drag(2, lower(3));
  EXPECT_TRUE(strip_->dropLineVisible());
  // The line is drawn one point above row 4, under the row it lands after: 4 * 32 - 1 = 127.
  EXPECT_EQ(strip_->dropLineY(), 4 * Strip::kRowPitch - 1);
  strip_->mouseUp(lower(3), 1);
  EXPECT_EQ(order(), (std::vector<std::string>{base[0], base[1], base[3], base[2], base[4]}));

  // The second onto the lower half of the fourth puts it fourth.
  const auto before = order();
  drag(1, lower(3));
  strip_->mouseUp(lower(3), 1);
  EXPECT_EQ(order(), (std::vector<std::string>{before[0], before[2], before[3], before[1], before[4]}));

  // The last onto the upper half of the first puts it first; rows follow.
  const auto again = order();
  drag(4, upper(0));
  // Landing before the first row puts the line at -1, just above it.
  EXPECT_EQ(strip_->dropLineY(), -1);
  strip_->mouseUp(upper(0), 1);
  EXPECT_EQ(order(), (std::vector<std::string>{again[4], again[0], again[1], again[2], again[3]}));
  for (size_t i = 0; i < strip_->items().size(); ++i) {
    EXPECT_EQ(strip_->items()[i]->index(), static_cast<int64_t>(i));
    EXPECT_EQ(strip_->items()[i]->y(), static_cast<int>(i) * Strip::kRowPitch);
  }
  // A press on empty space selects nothing and drags nothing.
  strip_->mouseDown({40, 290});
  strip_->mouseDragged({40, 10});
  EXPECT_EQ(strip_->selectedItem(), nullptr);
  EXPECT_FALSE(strip_->dragStarted());
}

TEST_F(PlaylistStripTest, HoldingADraggedRowBelowTheListScrollsToTheEnd) {
  strip_->resize(400, 100);
  add({clips()[0], clips()[1]});
  // Two clips and the add row fit in 100 points, so a tick near the bottom must not scroll.
  EXPECT_FALSE(strip_->scrollable());
  drag(0, {40, 95});
  strip_->dragScrollTick();
  EXPECT_EQ(strip_->itemScrollView()->verticalScrollBar()->value(), 0);
  strip_->mouseUp({40, 95}, 1);

  add({clips()[2], clips()[3], clips()[4], clips()[5], clips()[6], clips()[7]});
  ASSERT_TRUE(strip_->scrollable());
  QScrollBar* bar = strip_->itemScrollView()->verticalScrollBar();
  drag(0, {40, 95});
  int last = -1;
  int ticks = 0;
  // Tick until the value stops changing, capped at 50 ticks; more than two ticks shows the scroll
  // goes in steps and not in one jump.
  while (bar->value() != last && ticks < 50) {
    last = bar->value();
    strip_->dragScrollTick();
    ++ticks;
  }
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(ticks, 2);
  EXPECT_GT(bar->maximum(), 0);
  // The release point adds the scroll offset, turning the view point into content coordinates.
  strip_->mouseUp({40, 95 + bar->value()}, 1);
}

TEST_F(PlaylistStripTest, DoubleClickOnARowPostsAndOnEmptySpaceDoesNot) {
  add({clips()[0], clips()[1]});
  int posted = 0;
  ScopedObserver observer(center_, center_.addObserver(Strip::kDoubleClickNotification, nullptr,
                                                       [&](const Notification&) { ++posted; }));
  // y 260 lies below the two rows and the add row, so nothing is posted.
  QTest::mouseDClick(strip_->scrollSubView(), Qt::LeftButton, {}, {40, 260});
  EXPECT_EQ(posted, 0);
  QTest::mouseDClick(strip_->scrollSubView(), Qt::LeftButton, {}, upper(1));
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(strip_->selectedItem(), strip_->items()[1]);
}

TEST_F(PlaylistStripTest, TheAddRowAsksForTheFileDialog) {
  int posted = 0;
  ScopedObserver observer(center_, center_.addObserver(Strip::kOpenFileDialogNotification, nullptr,
                                                       [&](const Notification&) { ++posted; }));
  // The add row is the placeholder item; its button carries the add tip and posts the file dialog
  // request.
  auto* add = strip_->placeholderItem()->addBtn();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->toolTip().toStdString(), HXPlaylistItemViewController::kAddTip);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(posted, 1);
}

TEST(PlaylistItemView, ClipRows) {
  const auto& s = StripClips::shared();
  // Both an unreadable file and a missing one give no tile.
  EXPECT_EQ(HXPlaylistItemViewController::create(s.broken, nullptr), nullptr);
  EXPECT_EQ(HXPlaylistItemViewController::create(s.broken + ".absent", nullptr), nullptr);

  auto item = HXPlaylistItemViewController::create(s.withAudio, nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->placeholder());
  EXPECT_EQ(item->filename(), "with audio");
  // A new tile has index -1 until placed; the label shows the index plus one, so it shows "0"
  // first and "1" after setIndex(0).
  EXPECT_EQ(item->index(), -1);
  EXPECT_EQ(item->numberLabel()->text(), "0");
  item->setIndex(0);
  EXPECT_EQ(item->displayIndex(), 1);
  EXPECT_EQ(item->numberLabel()->text(), "1");
  EXPECT_EQ(item->sampleRate(), 44100);
  EXPECT_EQ(item->channels(), 1);
  EXPECT_EQ(item->formattedDuration(), "00:03");
  EXPECT_GT(item->numBytes(), 0.0f);
  const auto picture = item->image();
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->size(), QSize(160, 90));

  auto silent = HXPlaylistItemViewController::create(s.ten, nullptr);
  ASSERT_NE(silent, nullptr);
  // A clip without audio reports zero for the sample rate and the channel count.
  EXPECT_EQ(silent->sampleRate(), 0);
  EXPECT_EQ(silent->channels(), 0);

  auto hour = HXPlaylistItemViewController::create(s.hour, nullptr);
  ASSERT_NE(hour, nullptr);
  EXPECT_EQ(hour->formattedDuration(), "01:00:01");

  auto* container = item->findChild<HXBackgroundView*>("containerView");
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->backgroundColor()->name().toStdString(), "#292a2b");
  // Selecting changes the container's background, and unselecting restores the first colour.
  item->select();
  EXPECT_EQ(container->backgroundColor()->name().toStdString(), "#3c3e3f");
  item->unselect();
  EXPECT_EQ(container->backgroundColor()->name().toStdString(), "#292a2b");
}

}  // namespace
