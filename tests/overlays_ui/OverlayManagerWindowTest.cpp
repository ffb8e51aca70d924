// The overlay library window, its tables and its upload view on a library in a
// temporary folder, under the offscreen platform (a picture is kept when
// STREVIO_OVERLAY_MANAGER_SHOT names a file).
#include <gtest/gtest.h>

#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "foundation/ui/HXTab.h"
#include "foundation/ui/HXTabView.h"
#include "overlays/OverlayLibraryFixture.h"
#include "overlays/ui/HXOverlayCellView.h"
#include "overlays/ui/HXOverlayDummyCellView.h"
#include "overlays/ui/HXOverlayManagerWindowController.h"
#include "overlays/ui/HXOverlayTabItemViewController.h"
#include "overlays/ui/HXOverlayUploadViewController.h"
#include "servers/CloudFakeServer.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Two timestamps in the library's time format, with kNew later than kOld. An entry cached at kOld
// but modified at kNew counts as having an update.
constexpr const char* kOld = "2016-05-04T10:00:00+0000";
constexpr const char* kNew = "2016-06-04T10:00:00+0000";

}  // namespace

// Adds to the library fixture a way to fill the library and to build the window. Alerts and
// offline notices are recorded rather than shown, and the fields below set how they are answered.
class OverlayManagerWindowTest : public OverlayLibraryFixture {
 protected:
  // Tests that skip this call run offline, as the offline test shows.
  void online() {
    // Endpoints on a closed port: the first sync fails quietly.
    manager_->setUp({{"overlay_create", "https://127.0.0.1:9/c"},
                     {"overlay_index", "https://127.0.0.1:9/i"},
                     {"overlay_webindex", "https://127.0.0.1:9/w"}},
                    "ann", kDomain);
  }

  // An entry of the library; `downloaded` gives the cached version's time.
  Overlay add(int64_t id, const std::string& title, const std::string& ownerType, const char* downloaded = nullptr,
              const std::string& type = "Overlay", const std::string& section = "Sports",
              const std::string& modified = kOld) {
    // The element is built with item(), then given a title, the description "<title> graphics", a
    // section whose id is ten times the entry id, and an owner only when ownerType is not empty.
    json element = item(id, modified, type);
    element["title"] = title;
    element["description"] = title + " graphics";
    element["section"] = {{"id", id * 10}, {"title", section}};
    if (!ownerType.empty()) element["owner"] = {{"id", id}, {"title", "Owner " + ownerType}, {"type", ownerType}};
    // Syncing takes modified as the sync time. The entry is then read back from the library so the
    // copy returned here is the stored one.
    manager_->syncOverlayMetadata(json::array({element}), modified);
    auto o = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", id);
    // With downloaded given, the newest version is taken as the cached one and the entry is no
    // longer marked as a new download.
    if (downloaded) {
      o.adoptNewestAsDownloaded(*OverlayTimeFormat::parse(downloaded));
      o.downloadLastModified = OverlayTimeFormat::parse(downloaded);
      o.isNewDownload = false;
    }
    EXPECT_TRUE(o.save(context()));
    return o;
  }

  std::unique_ptr<HXOverlayManagerWindowController> window(
      std::function<std::optional<std::string>()> section = nullptr,
      std::function<std::function<void()>(std::function<void()>)> observe = nullptr) {
    // Wires the window to the fixture's manager, API, centre and defaults; the two callbacks come
    // from the caller and may be null.
    HXOverlayManagerWindowController::Environment env;
    env.odm = manager_.get();
    env.api = api_.get();
    env.center = &center_;
    env.defaults = defaults_.get();
    // Every message is recorded. A callback, when given, gets true only for a confirming alert
    // while confirmAlerts_ is set.
    env.alert = [this](const std::string& message, bool confirm, std::function<void(bool)> done) {
      windowAlerts_.push_back(message);
      if (done) done(confirm && confirmAlerts_);
    };
    // The notice answers suppressOffline_. The offline test shows that a true answer is kept in
    // the defaults, so the next window does not show the notice.
    env.offlineNotice = [this](std::function<void(bool)> done) {
      ++offlineNotices_;
      done(suppressOffline_);
    };
    env.selectedBroadcastSection = std::move(section);
    env.observeSelectedBroadcast = std::move(observe);
    return std::make_unique<HXOverlayManagerWindowController>(std::move(env));
  }

