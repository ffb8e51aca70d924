// The preferences window: one toolbar item per pane; choosing one swaps the pane's view
// in and resizes the window to it, keeping its top-left corner. Remembers its position
// and, per pane, the size the operator gave the pane (user defaults); a pane that is not
// resizable always comes back at its first-seen size, a resizable one never below it.
// "ShowAVSettings", "ShowDeviceSettings", "ShowStreamServiceSettings" and
// "ShowReplaySettings" open their pane from anywhere. GUI thread only.
#pragma once

#include <QPoint>
#include <QSize>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ui/HXWindowController.h"
#include "platform/NotificationCenter.h"

class HXPreferencesPane;
class QActionGroup;
class QToolBar;
class QVBoxLayout;
class UserDefaults;

class HXPreferencesWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr const char* kTopLeftKey = "HXPreferences Frame Top Left";

  // `panes` in toolbar order; a null entry is a flexible space. The window owns the
  // panes' views. `defaults` null: the standard user defaults.
  HXPreferencesWindowController(std::vector<HXPreferencesPane*> panes, std::string title = {},
                                UserDefaults* defaults = nullptr, NotificationCenter* center = nullptr);
  ~HXPreferencesWindowController() override;

  // "HXPreferences <identifier> Frame"
  static std::string frameKey(const std::string& identifier);

  const std::vector<HXPreferencesPane*>& viewControllers() const { return panes_; }
  HXPreferencesPane* selectedViewController() const { return selected_; }
  HXPreferencesPane* viewControllerForIdentifier(const std::string& identifier) const;
  HXPreferencesPane* firstViewController() const;
  // Position of the selected pane in the list; none without a selection.
  std::optional<size_t> indexOfSelectedController() const;
  // An index past the list, or of a placeholder, does nothing.
  void selectControllerAtIndex(size_t index);
  void goNextTab();
  void goPreviousTab();
  // The pane switch; none leaves the window empty.
  void setSelectedViewController(HXPreferencesPane* pane);
  // Loads the window when needed, selects the pane with `identifier` and brings the
  // window to the front; an identifier without a pane is logged and changes nothing.
  void showPane(const std::string& identifier);
  // The toolbar's checked item (the selected pane's identifier), empty without one.
  std::string selectedToolbarItem() const;
  QToolBar* toolbar() const { return toolbar_; }
  QWidget* contentView() const { return content_; }
  bool windowLoaded() const { return loaded_; }
  void windowDidLoad();
  void showWindow() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void checkToolbarItem(const std::string& identifier);
  void storeFrame();

  std::vector<HXPreferencesPane*> panes_;
  const std::string title_;
  UserDefaults& defaults_;
  HXPreferencesPane* selected_ = nullptr;
  std::map<std::string, QSize> minimumSizes_;
  QToolBar* toolbar_;
  QActionGroup* group_;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
  bool loaded_ = false;
  std::optional<QPoint> pendingTopLeft_;
  bool switching_ = false;
  std::vector<ScopedObserver> observers_;
};
