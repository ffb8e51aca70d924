/*
 * Hosts the form tabs of open overlays. Tabs come from the add-overlay notification or from items
 * the operator picks in the open dialog, and each is built with this container's environment and
 * overlay controller. A hint label lies over the tab area and shows only while there are no tabs;
 * an event filter on the tab area keeps its geometry and visibility current. Size changes of the
 * container are passed on to every form tab. The add button asks for the overlay manager through
 * the notification center.
 */
#include "overlays/ui/NZOverlayFormTabContainer.h"

#include <QFileDialog>
#include <QLabel>
#include <QResizeEvent>

#include <filesystem>

#include "foundation/HXAlertPresenter.h"
#include "overlays/HXOpenOverlayManagerMessage.h"
#include "overlays/NZOverlayInputUtilities.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayTabView.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

NZOverlayFormTabContainer::NZOverlayFormTabContainer(NZOverlayFormViewTab::Environment environment, QWidget* parent)
    : HXOverlayContainerViewController("HXOverlayContainerViewControllerWide", parent), env_(std::move(environment)) {
  addOverlayObserver_ =
      ScopedObserver(center(), center().addObserver(kAddOverlay, nullptr, [this](const Notification& n) {
                       // The posted object is taken as an OverlayOpenInstance; a post without an
                       // object adds nothing.
                       const auto instance = std::static_pointer_cast<OverlayOpenInstance>(n.object());
                       if (instance) {
                         addOverlay(*instance);
                       }
                     }));
  // The label is a child of the tab area, so it covers the tabs' space; it ignores mouse events so
  // clicks reach whatever lies under it.
  emptyHint_ = new QLabel("No overlay open.\nClick + to open an overlay folder or package.", tabContentsView());
  emptyHint_->setObjectName("emptyOverlayHint");
  emptyHint_->setAlignment(Qt::AlignCenter);
  emptyHint_->setWordWrap(true);
  emptyHint_->setStyleSheet("color: rgb(170,170,170); font-size: 14px;");
  emptyHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Filtering the tab area's events lets the label follow the area's size and the number of tabs.
  tabContentsView()->installEventFilter(this);
  updateEmptyHint();
}

bool NZOverlayFormTabContainer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tabContentsView() && emptyHint_ != nullptr) {
    if (event->type() == QEvent::Resize) {
      emptyHint_->setGeometry(tabContentsView()->rect());
    } else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
      // Tabs join the list after they become children: look once the change is done.
      QMetaObject::invokeMethod(this, [this] { updateEmptyHint(); }, Qt::QueuedConnection);
    }
  }
  // No event is consumed here; the base filter still sees every event.
  return HXOverlayContainerViewController::eventFilter(watched, event);
}

void NZOverlayFormTabContainer::updateEmptyHint() {
  emptyHint_->setGeometry(tabContentsView()->rect());
  emptyHint_->setVisible(tabs().empty());
  // raise keeps the label above the tab area's other children while it is shown.
  if (tabs().empty()) emptyHint_->raise();
}

NZOverlayFormTabContainer::~NZOverlayFormTabContainer() = default;

NotificationCenter& NZOverlayFormTabContainer::center() const {
  return env_.notificationCenter != nullptr ? *env_.notificationCenter : NotificationCenter::defaultCenter();
}

QRect NZOverlayFormTabContainer::tabFrame() const {
  // Tabs are created at the tab area's size, or at the container's own size when there is no tab
  // area.
  return QRect(QPoint(0, 0), tabContentsView() != nullptr ? tabContentsView()->size() : size());
}

NZOverlayFormViewTab* NZOverlayFormTabContainer::addOverlay(const OverlayOpenInstance& instance) {
  HXLogInfo("{}", instance.name.value_or(""));
  // A tab opened from a notification gets this container as a constructor argument; a tab opened
  // from a path gets it as its delegate instead.
  auto* tab = new NZOverlayFormViewTab(tabFrame(), instance, this, env_);
  tab->setOverlayController(overlayController());
  addTab(tab);
  return tab;
}

