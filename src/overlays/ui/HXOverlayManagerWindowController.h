// The overlay library window: overlay or transition packages in the tabs "Open",
// "Download", "Update" and (overlays) "Save", with the sort order, section, access and
// search filters that all its tables share, new-item badges on the tabs, and the
// section chosen from the broadcast selected on the own cloud service. Without the
// library's cloud endpoints it has the "Open" tab alone and says once that only
// packages downloaded before are available. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ui/HXTabViewDelegate.h"
#include "foundation/ui/HXWindowController.h"
#include "overlays/HXOverlayTableFilter.h"
#include "overlays/ui/HXOverlayTabItemViewControllerDelegate.h"

class HXOverlayDownloadManager;
class HXOverlayTabItemViewController;
class HXOverlayUploadViewController;
class HXTab;
class HXTabView;
class NZAPI;
class QComboBox;
class QLineEdit;
class UserDefaults;

class HXOverlayManagerWindowController : public HXWindowController,
                                         public HXOverlayTabItemViewControllerDelegate,
                                         public HXTabViewDelegate {
  Q_OBJECT

 public:
  static constexpr const char* kSupressOverlayOfflineInitialMessage = "SupressOverlayOfflineInitialMessage";
  static constexpr const char* kOfflineNotice =
      "Only overlays downloaded in a previous online session are available in offline mode.";

  struct Environment {
    HXOverlayDownloadManager* odm = nullptr;  // required
    NZAPI* api = nullptr;                     // thumbnails; null: the shared client
    NotificationCenter* center = nullptr;     // null: the default center
    UserDefaults* defaults = nullptr;         // null: the user's
    // Shows a message on the window; empty: an alert sheet.
    std::function<void(const std::string& message, bool confirm, std::function<void(bool)> done)> alert;
    // Shows the offline notice with its suppression box; empty: a sheet.
    std::function<void(std::function<void(bool suppress)> done)> offlineNotice;
    // The section title of the broadcast selected on the own cloud service; none with
    // another service or without a section.
    std::function<std::optional<std::string>()> selectedBroadcastSection;
    // Starts telling `changed` (on any thread) of every later change of the current
    // service or of its selected broadcast, and answers how to stop; empty: the section
    // is chosen at creation only.
    std::function<std::function<void()>(std::function<void()> changed)> observeSelectedBroadcast;
  };

  explicit HXOverlayManagerWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXOverlayManagerWindowController() override;

  void showOverlayWindow(const std::string& overlayType, int32_t tab, int32_t section, int64_t index);
  // The selected broadcast or the service changed: choose the section again.
  void selectedBroadcastChanged();

  // HXOverlayTabItemViewControllerDelegate
  QWidget* alertWindow() override { return this; }
  const std::string& type() const override { return filters_.type; }
  const HXOverlayTableFilter::Filters& filters() const override { return filters_; }
  int64_t pendingIndex() const override { return pendingIndex_; }
  void setPendingIndex(int64_t index) override { pendingIndex_ = index; }
  void showAlert(const std::string& message, bool confirm, std::function<void(bool)> done) override;

  // HXTabViewDelegate
  void didSelectNewTab(HXTab* newTab, HXTab* oldTab) override;

  // The window's choices; each change reaches every table.
  const std::vector<std::string>& sortTypes() const { return sortTypes_; }
  const std::vector<std::string>& sectionTypes() const { return sectionTypes_; }
  const std::vector<std::string>& accessTypes() const { return accessTypes_; }
  void setSelectedSortType(const std::string& value);
  void setSelectedSectionType(const std::string& value);
  void setSelectedAccessType(const std::string& value);
  void setSearchQuery(const std::string& value);

  HXTabView* tabView() const { return tabView_; }
  HXOverlayTabItemViewController* openViewController() const { return openViewController_; }
  HXOverlayTabItemViewController* downloadViewController() const { return downloadViewController_; }
  HXOverlayTabItemViewController* updateViewController() const { return updateViewController_; }
  HXOverlayUploadViewController* uploadViewController() const { return uploadViewController_; }
  HXTab* openTab() const { return openTab_; }
  HXTab* downloadTab() const { return downloadTab_; }
  HXTab* updateTab() const { return updateTab_; }
  HXTab* uploadTab() const { return uploadTab_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void windowDidLoad();
  void setBadges(bool overlays);
  void notifyTables(const std::string& keyPath);
  void syncControls();

  Environment env_;
  bool hasEndpoints_ = false;
  bool loaded_ = false;
  bool firstView_ = true;
  int64_t pendingIndex_ = -1;
  HXOverlayTableFilter::Filters filters_;
  std::vector<std::string> sortTypes_;
  std::vector<std::string> sectionTypes_;
  std::vector<std::string> accessTypes_;
  HXTabView* tabView_ = nullptr;
  HXOverlayTabItemViewController* openViewController_ = nullptr;
  HXOverlayTabItemViewController* downloadViewController_ = nullptr;
  HXOverlayTabItemViewController* updateViewController_ = nullptr;
  HXOverlayUploadViewController* uploadViewController_ = nullptr;
  HXTab* openTab_ = nullptr;
  HXTab* downloadTab_ = nullptr;
  HXTab* updateTab_ = nullptr;
  HXTab* uploadTab_ = nullptr;
  QComboBox* sortPopUp_ = nullptr;
  QComboBox* sectionPopUp_ = nullptr;
  QComboBox* accessPopUp_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  std::vector<ScopedObserver> observers_;
  std::function<void()> stopObservingBroadcast_;
};
