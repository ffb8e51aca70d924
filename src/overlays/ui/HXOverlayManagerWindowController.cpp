/*
 * Builds the library window: a filter bar with three combo boxes and a search field sits above a
 * tab view, and the tables for that tab view are created in the constructor and added as tabs in
 * windowDidLoad. Each filter change goes through a setter, which stores it in filters_, writes it
 * back into the controls with their signals blocked, and tells every table by key path so it
 * filters again. showOverlayWindow switches between overlay and transition mode: it adds or
 * removes the Save tab, refreshes the badges and picks a tab. Leaving a tab clears the new flags
 * of that tab's items. Notification and broadcast callbacks hold a QPointer, so callbacks that
 * arrive after destruction do nothing.
 */
#include "overlays/ui/HXOverlayManagerWindowController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/ui/HXAlertUtils.h"
#include "foundation/ui/HXBackgroundView.h"
#include "foundation/ui/HXTab.h"
#include "foundation/ui/HXTabView.h"
#include "overlays/HXOverlayDownloadManager.h"
#include "overlays/ui/HXOverlayTabItemViewController.h"
#include "overlays/ui/HXOverlayUploadViewController.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// Goes through unsigned char, so bytes above 127 reach tolower without a negative value. Used for
// the case-insensitive section match.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Adds the entries in order, so the combo's texts match the vector the filters are chosen from.
// The name only sets the accessible name; the visible caption is a separate label.
QComboBox* popUp(const std::vector<std::string>& entries, const char* name, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setAccessibleName(name);
  for (const auto& e : entries) box->addItem(QString::fromStdString(e));
  return box;
}

}  // namespace

HXOverlayManagerWindowController::HXOverlayManagerWindowController(Environment environment, QWidget* parent)
    : HXWindowController("HXOverlayManagerWindowController", parent, environment.center),
      env_(std::move(environment)) {
  // A null center or defaults falls back to the shared instance. The base class was constructed
  // with environment.center as passed, before this default is filled in.
  if (!env_.center) env_.center = &NotificationCenter::defaultCenter();
  if (!env_.defaults) env_.defaults = &UserDefaults::standardUserDefaults();
  setWindowTitle("Overlay");
  resize(900, 640);
  // Read once here. It decides for the whole lifetime how many tables and tabs exist.
  hasEndpoints_ = env_.odm->hasEndpoints();
  sortTypes_ = HXOverlayTableFilter::sortTypes();
  sectionTypes_ = env_.odm->distinctSectionsWithAny(true);
  accessTypes_ = HXOverlayDownloadManager::distinctOwnersWithAny(true);
  // front() needs non-empty lists. The first section and access entries are kept as anySection and
  // anyAccess, so the code treats the first entry as the "any" value.
  filters_.selectedSortType = sortTypes_.front();
  filters_.anySection = filters_.selectedSectionType = sectionTypes_.front();
  filters_.anyAccess = filters_.selectedAccessType = accessTypes_.front();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setStyleSheet("QLabel { color: #bbbbbb; } QComboBox, QLineEdit { background: #1c1c1c; color: white;"
                     " border: 1px solid #555; padding: 3px 6px; min-width: 110px; }");
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(12, 8, 12, 8);
  sortPopUp_ = popUp(sortTypes_, "Sort", bar);
  sectionPopUp_ = popUp(sectionTypes_, "Section", bar);
  accessPopUp_ = popUp(accessTypes_, "Access", bar);
  searchField_ = new QLineEdit(bar);
  searchField_->setPlaceholderText("Search");
  searchField_->setAccessibleName("Search");
  searchField_->setClearButtonEnabled(true);
  for (auto [label, box] : {std::pair{"Sort", sortPopUp_}, std::pair{"Section", sectionPopUp_},
                            std::pair{"Access", accessPopUp_}}) {
    barLayout->addWidget(new QLabel(label, bar));
    barLayout->addWidget(box);
  }
  barLayout->addStretch();
  barLayout->addWidget(searchField_);
  layout->addWidget(bar);
  // Each control forwards to its setter. syncControls blocks these signals while it writes values
  // back, so a setter never re-enters itself.
  connect(sortPopUp_, &QComboBox::currentTextChanged, this,
          [this](const QString& t) { setSelectedSortType(t.toStdString()); });
  connect(sectionPopUp_, &QComboBox::currentTextChanged, this,
          [this](const QString& t) { setSelectedSectionType(t.toStdString()); });
  connect(accessPopUp_, &QComboBox::currentTextChanged, this,
          [this](const QString& t) { setSelectedAccessType(t.toStdString()); });
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& t) { setSearchQuery(t.toStdString()); });

  tabView_ = new HXTabView(this);
  layout->addWidget(tabView_, 1);
  // All table controllers share the same download manager, API client and notification center.
  const HXOverlayTabItemViewController::Environment tableEnv{env_.odm, env_.api, env_.center};
  openViewController_ = new HXOverlayTabItemViewController(this, HXOverlayTableFilter::kOpen, tableEnv, this);
  // Without endpoints, the download, update and upload controllers stay null. Every later use
  // checks hasEndpoints_ or checks for null.
  if (hasEndpoints_) {
    downloadViewController_ = new HXOverlayTabItemViewController(this, HXOverlayTableFilter::kDownload, tableEnv, this);
    updateViewController_ = new HXOverlayTabItemViewController(this, HXOverlayTableFilter::kUpdate, tableEnv, this);
    uploadViewController_ = new HXOverlayUploadViewController(this, env_.odm, env_.center, this);
  }
  auto& center = *env_.center;
  QPointer<HXOverlayManagerWindowController> self(this);
  // The registration is kept in observers_ together with its center.
  observers_.emplace_back(center, center.addObserver("OverlayWindowBack", nullptr, [self](const Notification&) {
                            if (self) self->lower();
                          }));
  if (env_.observeSelectedBroadcast) {
    // The returned stop function is kept and called in the destructor.
    stopObservingBroadcast_ = env_.observeSelectedBroadcast([self] {
      // The change may come from a service's thread: the filter is chosen on the main queue.
      DispatchQueue::main()->async([self] {
        if (self) self->selectedBroadcastChanged();
      });
    });
  }
  // Runs once at creation, so the section filter follows the current broadcast even when no
  // observer is supplied.
  selectedBroadcastChanged();
  windowDidLoad();
}