  static std::vector<std::string> labels(HXTabView& tabs) {
    std::vector<std::string> out;
    for (auto* t : tabs.tabs()) out.push_back(t->text().toStdString());
    return out;
  }
  // Returns "" when no tab is selected, that is, when the index is negative.
  static std::string selectedLabel(HXTabView& tabs) {
    const int i = tabs.indexOfSelectedTabViewItem();
    return i < 0 ? "" : tabs.tabs()[static_cast<size_t>(i)]->text().toStdString();
  }
  // An empty table shows a dummy cell in row 0 carrying the message. The result is "" when row 0
  // is a real entry.
  static std::string emptyText(HXOverlayTabItemViewController& table) {
    auto* dummy = dynamic_cast<HXOverlayDummyCellView*>(table.rowView(0));
    return dummy ? dummy->messageField->text().toStdString() : "";
  }
  // Null when the row holds a dummy cell or no view at all.
  static HXOverlayCellView* cell(HXOverlayTabItemViewController& table, int row) {
    return dynamic_cast<HXOverlayCellView*>(table.rowView(row));
  }

  std::vector<std::string> windowAlerts_;
  bool confirmAlerts_ = true;
  int offlineNotices_ = 0;
  bool suppressOffline_ = false;
};

TEST_F(OverlayManagerWindowTest, TabsFollowTheTypeAndTheRequestedTab) {
  online();
  add(1, "Scorebug", "user");
  auto w = window();
  // Transitions get three tabs, so the requested tab 3 falls back to "Open". The last argument, 2,
  // becomes the manager's transitionButtonIndex.
  w->showOverlayWindow("Transition", 3, 0, 2);
  EXPECT_EQ(labels(*w->tabView()), (std::vector<std::string>{"Open", "Download", "Update"}));
  EXPECT_EQ(selectedLabel(*w->tabView()), "Open");  // tab 3 of transitions shows "Open"
  EXPECT_EQ(manager_->transitionButtonIndex(), 2);
  EXPECT_TRUE(w->openViewController()->isSingleSelect());
  EXPECT_EQ(emptyText(*w->downloadViewController()), "No Transitions to Download");

  w->showOverlayWindow("Overlay", 0, 0, -1);
  // Overlays add a fourth tab, "Save".
  EXPECT_EQ(labels(*w->tabView()), (std::vector<std::string>{"Open", "Download", "Update", "Save"}));
  // Nothing to open: the request for "Open" shows "Download".
  EXPECT_EQ(selectedLabel(*w->tabView()), "Download");
  // The badge counts the one entry that has not been downloaded.
  EXPECT_EQ(w->downloadTab()->notificationValue(), 1u);
  ASSERT_NE(cell(*w->downloadViewController(), 0), nullptr);
  EXPECT_EQ(cell(*w->downloadViewController(), 0)->titleField->text(), "Scorebug");
  EXPECT_EQ(cell(*w->downloadViewController(), 0)->ownerField->text(), "Owner user (user)");

  // "Save" is shown even with nothing open, but it raises the alert and leaves the title pop-up
  // and the overwrite button disabled.
  w->showOverlayWindow("Overlay", 3, 0, -1);
  EXPECT_EQ(selectedLabel(*w->tabView()), "Save");
  EXPECT_EQ(windowAlerts_, std::vector<std::string>{"There are no overlays available for saving.  Please open the "
                                                    "overlay you would like to save."});
  EXPECT_FALSE(w->uploadViewController()->titlePopUpButton()->isEnabled());
  EXPECT_FALSE(w->uploadViewController()->overwriteButton()->isEnabled());
  // Pressing the selected tab counts as leaving it; pressing "Save" checks again.
  w->tabView()->chatTabPressed(w->uploadTab());
  EXPECT_EQ(windowAlerts_.size(), 2u);
  w->showOverlayWindow("Overlay", 7, 0, -1);
  EXPECT_EQ(selectedLabel(*w->tabView()), "Save");

  // Only when the variable names a file: two more entries are added, the download tab is shown at
  // 900 x 560, and a picture of the window is saved there.
  if (const char* shot = std::getenv("STREVIO_OVERLAY_MANAGER_SHOT")) {
    add(2, "Lower Third", "site", nullptr, "Overlay", "News", kNew);
    add(3, "Shot Clock", "", nullptr, "Overlay", "Sports", "2016-06-01T10:00:00+0000");
    w->setSearchQuery("");
    w->showOverlayWindow("Overlay", 1, 0, -1);
    w->resize(900, 560);
    uiUntil([&] { return w->isVisible(); });
    EXPECT_TRUE(w->grab().toImage().save(shot));
  }
}

