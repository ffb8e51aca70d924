/*
 * Shows one list page of overlays for a tab type: open, download or update. refreshViews filters
 * the download manager's overlays with the window's filters and sort order into filteredOverlays_.
 * reloadData then builds one cell per entry, or a single placeholder row when there are none. Each
 * tab keeps its own selection flag, written both to the row's copy and through
 * updateOverlayValues. The action button opens, downloads or updates the marked entries.
 * Notifications re-filter the list or update progress bars. Thumbnails come from disk or are
 * fetched once and saved beside the overlay.
 */
#include "overlays/ui/HXOverlayTabItemViewController.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "cloud/NZAPI.h"
#include "cloud/NZAPIOperation.h"
#include "overlays/HXOverlayDownloadManager.h"
#include "overlays/ui/HXOverlayCellView.h"
#include "overlays/ui/HXOverlayDummyCellView.h"
#include "overlays/ui/HXOverlayTabItemViewControllerDelegate.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {


// Bytes are passed to tolower as unsigned char, so values above 127 stay in its valid range. It is
// used for the case-insensitive owner-type check on delete.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

HXOverlayTabItemViewController::HXOverlayTabItemViewController(
    HXOverlayTabItemViewControllerDelegate* delegate, int32_t tabType, Environment environment,
    QWidget* parent)
    : HXViewController("HXOverlayTabItemViewController", parent),
      delegate_(delegate),
      tabType_(tabType),
      env_(environment) {
  // Only the notification center and API fall back to shared instances. env_.odm is used as given.
  if (!env_.center) env_.center = &NotificationCenter::defaultCenter();
  if (!env_.api) env_.api = &NZAPI::sharedManager();
  setStyleSheet("QListWidget { background: #232323; border: none; }"
                "QPushButton { color: white; background: #3c3c3c; border: 1px solid #555; padding: 5px 12px; }"
                "QPushButton:disabled { color: #777; }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  table_ = new QListWidget(this);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  layout->addWidget(table_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 6, 8, 8);
  selectAllButton_ = new QPushButton("Select All", this);
  selectNoneButton_ = new QPushButton("Select None", this);
  clearCurrentButton_ = new QPushButton("Clear Current", this);
  refreshButton_ = new QPushButton("Refresh", this);
  static const char* const kActions[] = {"Open", "Download", "Update"};
  // An out-of-range tab type is clamped, so 5 is labelled "Update" and -1 "Open".
  actionButton_ = new QPushButton(kActions[std::clamp(tabType_, 0, 2)], this);
  actionButton_->setDefault(true);
  for (auto* b : {selectAllButton_, selectNoneButton_, clearCurrentButton_}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(refreshButton_);
  buttons->addWidget(actionButton_);
  layout->addLayout(buttons);
  connect(selectAllButton_, &QPushButton::clicked, this, [this] { selectAllButtonPress(); });
  connect(selectNoneButton_, &QPushButton::clicked, this, [this] { selectNoneButtonPress(); });
  connect(clearCurrentButton_, &QPushButton::clicked, this, [this] { clearCurrentPressed(); });
  connect(refreshButton_, &QPushButton::clicked, this, [this] { refreshButtonPress(); });
  connect(actionButton_, &QPushButton::clicked, this, [this] { actionButtonPress(); });

  // Starts with the "New" order. observeValueForKeyPath replaces it only when sortDescriptors
  // returns a value.
  overlaySortDescriptors_ = *HXOverlayTableFilter::sortDescriptors(tabType_, "New");
  // The QPointer makes a notification that arrives after this controller is destroyed do nothing.
  QPointer<HXOverlayTabItemViewController> self(this);
  auto& center = *env_.center;
  observers_.emplace_back(center, center.addObserver(HXOverlayDownloadManager::kRefreshOverlayTableViews,
                                                     nullptr, [self](const Notification&) {
                                                       if (self) self->refreshViews();
                                                     }));
  // Only download and update tabs listen for progress, each on its own notification name.
  if (tabType_ != HXOverlayTableFilter::kOpen) {
    const char* progress = tabType_ == HXOverlayTableFilter::kDownload ? "UpdateDownloadProgress"
                                                                         : "UpdateUpdateProgress";
    observers_.emplace_back(center, center.addObserver(progress, nullptr, [self](const Notification& n) {
      // May come from a transfer's thread: the row is drawn on the GUI thread.
      const auto object = n.object();
      // AutoConnection calls directly on the GUI thread and queues from another thread. The inner
      // check covers the controller being gone by delivery time.
      QMetaObject::invokeMethod(
          self.data(), [self, object] { if (self) self->updateProgress(object); }, Qt::AutoConnection);
    }));
  }
  // The window's filters, with their values at creation.
  for (const char* key : {"delegate.selectedSortType", "delegate.selectedSectionType",
                          "delegate.selectedAccessType", "delegate.searchQuery"})
    observeValueForKeyPath(key);
}

// Thumbnail callbacks hold only a weak_ptr to alive_. Once this controller and its shared_ptr are
// gone, their lock() fails and they return early.
HXOverlayTabItemViewController::~HXOverlayTabItemViewController() { *alive_ = false; }

// Only the sort key changes the order, and an order the filter does not know keeps the old one.
// Every key re-filters.
void HXOverlayTabItemViewController::observeValueForKeyPath(const std::string& keyPath) {
  if (keyPath == "delegate.selectedSortType") {
    if (auto order = HXOverlayTableFilter::sortDescriptors(tabType_, delegate_->filters().selectedSortType))
      overlaySortDescriptors_ = std::move(*order);
  }
  refreshViews();
}

// Returns a reference, so callers set the flag in place. Any type other than open or download uses
// the update flag.
bool& HXOverlayTabItemViewController::selectionMark(Overlay& overlay) const {
  switch (tabType_) {
    case HXOverlayTableFilter::kOpen: return overlay.selectedForOpen;
    case HXOverlayTableFilter::kDownload: return overlay.selectedForDownload;
    default: return overlay.selectedForUpdate;
  }
}

// The field name sent to updateOverlayValues, clamped like the button label.
const char* HXOverlayTabItemViewController::selectionMarkName() const {
  static const char* const kNames[] = {"selectedForOpen", "selectedForDownload", "selectedForUpdate"};
  return kNames[std::clamp(tabType_, 0, 2)];
}

// The update tab shares the download tab's new flag.
bool HXOverlayTabItemViewController::newMark(const Overlay& overlay) const {
  return tabType_ == HXOverlayTableFilter::kOpen ? overlay.isNewOpen : overlay.isNewDownload;
}

// Single-select mode swaps Select All and Select None for Clear Current. An empty result disables
// select and action, but Refresh stays enabled.
void HXOverlayTabItemViewController::refreshViews() {
  const bool single = isSingleSelect_;
  selectAllButton_->setVisible(!single);
  selectNoneButton_->setVisible(!single);
  clearCurrentButton_->setVisible(single);
  filteredOverlays_ = HXOverlayTableFilter::filteredOverlays(*env_.odm, tabType_, delegate_->filters(),
                                                             overlaySortDescriptors_);
  for (const auto& o : filteredOverlays_) HXLogInfo("Filtered Overlay: {}", o.title.value_or("(null)"));
  const bool any = !filteredOverlays_.empty();
  for (auto* b : {selectAllButton_, selectNoneButton_, actionButton_}) b->setEnabled(any);
  reloadData();
}

void HXOverlayTabItemViewController::reloadData() {
  table_->clear();
  // At least one row, so an empty list still shows the placeholder. For example, 0 entries give 1
  // row and 3 entries give 3 cells.
  const int rows = std::max<int>(1, static_cast<int>(filteredOverlays_.size()));
  for (int row = 0; row < rows; ++row) {
    auto* item = new QListWidgetItem(table_);
    QWidget* view = viewForRow(row);
    item->setSizeHint(view->sizeHint());
    table_->setItemWidget(item, view);
  }
}

QWidget* HXOverlayTabItemViewController::rowView(int row) const {
  auto* item = table_->item(row);
  return item ? table_->itemWidget(item) : nullptr;
}

// The open tab shows the local copy's download fields, and the other tabs show the server fields.
// Any other field name falls through to the last-modified date, shown in the locale's short
// format, or empty when unset. A missing owner shows "Domain".
std::string HXOverlayTabItemViewController::rowText(const Overlay& o, const char* field) const {
  const bool local = tabType_ == HXOverlayTableFilter::kOpen;
  const std::string f = field;
  if (f == "title") return (local ? o.downloadTitle : o.title).value_or("");
  if (f == "description") return (local ? o.downloadDescription : o.descript).value_or("");
  if (f == "section") {
    const auto section = env_.odm->sectionWithKey(local ? o.downloadSection : o.section);
    return section ? section->title.value_or("") : "";
  }
  if (f == "owner") {
    const auto owner = env_.odm->ownerWithKey(local ? o.downloadOwner : o.owner);
    return owner ? owner->title.value_or("(null)") + " (" + owner->type.value_or("(null)") + ")" : "Domain";
  }
  const auto& when = local ? o.downloadLastModified : o.lastModified;
  if (!when) return {};
  // The timestamp is cut to whole seconds before formatting.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when->time_since_epoch()).count();
  return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat).toStdString();
}

// row must be below filteredOverlays_.size(). The cell keeps row for its delegate callbacks, and
// overlay is a reference, so showThumbnail can set its download flag.
QWidget* HXOverlayTabItemViewController::viewForRow(int row) {
  if (filteredOverlays_.empty()) {
    auto* dummy = new HXOverlayDummyCellView;
    dummy->messageField->setText(
        QString::fromStdString(HXOverlayTableFilter::emptyMessage(tabType_, delegate_->filters())));
    return dummy;
  }
  Overlay& overlay = filteredOverlays_[static_cast<size_t>(row)];
  auto* cell = new HXOverlayCellView;
  cell->delegate = this;
  cell->row = row;
  cell->thumbnail->clear();
  cell->indicateNewLabel->setVisible(newMark(overlay));
  // Update rows have no delete button. deleteButtonPressedAtRow acts only for the download and
  // open tabs.
  if (tabType_ == HXOverlayTableFilter::kUpdate) cell->deleteButton->hide();
  cell->titleField->setText(QString::fromStdString(rowText(overlay, "title")));
  cell->descriptionField->setText(QString::fromStdString(rowText(overlay, "description")));
  cell->sectionField->setText(QString::fromStdString(rowText(overlay, "section")));
  cell->lastModifiedField->setText(QString::fromStdString(rowText(overlay, "lastModified")));
  cell->ownerField->setText(QString::fromStdString(rowText(overlay, "owner")));
  // Selection is locked while an entry is opening or transferring. The progress value is
  // truncated, so 42.7 shows 42.
  if (tabType_ == HXOverlayTableFilter::kOpen) {
    cell->selectButton->setEnabled(!overlay.opening);
  } else {
    const bool busy = tabType_ == HXOverlayTableFilter::kDownload ? overlay.downloading : overlay.updating;
    cell->selectButton->setEnabled(!busy);
    cell->progressIndicator->setVisible(busy);
    cell->progressIndicator->setValue(static_cast<int>(
        tabType_ == HXOverlayTableFilter::kDownload ? overlay.downloadProgress : overlay.updateProgress));
  }
  cell->selectButton->setChecked(selectionMark(overlay));
  showThumbnail(cell, overlay);
  return cell;
}

// A thumbnail file on disk is shown directly. The open tab uses only that file. Other tabs fetch
// the large image (download) or the small one (update), skipping entries with no URL or a fetch
// already flagged.
void HXOverlayTabItemViewController::showThumbnail(QWidget* view, Overlay& overlay) {
  auto* cell = static_cast<HXOverlayCellView*>(view);
  const bool local = tabType_ == HXOverlayTableFilter::kOpen;
  const fs::path file = env_.odm->pathForOverlay(overlay, local, ".png");
  std::error_code ec;
  if (fs::exists(file, ec)) {
    cell->thumbnail->setPixmap(QPixmap(QString::fromStdString(file.string())));
    return;
  }
  if (local) return;
  const auto& url = tabType_ == HXOverlayTableFilter::kDownload ? overlay.imageLarge : overlay.imageSmall;
  if (!url || url->empty() || overlay.downloadingThumbnail) return;
  // The flag is set both on the row's copy and in the manager, so rows rebuilt by reloadData or
  // refreshViews do not start a second fetch.
  overlay.downloadingThumbnail = true;
  env_.odm->updateOverlayValues(overlay.id, {{"downloadingThumbnail", true}});
  const int64_t key = overlay.id;
  const int64_t serverId = overlay.serverId;
  HXOverlayDownloadManager* odm = env_.odm;
  // clearFlag captures the manager and id, not the row, so it still works after the list is
  // rebuilt.
  const auto clearFlag = [odm, key] { odm->updateOverlayValues(key, {{"downloadingThumbnail", false}}); };
  NZAPIError error;
  auto request = env_.api->requestWithMethod("GET", *url, nullptr, &error);
  // Clearing the flag here lets a later rebuild try the fetch again.
  if (!request) {
    HXLogError("Error constructing thumbnail download request");
    clearFlag();
    return;
  }
  request->responseKind = NZAPIRequest::ResponseKind::Data;
  // The row may be rebuilt before the reply arrives. The file is still written, so the next
  // rebuild finds it on disk.
  QPointer<QLabel> picture(cell->thumbnail);
  std::weak_ptr<bool> alive = alive_;
  const bool logSuccess = tabType_ == HXOverlayTableFilter::kUpdate;
  env_.api->enqueue(
      std::move(*request),
      [alive, clearFlag, picture, file, serverId, logSuccess](const NZAPIOperation& operation, const nlohmann::json&) {
        if (!alive.lock()) return;
        // The reply bytes replace the file whole, and the label reloads from that file.
        const std::string data = operation.responseData();
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(data.data(),
                                                                     static_cast<std::streamsize>(data.size()));
        if (picture) picture->setPixmap(QPixmap(QString::fromStdString(file.string())));
        clearFlag();
        if (logSuccess) HXLogInfo("Successfully downloaded thumbnail for overlay id: {}", serverId);
      },
      [alive, clearFlag, serverId](const NZAPIOperation&, const NZAPIError&) {
        if (!alive.lock()) return;
        HXLogError("Failed to download thumbnail for overlay id: {}", serverId);
        clearFlag();
      });
}

// The notification object is taken as an Overlay and matched by id. Only the first matching row is
// updated, and no match does nothing.
void HXOverlayTabItemViewController::updateProgress(const std::shared_ptr<void>& object) {
  if (!object) return;
  const auto entry = std::static_pointer_cast<Overlay>(object);
  for (size_t i = 0; i < filteredOverlays_.size(); ++i) {
    if (filteredOverlays_[i].id != entry->id) continue;
    if (auto* cell = dynamic_cast<HXOverlayCellView*>(rowView(static_cast<int>(i))))
      cell->progressIndicator->setValue(static_cast<int>(
          tabType_ == HXOverlayTableFilter::kDownload ? entry->downloadProgress : entry->updateProgress));
    return;
  }
}

// An out-of-range row is ignored. In single-select mode every flag is cleared first, then the row
// gets the opposite of its earlier value. So clicking the marked row leaves nothing marked, and
// clicking another row moves the mark there.
void HXOverlayTabItemViewController::overlaySelectedAtRow(int64_t row) {
  if (row < 0 || static_cast<size_t>(row) >= filteredOverlays_.size()) return;
  const bool was = selectionMark(filteredOverlays_[static_cast<size_t>(row)]);
  if (isSingleSelect_) {
    for (auto& o : filteredOverlays_) {
      selectionMark(o) = false;
      env_.odm->updateOverlayValues(o.id, {{selectionMarkName(), false}});
    }
  }
  auto& entry = filteredOverlays_[static_cast<size_t>(row)];
  selectionMark(entry) = !was;
  env_.odm->updateOverlayValues(entry.id, {{selectionMarkName(), !was}});
  refreshViews();
}

// Marks every filtered entry and rebuilds the rows without re-filtering.
void HXOverlayTabItemViewController::selectAllButtonPress() {
  for (auto& o : filteredOverlays_) {
    selectionMark(o) = true;
    env_.odm->updateOverlayValues(o.id, {{selectionMarkName(), true}});
  }
  reloadData();
}

void HXOverlayTabItemViewController::selectNoneButtonPress() {
  for (auto& o : filteredOverlays_) {
    selectionMark(o) = false;
    env_.odm->updateOverlayValues(o.id, {{selectionMarkName(), false}});
  }
  reloadData();
}

void HXOverlayTabItemViewController::clearCurrentPressed() { env_.odm->clearTransition(); }

void HXOverlayTabItemViewController::refreshButtonPress() { env_.odm->refreshMetadataCache(); }

// Works on copies of the marked entries, and does nothing when none are marked.
void HXOverlayTabItemViewController::actionButtonPress() {
  std::vector<Overlay> marked;
  for (auto& o : filteredOverlays_)
    if (selectionMark(o)) marked.push_back(o);
  if (marked.empty()) return;
  if (tabType_ == HXOverlayTableFilter::kUpdate || tabType_ == HXOverlayTableFilter::kDownload) {
    const bool update = tabType_ == HXOverlayTableFilter::kUpdate;
    for (auto& o : marked) {
      (update ? o.updating : o.downloading) = true;
      env_.odm->updateOverlayValues(o.id, {{update ? "updating" : "downloading", true}});
    }
    // The list is refreshed before the hand-off, so the rows show the busy flags just written.
    refreshViews();
    if (update)
      env_.odm->updateOverlays(marked);
    else
      env_.odm->downloadOverlays(marked);
    return;
  }
  // Only the first marked entry, in filtered order, is checked. If it is an overlay, every marked
  // entry is opened, transitions included.
  if (marked.front().type != Overlay::kTypeOverlay) {
    // One transition per button: only the first marked one is opened.
    env_.odm->clearTransition();
    marked.resize(1);
  }
  for (auto& o : marked) {
    o.opening = true;
    env_.odm->updateOverlayValues(o.id, {{"opening", true}});
  }
  refreshViews();
  env_.odm->openOverlays(marked);
}

// The entry is copied to overlayPendingDeletion_ until the alert is answered, and forget drops it
// when no question is asked. On the download tab, only user-owned entries (any case) with no local
// copy may be deleted from the server. On the open tab, deletion waits until no instance is open.
void HXOverlayTabItemViewController::deleteButtonPressedAtRow(int64_t row) {
  if (row < 0 || static_cast<size_t>(row) >= filteredOverlays_.size()) return;
  overlayPendingDeletion_ = filteredOverlays_[static_cast<size_t>(row)];
  const Overlay& entry = *overlayPendingDeletion_;
  const std::string title = entry.title.value_or("");
  QPointer<HXOverlayTabItemViewController> self(this);
  const auto forget = [self] {
    if (self) self->overlayPendingDeletion_.reset();
  };
  // The alert's handler re-reads the pending copy and does nothing if it or the controller is
  // gone. server picks a server or local delete. The by-reference capture is used only within this
  // call.
  const auto confirm = [&](const std::string& message, bool server) {
    delegate_->showAlert(message, true, [self, server](bool confirmed) {
      if (!self || !self->overlayPendingDeletion_) return;
      HXLogInfo("{} {} overlay delete", confirmed ? "Confirmed" : "Cancelled", server ? "server" : "local");
      if (confirmed) {
        if (server)
          self->env_.odm->deleteOverlayFromServer(*self->overlayPendingDeletion_);
        else
          self->env_.odm->deleteOverlayLocally(*self->overlayPendingDeletion_);
      }
      if (self) self->overlayPendingDeletion_.reset();
    });
  };
  if (tabType_ == HXOverlayTableFilter::kDownload) {
    const auto owner = env_.odm->ownerWithKey(entry.owner);
    if (owner && lowerCase(owner->type.value_or("")) == "user") {
      if (entry.downloadDate) {
        delegate_->showAlert("Please delete your local copy of \"" + title + "\" before attempting to delete",
                             false, [](bool) {});
        forget();
      } else {
        confirm("Please confirm that you would like to delete \"" + title +
                    "\".\n\nWARNING: this action is permanent and cannot be undone.",
                true);
      }
    } else {
      delegate_->showAlert(
          "Overlays of ownership other than \"User\" cannot be deleted from Strevio.  Please use the "
          "administrator web portal.",
          false, [](bool) {});
      forget();
    }
  } else if (tabType_ == HXOverlayTableFilter::kOpen) {
    // Any open instance blocks the local delete with a plain notice instead of a confirmation.
    if (env_.odm->hasOpenInstances(entry)) {
      delegate_->showAlert("Please close all open instances of \"" + title + "\" before deleting.", false,
                           [](bool) {});
      forget();
    } else {
      confirm("Please confirm that you would like to delete \"" + title + "\" from your machine.", false);
    }
  }
}