HXOverlayManagerWindowController::~HXOverlayManagerWindowController() {
  // Stopping first means no further changes get queued. Callbacks already queued find the QPointer
  // null and do nothing.
  if (stopObservingBroadcast_) stopObservingBroadcast_();
  HXLogInfo("Close Overlay Manager Window Controller");
}

void HXOverlayManagerWindowController::windowDidLoad() {
  // Guards against a second call, which would add every tab again and register a second refresh
  // observer.
  if (loaded_) return;
  loaded_ = true;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgbF(0.09803921568627451, 0.09803921568627451, 0.09803921568627451));
  setPalette(palette);
  setAutoFillBackground(true);
  tabView_->setHXTabViewDelegate(this);
  tabView_->tabWidth = 100;
  tabView_->tabContainerVerticalPadding = 0;
  tabView_->tabHorizontalPadding = 2;
  tabView_->tabContainer()->setBackgroundColor(QColor::fromRgbF(0.2, 0.2, 0.2));
  // Tabs go in the order Open, Download, Update, Save. showOverlayWindow relies on this: four tabs
  // means the Save tab is present.
  openTab_ = tabView_->addTabViewItem(openViewController_, "Open");
  if (hasEndpoints_) {
    downloadTab_ = tabView_->addTabViewItem(downloadViewController_, "Download");
    updateTab_ = tabView_->addTabViewItem(updateViewController_, "Update");
    uploadTab_ = tabView_->addTabViewItem(uploadViewController_, "Save");
  }
  tabView_->updateTabs();
  QPointer<HXOverlayManagerWindowController> self(this);
  observers_.emplace_back(*env_.center,
                          env_.center->addObserver(HXOverlayDownloadManager::kRefreshOverlayTabNotifications, nullptr,
                                                   [self](const Notification& n) {
                                                     if (!self) return;
                                                     const auto entry = std::static_pointer_cast<Overlay>(n.object());
                                                     // A notification with no object, or with an overlay
                                                     // entry, shows the overlay counts. An entry of any
                                                     // other type shows the transition counts.
                                                     self->setBadges(!entry || entry->type == Overlay::kTypeOverlay);
                                                   }));
}

void HXOverlayManagerWindowController::showAlert(const std::string& message, bool confirm,
                                                 std::function<void(bool)> done) {
  // An injected alert takes precedence. Otherwise a confirm alert maps its two buttons to
  // done(true) and done(false), and a plain alert always reports true.
  if (env_.alert) {
    env_.alert(message, confirm, std::move(done));
    return;
  }
  if (confirm)
    HXAlertUtils::alert(this, message, "", [done] { done(true); }, [done] { done(false); });
  else
    HXAlertUtils::alertFinish(this, message, [done] { done(true); });
}