TEST_F(OverlayManagerWindowTest, FiltersReachEveryTableAndTheEmptyTextSaysSo) {
  online();
  add(1, "Scorebug", "user", nullptr, "Transition");
  add(2, "Wipe", "site", nullptr, "Transition", "Basketball");
  auto w = window();
  w->showOverlayWindow("Transition", 1, 0, 1);
  EXPECT_EQ(w->downloadViewController()->filteredOverlays().size(), 2u);
  // No entry matches, so the dummy row's text mentions the filters and both buttons are disabled.
  w->setSearchQuery("zebra");
  EXPECT_EQ(emptyText(*w->downloadViewController()), "No Transitions to Download with Selected Filters");
  EXPECT_FALSE(w->downloadViewController()->actionButton()->isEnabled());
  EXPECT_FALSE(w->downloadViewController()->selectAllButton()->isEnabled());
  w->setSearchQuery("");
  // Only entry 2 has a "site" owner.
  w->setSelectedAccessType("Site");
  ASSERT_EQ(w->downloadViewController()->filteredOverlays().size(), 1u);
  EXPECT_EQ(w->downloadViewController()->filteredOverlays().front().serverId, 2);
  w->setSelectedAccessType("Any Access");
  // Sorting by title puts "Scorebug", id 1, ahead of "Wipe".
  w->setSelectedSortType("Title");
  EXPECT_EQ(w->downloadViewController()->filteredOverlays().front().serverId, 1);
}

TEST_F(OverlayManagerWindowTest, SectionFollowsTheSelectedBroadcast) {
  add(1, "Scorebug", "user", nullptr, "Overlay", "Varsity Basketball");
  add(2, "Ticker", "user", nullptr, "Overlay", "News");
  std::optional<std::string> section = "Basketball";
  std::function<void()> changed;
  bool stopped = false;
  // The first callback supplies the broadcast's section. The second registers the window's change
  // handler and returns the function the window calls to stop observing.
  auto w = window([&] { return section; },
                  [&](std::function<void()> handler) {
                    changed = std::move(handler);
                    return [&] { stopped = true; };
                  });
  // The broadcast's "Basketball" selects the library section "Varsity Basketball".
  EXPECT_EQ(w->filters().selectedSectionType, "Varsity Basketball");
  // Later changes arrive from a service's thread; the window follows each of them.
  ASSERT_TRUE(changed);
  // No section resets the filter to "Any Section", and "NEWS" matches the section "News" despite
  // the case difference. Each change is fired from a separate thread, so the check waits on the UI
  // loop.
  for (const std::optional<std::string> next : {std::optional<std::string>(), std::optional<std::string>("NEWS")}) {
    section = next;
    std::thread([&] { changed(); }).join();
    const std::string expected = next ? "News" : "Any Section";
    EXPECT_TRUE(uiUntil([&] { return w->filters().selectedSectionType == expected; })) << expected;
  }
  // Observation stops only when the window is destroyed.
  EXPECT_FALSE(stopped);
  w.reset();
  EXPECT_TRUE(stopped);
}

