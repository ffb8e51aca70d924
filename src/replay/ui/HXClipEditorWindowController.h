// The clips window: the three clip panels as tabs CLIPS (source 17), REPLAY (18) and
// ADS (19). It shows the tab of the panel that new clips go to ("LoadNewVideClip"),
// opens ADS when local ads are asked for ("LocalAdEnable"), hands files dropped on the
// window to the clip panel, and refuses tab changes closer than 0.75 s to the last.
// GUI thread only; the notifications may come from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/ui/HXWindowController.h"
#include "platform/Clock.h"
#include "replay/ui/HXVideoClipViewController.h"

class QPushButton;
class QStackedWidget;

class HXClipEditorWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr int kNotFound = -1;
  static constexpr auto kTabDebounce = std::chrono::milliseconds(750);

  struct Environment {
    NotificationCenter* center = nullptr;  // the default centre
    // Times the tab changes; null: the system clock.
    std::shared_ptr<Clock> clock;
    HXVideoClipViewController::Environment panels;
  };

  explicit HXClipEditorWindowController(QWidget* parent = nullptr);
  explicit HXClipEditorWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXClipEditorWindowController() override;

  static int translateSourceIDtoTabIndex(int64_t sourceID);
  static int32_t translateTabIndextoSourceID(int index);

  HXVideoClipViewController* clipVC() const { return clipVC_; }
  HXVideoClipViewController* replayVC() const { return replayVC_; }
  HXVideoClipViewController* adVC() const { return adVC_; }
  HXVideoClipViewController* panelAt(int index) const;
  int selectedTabIndex() const { return selectedTab_; }
  QPushButton* tabButton(int index) const { return tabButtons_[index]; }

  // The operator's click on a tab (also what a notification asks for); false when
  // refused by the debounce.
  bool selectTab(int index);
  bool tabViewShouldSelect(int index) const;
  // Posts "LoadNewVideClip" for the files to the panel of the tab chosen when the tabs
  // were built (CLIPS); false without files.
  bool performDrop(const std::vector<std::string>& paths);
  void bringWindowToFront();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void loadNewClip(const Notification& notification);
  void localAdEnabled();
  void tabViewDidSelect(int index);
  NotificationCenter& center() const;

  const Environment env_;
  std::shared_ptr<Clock> clock_;
  HXVideoClipViewController* clipVC_ = nullptr;
  HXVideoClipViewController* replayVC_ = nullptr;
  HXVideoClipViewController* adVC_ = nullptr;
  QStackedWidget* tabContentView_ = nullptr;
  QPushButton* tabButtons_[3] = {};
  int selectedTabViewIndex_ = kNotFound;  // chosen when the tabs were built
  int selectedTab_ = kNotFound;
  std::optional<Clock::TimePoint> tabViewItemSelected_;
  ScopedObserver loadObserver_;
  ScopedObserver localAdObserver_;
};