void HXOverlayManagerWindowController::setBadges(bool overlays) {
  // Only runs with endpoints. The offline window sets its Open badge directly in
  // showOverlayWindow.
  if (!hasEndpoints_) return;
  auto& odm = *env_.odm;
  const auto badge = [](HXTab* tab, uint64_t count) {
    // The 64-bit count is clamped before it is narrowed to unsigned, so a count above
    // kMaxNotificationValue shows as the maximum instead of wrapping.
    if (tab) tab->setNotificationValue(static_cast<unsigned>(std::min<uint64_t>(count, HXTab::kMaxNotificationValue)));
  };
  badge(openTab_, overlays ? odm.overlayOpenNotifications() : odm.transitionOpenNotifications());
  badge(downloadTab_, overlays ? odm.overlayDownloadNotifications() : odm.transitionDownloadNotifications());
  badge(updateTab_, overlays ? odm.overlayUpdateNotifications() : odm.transitionUpdateNotifications());
}

void HXOverlayManagerWindowController::showOverlayWindow(const std::string& overlayType, int32_t tab,
                                                         int32_t /*section*/, int64_t index) {
  showWindow();
  setWindowTitle(QString::fromStdString(overlayType));
  // The type is stored before the tables refresh below, so each table filters by the new type.
  filters_.type = overlayType;
  const bool overlays = overlayType == Overlay::kTypeOverlay;
  if (overlays) {
    // Overlays keep the pending index on this window. Transitions hand their index to the download
    // manager instead.
    pendingIndex_ = index;
    openViewController_->setIsSingleSelect(false);
    if (hasEndpoints_) {
      const int count = tabView_->numberOfTabViewItems();
      // Fewer than four tabs means an earlier transition call removed Save, so it is appended
      // again at the end.
      if (count < 4) uploadTab_ = tabView_->addTabViewItem(uploadViewController_, "Save");
    }
  } else {
    env_.odm->setTransitionButtonIndex(index);
    openViewController_->setIsSingleSelect(true);
    // Exactly four tabs means Save is present. Transitions have no Save tab.
    if (hasEndpoints_ && tabView_->numberOfTabViewItems() == 4) {
      tabView_->removeTabViewItem(uploadViewController_);
      uploadTab_ = nullptr;
    }
  }
  tabView_->updateTabs();
  if (hasEndpoints_) {
    setBadges(overlays);
  } else {
    // Offline there is only the Open tab, so its badge is set here with the same clamp setBadges
    // uses.
    openTab_->setNotificationValue(static_cast<unsigned>(std::min<uint64_t>(
        overlays ? env_.odm->overlayOpenNotifications() : env_.odm->transitionOpenNotifications(),
        HXTab::kMaxNotificationValue)));
  }
  openViewController_->refreshViews();
  if (hasEndpoints_) {
    downloadViewController_->refreshViews();
    updateViewController_->refreshViews();
    uploadViewController_->refreshViews();
    // Tab 0 opens Open, or Download when Open has no filtered items. Tab 3 opens Save for overlays
    // and Open for transitions. Any other value keeps the current selection.
    switch (tab) {
      case 0: tabView_->selectTabViewItem(openViewController_->filteredOverlays().empty() ? downloadViewController_
                                                                                           : openViewController_);
        break;
      case 1: tabView_->selectTabViewItem(downloadViewController_); break;
      case 2: tabView_->selectTabViewItem(updateViewController_); break;
      case 3:
        if (overlays) {
          tabView_->selectTabViewItem(uploadViewController_);
          // Save scans for overlays each time it is shown through this path, as it does when the
          // user selects the tab.
          uploadViewController_->checkForOverlays();
        } else {
          tabView_->selectTabViewItem(openViewController_);
        }
        break;
      default: break;
    }
    return;
  }
  // The offline path always lands on Open, whatever tab was asked for.
  tabView_->selectTabViewItem(openViewController_);
  // The notice appears at most once per window, because of firstView_, and never again once the
  // defaults key holds true.
  if (firstView_ && !env_.defaults->boolForKey(kSupressOverlayOfflineInitialMessage)) {
    firstView_ = false;
    UserDefaults* defaults = env_.defaults;
    // Only a checked box writes the key. Leaving it unchecked lets the notice return in a later
    // window.
    const auto done = [defaults](bool suppress) {
      if (suppress) defaults->setObject(kSupressOverlayOfflineInitialMessage, true);
    };
    if (env_.offlineNotice) {
      env_.offlineNotice(done);
    } else {
      // open() makes the box window-modal without blocking this call. The finished handler reads
      // the check box and passes its state to done.
      auto* box = new QMessageBox(QMessageBox::Information, "", kOfflineNotice, QMessageBox::Ok, this);
      box->setCheckBox(new QCheckBox("Do not show this message again", box));
      box->setAttribute(Qt::WA_DeleteOnClose);
      connect(box, &QMessageBox::finished, box, [box, done](int) { done(box->checkBox()->isChecked()); });
      box->open();
    }
  }
}