TEST_F(OverlayManagerWindowTest, OfflineTheWindowHasOpenAloneAndTellsOnce) {
  add(1, "Scorebug", "user", kOld);
  suppressOffline_ = true;
  {
    auto w = window();
    w->showOverlayWindow("Overlay", 1, 0, -1);
    // Without online(), only "Open" is offered, whatever tab is asked for.
    EXPECT_EQ(labels(*w->tabView()), std::vector<std::string>{"Open"});
    EXPECT_EQ(selectedLabel(*w->tabView()), "Open");
    w->showOverlayWindow("Overlay", 0, 0, -1);
    EXPECT_EQ(offlineNotices_, 1);
    EXPECT_EQ(w->openViewController()->filteredOverlays().size(), 1u);
  }
  // A second window built after the first is gone still does not show the notice: the earlier
  // answer was kept in the defaults.
  auto again = window();
  again->showOverlayWindow("Overlay", 0, 0, -1);
  EXPECT_EQ(offlineNotices_, 1);
  EXPECT_TRUE(defaults_->boolForKey("SupressOverlayOfflineInitialMessage"));
}

TEST_F(OverlayManagerWindowTest, DeleteButtonsAskOrRefuse) {
  online();
  add(1, "Mine", "user", kOld);               // downloaded: in Open, and in no cloud table
  add(2, "Theirs", "site");                   // in Download
  add(3, "Fresh", "user");                    // in Download
  add(4, "Downloaded too", "user", kOld, "Overlay", "Sports", kNew);  // in Open and Update
  auto w = window();
  w->showOverlayWindow("Overlay", 1, 0, -1);
  auto& download = *w->downloadViewController();
  // Returns the entry's row in the table's filtered list, or -1 when it is not listed.
  const auto rowOf = [](HXOverlayTabItemViewController& t, int64_t id) {
    for (size_t i = 0; i < t.filteredOverlays().size(); ++i)
      if (t.filteredOverlays()[i].serverId == id) return static_cast<int64_t>(i);
    return int64_t{-1};
  };
  // Entry 2 is owned by a site, so deleting it is refused before any confirmation is asked.
  download.deleteButtonPressedAtRow(rowOf(download, 2));
  EXPECT_EQ(windowAlerts_.back(),
            "Overlays of ownership other than \"User\" cannot be deleted from Strevio.  Please use the administrator "
            "web portal.");
  EXPECT_FALSE(download.overlayPendingDeletion());

  // A local copy must go first.
  auto& open = *w->openViewController();
  const auto four = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 4);
  // An open instance of entry 4 blocks deleting its local copy.
  ASSERT_TRUE(OverlayOpenInstance::overlayOpenInstanceForOverlay(context(), four, "u4", "/c/u4/"));
  open.refreshViews();
  open.deleteButtonPressedAtRow(rowOf(open, 4));
  EXPECT_EQ(windowAlerts_.back(), "Please close all open instances of \"Downloaded too\" before deleting.");
  EXPECT_TRUE(Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 4)->isDownloaded());

  // A declined confirmation keeps the cached copy; the same request after confirming removes it.
  confirmAlerts_ = false;
  open.deleteButtonPressedAtRow(rowOf(open, 1));
  EXPECT_EQ(windowAlerts_.back(), "Please confirm that you would like to delete \"Mine\" from your machine.");
  EXPECT_TRUE(Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 1)->isDownloaded());
  confirmAlerts_ = true;
  open.deleteButtonPressedAtRow(rowOf(open, 1));
  EXPECT_FALSE(Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 1)->isDownloaded());

  // Deleting "Fresh" from the cloud asks with a permanence warning. Declining leaves no deletion
  // pending.
  confirmAlerts_ = false;
  download.refreshViews();
  download.deleteButtonPressedAtRow(rowOf(download, 3));
  EXPECT_EQ(windowAlerts_.back(),
            "Please confirm that you would like to delete \"Fresh\".\n\nWARNING: this action is permanent and cannot "
            "be undone.");
  EXPECT_FALSE(download.overlayPendingDeletion());
  // Entry 4 is the only entry in "Update", and its cell offers no delete button.
  EXPECT_TRUE(w->updateViewController()->rowView(0));
  EXPECT_TRUE(cell(*w->updateViewController(), 0)->deleteButton->isHidden());
}