NZOverlayFormViewTab* NZOverlayFormTabContainer::addOverlayViewWithPath(const std::string& containerPath) {
  auto* tab = new NZOverlayFormViewTab(tabFrame(), containerPath, env_);
  tab->setDelegate(this);
  tab->setOverlayController(overlayController());
  addTab(tab);
  return tab;
}

void NZOverlayFormTabContainer::showAlert(const OverlayPackageOpener::Alert& alert) {
  if (env_.alert) {
    env_.alert(alert.title);
  } else if (auto presenter = HXAlertPresenter::shared()) {
    presenter->showAlert(alert.title, alert.text);
  }
}

void NZOverlayFormTabContainer::openItems(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Each path is handled on its own: the opener's alert is shown if it returns one, and a path
    // without a container path adds no tab but does not stop the rest.
    const auto result = OverlayPackageOpener::openItem(path);
    if (result.alert) {
      showAlert(*result.alert);
    }
    if (!result.containerPath) {
      continue;
    }
    // A trailing separator leaves an empty filename after normalizing; e.g. "/x/Show/" has no
    // filename, so its parent "/x/Show" is taken as the item.
    fs::path item = fs::path(path).lexically_normal();
    if (!item.has_filename()) {
      item = item.parent_path();
    }
    // The next open dialog starts in the folder that holds the picked item; e.g. "/x/Show.stvo"
    // gives "/x".
    openOverlayPath_ = item.parent_path().string();
    NZOverlayFormViewTab* tab = addOverlayViewWithPath(*result.containerPath);
    // The operator knows the overlay by what was picked: the folder or the package's name.
    if (tab->tabView() != nullptr) {
      // stem drops the extension, so "Show.stvo" titles the tab "Show".
      tab->tabView()->setTitle(QString::fromStdString(item.stem().string()));
    }
  }
}

void NZOverlayFormTabContainer::showAddFormViewDialog() {
  QString start;
  // The dialog starts in the folder of the last opened item, or else in the user's documents
  // folder.
  if (openOverlayPath_) {
    start = QString::fromStdString(*openOverlayPath_);
  } else {
    start = QString::fromStdString(NZOverlayInputUtilities::userDocumentsPath());
  }
  auto* dialog = new QFileDialog(window(), tr("Open Overlay"), start,
                                 QStringLiteral("Overlays (*.zip *.stvo *.stvot)"));
  // The dialog deletes itself when closed. open() shows it window-modal without blocking, and the
  // choice arrives through filesSelected.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Files and folders at once: the plain dialog lets a folder be chosen as an item.
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(f.toStdString());
    openItems(paths);
  });
  dialog->open();
}

std::vector<NZOverlayFormViewTab*> NZOverlayFormTabContainer::formTabs() const {
  std::vector<NZOverlayFormViewTab*> forms;
  for (NZOverlayTabContentView* tab : tabs()) {
    // Only form tabs are kept; other content views are skipped.
    if (auto* form = qobject_cast<NZOverlayFormViewTab*>(tab)) {
      forms.push_back(form);
    }
  }
  return forms;
}

NZOverlayFormViewTab* NZOverlayFormTabContainer::focusedFormTab() const {
  return qobject_cast<NZOverlayFormViewTab*>(focusedTab());
}

void NZOverlayFormTabContainer::triggerAllFormUpdates() {
  for (NZOverlayFormViewTab* form : formTabs()) {
    form->triggerFormUpdate();
  }
}

void NZOverlayFormTabContainer::formSizeDidChange() {
  const QSize size = tabFrame().size();
  for (NZOverlayFormViewTab* form : formTabs()) {
    // Every form tab is given the same size: the size of the tab area.
    form->formSizeDidChange(size);
  }
}

void NZOverlayFormTabContainer::addFormButtonClicked() {
  center().post(kShowOverlayManager, std::make_shared<HXOpenOverlayManagerMessage>("Overlay", 0, -1));
}

void NZOverlayFormTabContainer::resizeEvent(QResizeEvent* event) {
  HXOverlayContainerViewController::resizeEvent(event);
  // The base handling runs first, then the forms are told the new tab frame size.
  formSizeDidChange();
}