void HXOverlayManagerWindowController::didSelectNewTab(HXTab* newTab, HXTab* oldTab) {
  // Entering Save triggers the same overlay scan as showOverlayWindow with tab 3.
  if (newTab && newTab == uploadTab_ && uploadViewController_) uploadViewController_->checkForOverlays();
  // Maps the tab being left to its table. Leaving Save, or having no old tab, gives null and
  // clears no flags.
  HXOverlayTabItemViewController* left = oldTab == openTab_       ? openViewController_
                                         : oldTab == downloadTab_ ? downloadViewController_
                                         : oldTab == updateTab_   ? updateViewController_
                                                                  : nullptr;
  if (left) {
    // Only the type goes into the predicate. Every item of that tab and type loses its new flag,
    // not just the items that pass the current section, access or search filters.
    HXOverlayTableFilter::Filters typeOnly;
    typeOnly.type = filters_.type;
    const auto predicate = HXOverlayTableFilter::predicate(left->tabType(), typeOnly);
    for (auto& o : env_.odm->overlaysWithPredicate(predicate)) {
      // Open clears isNewOpen. Download and Update both clear isNewDownload.
      env_.odm->updateOverlayValues(o.id, {{left == openViewController_ ? "isNewOpen" : "isNewDownload", false}});
    }
    left->refreshViews();
  }
  // Saves the context on every tab switch, even when no flag changed.
  env_.odm->saveObjectContext();
  if (oldTab) oldTab->setNotificationValue(0);
}

void HXOverlayManagerWindowController::selectedBroadcastChanged() {
  // Starts from the first section, so no service, no section or no match leaves the "any" entry
  // selected.
  std::string chosen = sectionTypes_.front();
  if (env_.selectedBroadcastSection) {
    if (const auto section = env_.selectedBroadcastSection(); section && !section->empty()) {
      const std::string wanted = lowerCase(*section);
      const auto it = std::find_if(sectionTypes_.begin(), sectionTypes_.end(),
                                   [&](const std::string& s) { return lowerCase(s).find(wanted) != std::string::npos; });
      if (it != sectionTypes_.end()) chosen = *it;
    }
  }
  // Always goes through the setter, so the controls and tables update even when the chosen section
  // is unchanged.
  setSelectedSectionType(chosen);
}

void HXOverlayManagerWindowController::notifyTables(const std::string& keyPath) {
  // Null tables are skipped. The upload controller is never notified.
  for (auto* table : {openViewController_, downloadViewController_, updateViewController_})
    if (table) table->observeValueForKeyPath(keyPath);
}

void HXOverlayManagerWindowController::syncControls() {
  const auto select = [](QComboBox* box, const std::string& value) {
    if (!box) return;
    // Blocking stops setCurrentText from emitting currentTextChanged, which would call the setter
    // again.
    const QSignalBlocker block(box);
    box->setCurrentText(QString::fromStdString(value));
  };
  select(sortPopUp_, filters_.selectedSortType);
  select(sectionPopUp_, filters_.selectedSectionType);
  select(accessPopUp_, filters_.selectedAccessType);
  // Compares first, so while the user types the field is not rewritten and its cursor stays where
  // it is.
  if (searchField_ && searchField_->text().toStdString() != filters_.searchQuery) {
    const QSignalBlocker block(searchField_);
    searchField_->setText(QString::fromStdString(filters_.searchQuery));
  }
}

// Each setter follows the same order: store, mirror into the controls, then notify the tables with
// a "delegate." key path.
void HXOverlayManagerWindowController::setSelectedSortType(const std::string& value) {
  filters_.selectedSortType = value;
  syncControls();
  notifyTables("delegate.selectedSortType");
}

void HXOverlayManagerWindowController::setSelectedSectionType(const std::string& value) {
  filters_.selectedSectionType = value;
  syncControls();
  notifyTables("delegate.selectedSectionType");
}

void HXOverlayManagerWindowController::setSelectedAccessType(const std::string& value) {
  filters_.selectedAccessType = value;
  syncControls();
  notifyTables("delegate.selectedAccessType");
}

void HXOverlayManagerWindowController::setSearchQuery(const std::string& value) {
  filters_.searchQuery = value;
  syncControls();
  notifyTables("delegate.searchQuery");
}

void HXOverlayManagerWindowController::closeEvent(QCloseEvent* event) {
  HXLogInfo("Closing overlay download manager window");
  HXWindowController::closeEvent(event);
}
