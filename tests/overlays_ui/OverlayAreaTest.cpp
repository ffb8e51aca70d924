/*
 * Checks the overlay area's view controller: how it sizes its output, how its preview tabs take
 * and refuse pages, and how pages go on and off air. Each test builds an Area, which gives the
 * controller its own settings, notification centre and scale factor. Area keeps the controller's
 * main-thread and delayed work in vectors, so a test chooses when that work runs by calling
 * runMain or runDelayed. Form points a tab at a container folder that container() fills with kPage
 * and kPosition. Tests that load real pages are skipped unless QT_QPA_PLATFORM is "xcb".
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/HXSettings.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/OverlayPixels.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormProtocol.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/NZOverlayTabView.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace {

using namespace std::chrono_literals;
using namespace overlay_pixels;

// Upper bound for each uiUntil wait on a real page: loading, drawing, or answering a script
// evaluation.
constexpr std::chrono::seconds kPageDeadline{180};

// A page that fills its 200 x 100 canvas rectangle (100 from the left, 50 from the
// bottom) with opaque red and records the calls it gets.
constexpr const char* kPosition =
    R"({"destination": {"location": {"x": "100px", "y": "50px"}, "size": {"w": "200px", "h": "100px"},
        "justification": {"x": "left", "y": "bottom"}}})";
// The script defines the two entry points the host calls and appends each call to window.calls as
// [name, data], which pageCalls reads back. bridge.documentReady() tells the host the page has
// loaded. The red div is the same 200 x 100 size that kPosition gives.
constexpr const char* kPage = R"HTML(<!doctype html><html><body style="margin:0;background:transparent">
<div style="width:200px;height:100px;background:#f00"></div><script>
window.calls = [];
function updateOverlayWithFormData(data, global) { calls.push(['form', data]); }
function triggerEvent(name, data) { calls.push([name, data]); }
bridge.documentReady();
</script></body></html>)HTML";

// The smallest form a preview tab accepts. The fixed title "Scoreboard" becomes the tab's title,
// and the default name "Scores 1" becomes the page's overlayName; both are checked later.
class Form : public NZOverlayFormProtocol {
 public:
  // The path is the container folder whose "overlay.html" or named pages the tab loads.
  explicit Form(std::filesystem::path path, std::string name = "Scores 1") : path_(std::move(path)), name_(std::move(name)) {}
  std::string userFilePath() const override { return path_.string(); }
  std::string instanceName() const override { return name_; }
  std::string overlayTitle() const override { return "Scoreboard"; }

 private:
  std::filesystem::path path_;
  std::string name_;
};

// Truncates any existing file and writes the text as given, with no trailing newline.
void writeFile(const std::filesystem::path& path, const char* text) {
  std::ofstream out(path);
  out << text;
}

// Only an exact "xcb" counts; any other platform, or an unset variable, makes the page tests skip.
bool pagesRender() { return qgetenv("QT_QPA_PLATFORM") == "xcb"; }

// An overlay area with its own settings and centre; main-thread work and delayed work
// wait in lists that the test runs (or, with `live`, run on Qt's loop).
struct Area {
  // dir is declared before defaults, so the temporary folder exists before UserDefaults.json is
  // placed in it. The rendered size starts at 1280 x 720.
  explicit Area(double scale = 1.0, bool live = false) : defaults(dir.path() / "UserDefaults.json") {
    settings = HXSettings::create(isolatedSettingsEnvironment(dir.path(), defaults, center));
    settings->setRenderedVideoSize(HXSize(1280, 720));
    HXOverlayViewController::Environment env;
    env.notificationCenter = &center;
    env.settings = settings.get();
    // The lambda reads scaleFactor each time it is called, so the value can be assigned after this
    // line and can be changed later.
    env.backingScaleFactor = [this] { return scaleFactor; };
    scaleFactor = scale;
    // With live set, postToMain and after stay unset and the controller does its work on Qt's
    // loop.
    if (!live) {
      env.postToMain = [this](std::function<void()> work) { mainQueue.push_back(std::move(work)); };
      env.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
        delays.push_back(delay);
        delayed.push_back(std::move(work));
      };
    }
    controller = std::make_unique<HXOverlayViewController>(env);
    controller->resize(900, 300);
    // Counts each "SetOverlayManagerStatusOff" post, which is how tests see the overlays switch
    // off.
    center.addObserver("SetOverlayManagerStatusOff", nullptr, [this](const Notification&) { ++statusOff; });
  }
  // Keeps running until the queue stays empty, because work may post more work. The queue is moved
  // out before running, so anything newly posted lands in a fresh vector and is not lost.
  void runMain() {
    while (!mainQueue.empty()) {
      auto work = std::move(mainQueue);
      mainQueue.clear();
      for (auto& w : work) w();
    }
  }
  // Runs a single batch only: work that these items schedule stays in delayed, and its delay is
  // added to delays, for a later call.
  void runDelayed() {
    auto work = std::move(delayed);
    delayed.clear();
    for (auto& w : work) w();
  }
  // The JSON list of calls the page's on-air copy recorded.
  std::string pageCalls(NZOverlay* overlay) {
    std::optional<QString> calls;
    // The evaluation answers asynchronously. uiUntil keeps the event loop turning until the
    // callback has filled calls. On a timeout the expectation fails and an empty string comes
    // back.
    overlay->fullWebView()->evaluate("JSON.stringify(calls)", [&](const QVariant& v) { calls = v.toString(); });
    EXPECT_TRUE(uiUntil([&] { return calls.has_value(); }, kPageDeadline));
    return calls ? calls->toStdString() : std::string();
  }

  // Members are destroyed in reverse order, so the controller goes first, while the settings and
  // centre it points to still exist.
  TempDir dir;
  UserDefaults defaults;
  NotificationCenter center;
  std::shared_ptr<HXSettings> settings;
  // Passed in from the constructor's scale argument; the backingScaleFactor lambda reads it.
  double scaleFactor = 1.0;
  std::vector<std::function<void()>> mainQueue;
  std::vector<std::function<void()>> delayed;
  // The delay given to each env.after call, kept in order, so a test can check what was asked for.
  std::vector<std::chrono::milliseconds> delays;
  std::unique_ptr<HXOverlayViewController> controller;
  int statusOff = 0;
};

// A container folder with the page as "overlay.html" (or none) and its position file.
std::filesystem::path container(const TempDir& dir, const char* name, bool withOverlayPage) {
  // The "lowerThird" page and its position file are always written, so a named page is always
  // there. "overlay.html" and "position.json", the unnamed page, are written only when
  // withOverlayPage is set.
  const auto path = dir.path() / name;
  std::filesystem::create_directories(path);
  if (withOverlayPage) {
    writeFile(path / "overlay.html", kPage);
    writeFile(path / "position.json", kPosition);
  }
  writeFile(path / "lowerThird.html", kPage);
  writeFile(path / "lowerThird.json", kPosition);
  return path;
}

}  // namespace

// The output is the rendered size divided by the scale factor, and a factor of 0 counts as 1. For
// example, 1.5 with 1280 x 720 gives 853.33 x 480. The log line is checked only for the factor-2
// case.
TEST(OverlayArea, OutputSizeIsTheRenderedSizeOverTheScaleFactor) {
  const struct {
    double factor;
    HXSize rendered;
    Size2D output;
  } cases[] = {
      {2.0, HXSize(1920, 1080), {960, 540}},
      {1.0, HXSize(1920, 1080), {1920, 1080}},
      {0.0, HXSize(1920, 1080), {1920, 1080}},  // no screen
      {1.5, HXSize(1280, 720), {1280 / 1.5, 480}},
  };
  for (const auto& c : cases) {
    // A fresh Area is built per case so the factor is set before the controller is created.
    Area area(c.factor);
    LogCapture log;
    area.settings->setRenderedVideoSize(c.rendered);
    area.runMain();  // the change of the rendered size resizes on the main thread
    EXPECT_DOUBLE_EQ(area.controller->outputSize().width, c.output.width) << c.factor;
    EXPECT_DOUBLE_EQ(area.controller->outputSize().height, c.output.height) << c.factor;
    EXPECT_DOUBLE_EQ(area.controller->scaleFactor(), c.factor > 0 ? c.factor : 1.0);
    if (c.factor == 2.0) {
      const auto messages = log.messages();
      EXPECT_NE(std::find(messages.begin(), messages.end(),
                          "Output Overlay Size 1920.000000 x 1080.000000 and Scale Factor 2.000000"),
                messages.end());
    }
  }
}

// "OverlayAdd" and "OverlayClear" may come from another thread (the remote control): the
// area's widgets are touched only on the main thread.
TEST(OverlayArea, CallsFromAnotherThreadRunOnTheMainThread) {
  // Adding a preview tab with no pages means no page is selected, so the add logs a count of 0.
  Area area;
  area.controller->previewTabContainer()->addPreviewTab();
  bool added = false;
  std::thread remote([&] {
    added = area.controller->addSelectedOverlaysToActive();
    area.controller->clearActiveOverlays();
  });
  remote.join();
  EXPECT_TRUE(added) << "the overlays switch on for the pages to come";
  // Nothing ran on the remote thread: each of the two calls left exactly one item in the main
  // queue.
  EXPECT_EQ(area.mainQueue.size(), 2u);
  LogCapture log;
  area.runMain();
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "addSelectedOverlaysToActive: newOverlayCount: 0"),
            messages.end());
  EXPECT_EQ(area.statusOff, 1) << "nothing on air: cleared at once";
}

TEST(OverlayArea, ThePreviewAddButtonMakesAFocusedTab) {
  Area area;
  auto* previews = area.controller->previewTabContainer();
  // Each click makes a new tab; the later one takes the focus.
  previews->addFormButtonClicked();
  previews->addFormButtonClicked();
  ASSERT_EQ(previews->tabCount(), 2);
  EXPECT_EQ(previews->focusedPreviewTab(), previews->tabs()[1]);
  EXPECT_EQ(previews->focusedPreviewTab()->overlayController(), area.controller.get());
  // A container without "overlay.html" takes no unnamed page, and makes none.
  Form form(container(area.dir, "bare", false));
  EXPECT_FALSE(previews->focusedPreviewTab()->addOverlay(std::nullopt, &form));
  EXPECT_TRUE(previews->focusedPreviewTab()->overlays().empty());
  // Page names from a form page are plain file names.
  for (const char* name : {"../lowerThird", "sub/lowerThird", "/etc/passwd", ".hidden"}) {
    EXPECT_FALSE(previews->focusedPreviewTab()->addOverlay(std::string(name), &form)) << name;
  }
  EXPECT_TRUE(previews->focusedPreviewTab()->overlays().empty());
  // The close button of an empty tab removes it; its left neighbour takes the focus.
  NZOverlayTabContentView* first = previews->tabs()[0];
  // The tab is empty, so closing it removes it at once and the focus moves to tab 0.
  previews->focusedPreviewTab()->tabView()->closeClicked();
  ASSERT_EQ(previews->tabCount(), 1);
  EXPECT_EQ(previews->focusedTab(), first);
}

TEST(OverlayArea, PagesAreAddedOncePerFormOrPageName) {
  if (!pagesRender()) GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
  Area area;
  Form withPage(container(area.dir, "a", true));
  Form bare(container(area.dir, "b", false), "Lower 1");
  auto* tab = area.controller->previewTabContainer()->addPreviewTab();
  const struct {
    const char* what;
    Form* form;
    std::optional<std::string> name;
    bool added;
  } cases[] = {
      {"first page of a form", &withPage, std::nullopt, true},
      {"same form again", &withPage, std::nullopt, false},
      {"same form, another page", &withPage, std::string("lowerThird"), true},
      {"that page again", &withPage, std::string("lowerThird"), false},
      {"no overlay.html, unnamed", &bare, std::nullopt, false},
  };
  // Counts the pages expected so far; a rejected duplicate leaves both this count and the tab's
  // page list unchanged.
  size_t pages = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(tab->addOverlay(c.name, c.form), c.added) << c.what;
    pages += c.added ? 1 : 0;
    EXPECT_EQ(tab->overlays().size(), pages) << c.what;
  }
  EXPECT_EQ(tab->tabView()->title(), "Scoreboard");
  EXPECT_EQ(tab->overlays()[0]->overlayName(), "Scores 1");
  EXPECT_TRUE(tab->overlays()[0]->isSelected());
  EXPECT_NE(tab->overlays()[0]->previewWebView(), nullptr);
  EXPECT_TRUE(tab->containsOverlayWithForm(&withPage));
  EXPECT_FALSE(tab->containsOverlayWithForm(&bare));

  // Closing pages that are off air removes them at once; the tab goes with the last.
  QPointer<NZOverlayPreviewTab> guard(tab);
  area.controller->closePreviewsWithForm(&withPage);
  EXPECT_EQ(area.controller->previewTabContainer()->tabCount(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST(OverlayArea, PagesGoOnAirAfterTheirEntryEventAndLeaveAfterTheirExit) {
  if (!pagesRender()) GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
  Area area;
  Form form(container(area.dir, "a", true));
  auto* tab = area.controller->previewTabContainer()->addPreviewTab();
  ASSERT_TRUE(tab->addOverlay(std::nullopt, &form));
  NZOverlay* page = tab->overlays()[0];

  LogCapture log;
  // The add returns true and schedules the page's entry through env.after. The page is not active
  // until that delayed work runs.
  EXPECT_TRUE(area.controller->addSelectedOverlaysToActive());
  EXPECT_FALSE(page->isActive()) << "on air only after the delay";
  EXPECT_FALSE(area.controller->addSelectedOverlaysToActive()) << "no second entry event";
  // Exactly one delay was requested, 100 ms, even though add was called twice.
  ASSERT_EQ(area.delays, std::vector<std::chrono::milliseconds>{100ms});
  area.runDelayed();
  EXPECT_TRUE(page->isActive());
  EXPECT_EQ(area.controller->activeOverlays(), std::vector<NZOverlay*>{page});
  EXPECT_TRUE(area.controller->overlaysAreActive());
  EXPECT_FALSE(area.controller->addSelectedOverlaysToActive()) << "already on air";
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "addSelectedOverlaysToActive: newOverlayCount: 1"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Scores 1 : lockState: 0"), messages.end());

  area.controller->clearActiveOverlays();
  // Clearing posts to the main thread; running that work sends the page its exit event and stamps
  // clearOverlayDate.
  area.runMain();
  EXPECT_TRUE(page->clearOverlayDate().has_value());
  // The page saw both events in order, each with data that came through as "(null)".
  EXPECT_EQ(area.pageCalls(page), R"x([["onOverlayActive","(null)"],["onOverlayInactive","(null)"]])x");
  // The page reports the end of its exit animation: off air, and the overlays go off.
  page->overlayCompleted();
  EXPECT_FALSE(page->isActive());
  EXPECT_TRUE(area.controller->activeOverlays().empty());
  EXPECT_EQ(area.statusOff, 1);
  EXPECT_EQ(tab->overlays().size(), 1u) << "not being closed: stays in its tab";
}

// The operator opens a page into the overlay area and puts overlays on: the overlay pass
// the video mixer runs on its thread lays the page over the program.
TEST(OverlayArea, APageOpenedIntoTheAreaShowsOnTheProgram) {
  if (!pagesRender()) GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
  // Live mode: the controller's posts and delays run on Qt's own loop, not in the test's vectors.
  Area area(1.0, /*live=*/true);
  HXOverlayManager::Environment managerEnv;
  managerEnv.notificationCenter = &area.center;
  auto manager = HXOverlayManager::create(std::move(managerEnv));
  // The manager composites through the controller's render loop; it is detached again at the end
  // of the test.
  manager->setOverlayVC(area.controller->renderLoop());
  Form form(container(area.dir, "a", true));
  auto* tab = area.controller->previewTabContainer()->addPreviewTab();
  ASSERT_TRUE(tab->addOverlay(std::nullopt, &form));
  NZOverlay* page = tab->overlays()[0];
  // Wait for the page to draw, so the first snapshots already show it.
  ASSERT_TRUE(uiUntil([&] { return qAlpha(page->fullWebView()->snapshot().pixel(100, 50)) == 255; }, kPageDeadline));

  manager->enableSourceForOverlay(1);
  manager->addSelectedOverlays();  // "OverlayAdd"
  ASSERT_EQ(manager->currentOverlayStatus(), 1);

  // The mixer thread composites camera 1's blue program about 30 times a second.
  std::atomic<bool> stop{false};
  std::atomic<bool> redOnProgram{false};
  std::atomic<bool> blueAround{false};
  std::thread mixer([&] {
    while (!stop.load()) {
      // Each frame passes a 1280 x 720 solid picture and asks the manager to draw overlays onto
      // it. A null result means nothing was drawn for that frame.
      auto out = manager->addOverlayToImage(solidPicture(1280, 720, {200, 0, 0, 255}), 1280, 720, 1);
      if (out) {
        Rendered program(*out, 1280, 720);
        // (150, 100) lies inside the page's 200 x 100 area, whose x runs 100 to 300 and y runs 50
        // to 150 in the image. Points at x 99 and 301 and at y 49 and 151 lie one pixel outside
        // each edge and must still show the input colour. blueAround is written on every matching
        // frame, so the last such frame decides.
        if (near(program.at(150, 100), {0, 0, 255, 255})) {
          redOnProgram.store(true);
          blueAround.store(near(program.at(99, 100), {200, 0, 0, 255}) && near(program.at(301, 100), {200, 0, 0, 255}) &&
                           near(program.at(150, 49), {200, 0, 0, 255}) && near(program.at(150, 151), {200, 0, 0, 255}));
        }
      }
      std::this_thread::sleep_for(33ms);  // paces the fake mixer only
    }
  });
  // The mixer stops as soon as the page shows, or once the deadline passes.
  const bool shown = uiUntil([&] { return redOnProgram.load(); }, kPageDeadline);
  stop.store(true);
  mixer.join();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(blueAround.load()) << "the page covers exactly its rectangle";
  EXPECT_TRUE(page->isActive());
  EXPECT_TRUE(area.controller->overlayTimerActive());
  manager->setOverlayVC({});
}