TEST_F(OverlayManagerWindowTest, MarksSingleSelectAndLeavingATab) {
  online();
  add(1, "Cut", "user", kOld, "Transition");
  add(2, "Wipe", "user", kOld, "Transition");
  add(3, "Update me", "user", kOld, "Overlay", "Sports", kNew);
  add(4, "New one", "user");
  auto w = window();
  // In transitions "Open" takes only one selection: selecting row 1 drops row 0, and selecting row
  // 1 again clears it.
  w->showOverlayWindow("Transition", 0, 0, 1);
  auto& open = *w->openViewController();
  ASSERT_EQ(open.filteredOverlays().size(), 2u);
  EXPECT_TRUE(open.selectAllButton()->isHidden());
  EXPECT_FALSE(open.clearCurrentButton()->isHidden());
  open.overlaySelectedAtRow(0);
  open.overlaySelectedAtRow(1);
  EXPECT_FALSE(open.filteredOverlays()[0].selectedForOpen);
  EXPECT_TRUE(open.filteredOverlays()[1].selectedForOpen);
  EXPECT_TRUE(cell(open, 1)->selectButton->isChecked());
  open.overlaySelectedAtRow(1);
  EXPECT_FALSE(open.filteredOverlays()[1].selectedForOpen);

  // Leaving "Update" clears the new marks of its entries only.
  w->showOverlayWindow("Overlay", 2, 0, -1);
  // Entry 3 is marked new again here, so that leaving the tab has a mark to clear.
  auto three = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 3);
  three.isNewDownload = true;
  ASSERT_TRUE(three.save(context()));
  w->updateViewController()->refreshViews();
  ASSERT_EQ(w->updateViewController()->filteredOverlays().size(), 1u);
  w->updateTab()->setNotificationValue(1);
  // Leaving "Update" clears the new mark of entry 3, which it lists, but not that of entry 4,
  // which it does not list, and resets the tab's badge to 0.
  w->tabView()->chatTabPressed(w->downloadTab());
  EXPECT_FALSE(Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 3)->isNewDownload);
  EXPECT_TRUE(Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 4)->isNewDownload);
  EXPECT_EQ(w->updateTab()->notificationValue(), 0u);
}

TEST_F(OverlayManagerWindowTest, UploadViewPicksChecksAndShowsTheResult) {
  online();
  const auto mine = add(1, "Scorebug", "user", kOld);
  const auto theirs = add(2, "Ticker", "site", kOld);
  // Two open instances with indexes 0 and 1: one of a user-owned entry and one of a site-owned
  // entry.
  for (auto [overlay, name, index] : {std::tuple{mine, "Home bug", 0}, std::tuple{theirs, "Ticker", 1}}) {
    auto instance = OverlayOpenInstance::overlayOpenInstanceForOverlay(context(), overlay, name, "/c/" + std::string(name) + "/");
    instance->name = name;
    instance->index = index;
    ASSERT_TRUE(instance->save(context()));
  }
  auto w = window();
  // Opening "Save" with the last argument 1 selects the instance whose index is 1, fills the
  // fields from its entry, and leaves pendingIndex at -1. A refresh keeps that selection.
  w->showOverlayWindow("Overlay", 3, 0, 1);
  auto& upload = *w->uploadViewController();
  EXPECT_TRUE(windowAlerts_.empty());
  EXPECT_EQ(upload.titlePopUpButton()->currentText(), "Ticker");
  EXPECT_EQ(upload.titleTextField()->text(), "Ticker");
  EXPECT_EQ(upload.descriptionTextView()->toPlainText(), "Ticker graphics");
  EXPECT_EQ(w->pendingIndex(), -1);
  upload.refreshViews();
  EXPECT_EQ(upload.titlePopUpButton()->currentText(), "Ticker");

  // The selected instance's entry belongs to a site, so overwriting it is refused.
  upload.overwritePress();
  EXPECT_EQ(windowAlerts_.back(),
            "Overlays of ownership other than \"User\" cannot be overwritten from Strevio.  Please \"Save as New\" "
            "or use the administrator web portal.");
  upload.titleTextField()->setText("");
  // An empty title is refused. The overwrite button stays enabled afterward.
  upload.saveAsNewPress();
  EXPECT_EQ(windowAlerts_.back(), "Please ensure you have a title.");
  EXPECT_TRUE(upload.overwriteButton()->isEnabled());

  // The end of an upload: the text stays through the refresh it causes.
  auto instance = upload.openOverlays()[1];
  instance.uploading = false;
  instance.uploadProgress = 100;
  // A finished upload with progress 100 shows the success text and hides the progress indicator.
  center_.post("UpdateUploadProgress", std::make_shared<OverlayOpenInstance>(instance));
  EXPECT_FALSE(upload.uploadStatusLabel()->isHidden());
  EXPECT_EQ(upload.uploadStatusLabel()->text(), "Upload Finished Successfully");
  EXPECT_TRUE(upload.progressIndicator()->isHidden());
  // Picking another instance hides the status and fills the title from "Scorebug".
  upload.titlePopUpButtonPress(0);
  EXPECT_TRUE(upload.uploadStatusLabel()->isHidden());
  EXPECT_EQ(upload.titleTextField()->text(), "Scorebug");
  // Not uploading with progress 0 is reported as a failure.
  instance.uploadProgress = 0;
  center_.post("UpdateUploadProgress", std::make_shared<OverlayOpenInstance>(instance));
  EXPECT_EQ(upload.uploadStatusLabel()->text(), "Upload Failed");
}

TEST_F(OverlayManagerWindowTest, AThumbnailIsFetchedOnceAndShown) {
  std::string error;
  // A local fake server replaces the API, and the library is opened again before any entry is
  // added.
  auto server = CloudFakeServer::start(&error);
  ASSERT_TRUE(server) << error;
  api_ = NZAPI::create(server->clientConfiguration());
  openLibrary();
  online();
  auto entry = add(1, "Scorebug", "user");
  // The entry's large image points at the fake server, so the thumbnail comes from there.
  entry.imageLarge = server->url("packages/thumb.png");
  ASSERT_TRUE(entry.save(context()));
  auto w = window();
  w->showOverlayWindow("Overlay", 1, 0, -1);
  // Drawn again while the fetch runs: no second fetch.
  w->downloadViewController()->refreshViews();
  const fs::path thumbnail = manager_->pathForOverlay(entry, false, ".png");
  // The entry's downloadingThumbnail flag clears once the fetch ends.
  ASSERT_TRUE(uiUntil([&] {
    return !Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 1)->downloadingThumbnail;
  }));
  EXPECT_TRUE(fs::exists(thumbnail));
  EXPECT_EQ(server->requestsTo("/packages/thumb.png").size(), 1u);
  // A later redraw shows the stored thumbnail and does not fetch it again.
  w->downloadViewController()->refreshViews();
  EXPECT_FALSE(cell(*w->downloadViewController(), 0)->thumbnail->pixmap().isNull());
  EXPECT_EQ(server->requestsTo("/packages/thumb.png").size(), 1u);
}