TEST(OverlayArea, ClearingLeavesLockedPagesOnAir) {
  if (!pagesRender()) GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
  Area area;
  Form open(container(area.dir, "open", true), "Open 1");
  const auto lockedFolder = container(area.dir, "locked", true);
  // "permanent": "true" is what makes the page report isPermanent and escape clearing.
  writeFile(lockedFolder / "position.json",
            R"({"permanent": "true", "destination": {"location": {"x": "0px", "y": "0px"},
                "size": {"w": "100px", "h": "100px"}, "justification": {"x": "left", "y": "bottom"}}})");
  Form locked(lockedFolder, "Locked 1");
  auto* tab = area.controller->previewTabContainer()->addPreviewTab();
  ASSERT_TRUE(tab->addOverlay(std::nullopt, &open));
  ASSERT_TRUE(tab->addOverlay(std::nullopt, &locked));
  NZOverlay* openPage = tab->overlays()[0];
  NZOverlay* lockedPage = tab->overlays()[1];
  ASSERT_TRUE(lockedPage->isPermanent());
  ASSERT_TRUE(area.controller->addSelectedOverlaysToActive());
  area.runDelayed();
  // The open page and the locked page go on air in the order they were added.
  ASSERT_EQ(area.controller->activeOverlays(), (std::vector<NZOverlay*>{openPage, lockedPage}));

  LogCapture log;
  area.controller->clearActiveOverlays();
  area.runMain();
  const auto messages = log.messages();
  // The log counts both active pages and the one locked page among them.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "clearActiveOverlays: activeCount: 2 lockedCount: 1"),
            messages.end());
  EXPECT_TRUE(openPage->clearOverlayDate().has_value());
  EXPECT_FALSE(lockedPage->clearOverlayDate().has_value());
  // Only the open page was sent its exit. Once it completes, the locked page alone is still on
  // air, so no status-off notification is posted.
  openPage->overlayCompleted();
  EXPECT_EQ(area.controller->activeOverlays(), std::vector<NZOverlay*>{lockedPage});
  EXPECT_EQ(area.statusOff, 0) << "the locked page keeps the overlays on";
  // The locked page got its entry event and never an exit event.
  EXPECT_EQ(area.pageCalls(lockedPage), R"x([["onOverlayActive","(null)"]])x");
}
