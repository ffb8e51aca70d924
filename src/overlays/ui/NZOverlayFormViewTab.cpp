/*
 * Runs one operator form: a web page loaded from the container's "form.html", whose calls arrive
 * through the bridge and whose answers go back by `evaluate` and `callBack`. Data the page reports
 * is saved into the container and posted as `kSourceDataUpdated` or `kSendGlobalData`, tagged with
 * this page's `formId_` so that each form skips its own posts and takes the global data of the
 * others. The web view and the notification observers are created on first show (`setUp`), and
 * saved data is applied once the page calls `documentReady`. Deferred callbacks hold a weak copy
 * of `alive_` and give up once the tab's members are gone. Closing calls `tearDownView` once,
 * which tells the download manager about an instance, or deletes a container this tab owns.
 */
#include "overlays/ui/NZOverlayFormViewTab.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPalette>
#include <QPixmap>
#include <QFileInfo>
#include <QPointer>
#include <QResizeEvent>
#include <QShowEvent>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "capture/HXBaseDevice.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXPathUtils.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "mixer/HXPipManager.h"
#include "overlays/FormPageFiles.h"
#include "overlays/FormPageHTTPClient.h"
#include "overlays/HXOpenOverlayManagerMessage.h"
#include "overlays/HXOverlayDownloadManager.h"
#include "overlays/NZOverlayFormData.h"
#include "overlays/NZOverlayInputUtilities.h"
#include "overlays/OverlayPageScript.h"
#include "overlays/OverlayTabNaming.h"
#include "overlays/SportHotKeyObserver.h"
#include "overlays/TeamFilePackage.h"
#include "overlays/ui/FormFileWatch.h"
#include "overlays/ui/FormOpenPanel.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/HostedWebPage.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/HXOverlayContainerViewController.h"
#include "overlays/ui/NZOverlayFormBridge.h"
#include "overlays/ui/NZOverlayTabView.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// Each page takes the next id, starting at 1, so ids are unique within the process; the id is the
// "form" value that lets every receiver recognise posts from itself.
std::atomic<uint64_t> nextFormId{1};

// An indent of -1 gives a single line; invalid UTF-8 is replaced instead of making `dump` throw.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Page for a library overlay: the base view is told whether a download manager exists and reports
// endpoints, and the tab name is set only if the instance has none yet.
NZOverlayFormViewTab::NZOverlayFormViewTab(const QRect& frame, OverlayOpenInstance instance,
                                           NZOverlayTabContentViewDelegate* delegate, Environment environment,
                                           QWidget* parent)
    : NZOverlayTabContentView(frame, environment.odm != nullptr && environment.odm->hasEndpoints(), delegate, parent),
      formId_(nextFormId++),
      env_(std::move(environment)),
      instance_(std::move(instance)),
      userFilePath_(instance_->containerPath) {
  init();
  setTabName(false);
  // An upload notice for the same instance id forces a fresh name and stores the renamed instance
  // in the download manager; notices for other instances are ignored.
  observers_.emplace_back(center(), center().addObserver(kOverlayInstanceUploaded, nullptr, [this](const Notification& n) {
    const auto uploaded = std::static_pointer_cast<OverlayOpenInstance>(n.object());
    if (uploaded && instance_ && uploaded->id == instance_->id) {
      // The upload may have given the overlay a new title.
      setTabName(true);
      if (env_.odm != nullptr) {
        env_.odm->updateInstance(*instance_);
      }
    }
  }));
}

// Page for a folder or package opened by the operator: there is no instance and no delegate, and
// `ownsContainer_` makes `tearDownView` delete the container.
NZOverlayFormViewTab::NZOverlayFormViewTab(const QRect& frame, std::string containerPath, Environment environment,
                                           QWidget* parent)
    : NZOverlayTabContentView(frame, parent),
      formId_(nextFormId++),
      env_(std::move(environment)),
      userFilePath_(std::move(containerPath)),
      ownsContainer_(true) {
  init();
  // No overlay title exists for a folder or package: the tab shows the container's name.
  if (tabView() != nullptr) {
    // A path with a trailing separator such as "/a/b/" has no filename, so its parent "/a/b" is
    // used and the title becomes "b".
    const fs::path container = fs::path(userFilePath_).lexically_normal();
    tabView()->setTitle(QString::fromStdString(container.has_filename() ? container.filename().string()
                                                                         : container.parent_path().filename().string()));
  }
}

// The flag is cleared and the hot-key and notification observers are dropped first, so no callback
// reaches a tab that is partly destroyed.
NZOverlayFormViewTab::~NZOverlayFormViewTab() {
  *alive_ = false;
  sportHotKeys_.reset();
  observers_.clear();
  // The pip manager's property observer is removed only if `setUp` registered one (token not
  // zero).
  if (env_.pipManager && pipSourcesToken_ != 0) {
    env_.pipManager->propertyObservers().remove(pipSourcesToken_);
  }
  if (!tornDown_) {
    // Released without closing: the web view goes before this widget's children.
    formWebView_.reset();
  }
  // The deleter does nothing, so this only expires the weak references that pip devices hold; the
  // widget is freed by Qt.
  self_.reset();
}

void NZOverlayFormViewTab::init() {
  // A non-owning shared pointer so that pip devices can keep a weak reference to this form and
  // test it with `lock()`.
  self_ = std::shared_ptr<NZOverlayFormViewTab>(this, [](NZOverlayFormViewTab*) {});
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  // The page background takes the shared form container colour, converted from its float
  // components.
  const HXColor grey = NZOverlayInputUtilities::customFormViewContainerColor();
  palette.setColor(QPalette::Window, QColor::fromRgbF(float(grey.red), float(grey.green), float(grey.blue)));
  setPalette(palette);
  // Bridge and file watch are children of this widget, so Qt frees them with it.
  bridge_ = new NZOverlayFormBridge(this);
  fileWatch_ = new FormFileWatch(this);
  connect(fileWatch_, &FormFileWatch::fileChanged, this, [this](const QString& path) {
    // A change of the watched file is broadcast with its path and this form's id.
    post(kFileChanged, {{"filePath", path.toStdString()}, {"form", formId_}});
  });
  // When the watched file is deleted the page clears its input by clicking its own clear button.
  connect(fileWatch_, &FormFileWatch::fileDeleted, this, [this](const QString&) { evaluate("clickClearButton();"); });
  // Work from the special-request handler is queued to this tab, or to the application object once
  // the tab is gone, and runs only while `alive.lock()` still succeeds.
  special_ = std::make_unique<FormPageSpecialRequest>(env_.socialServices, [alive = std::weak_ptr<bool>(alive_),
                                                                            self = QPointer<NZOverlayFormViewTab>(this)](
                                                                               std::function<void()> work) {
    QMetaObject::invokeMethod(
        self ? static_cast<QObject*>(self.data()) : qApp,
        [alive, work = std::move(work)] {
          if (alive.lock()) {
            work();
          }
        },
        Qt::QueuedConnection);
  });
}

// Tests can supply their own notification center; otherwise the default one is used.
NotificationCenter& NZOverlayFormViewTab::center() const {
  return env_.notificationCenter != nullptr ? *env_.notificationCenter : NotificationCenter::defaultCenter();
}

void NZOverlayFormViewTab::post(const char* name, nlohmann::json userInfo) {
  center().post(name, nullptr, std::move(userInfo));
}

// Does nothing before `setUp` has made the web view or after `tearDownView` has released it.
void NZOverlayFormViewTab::evaluate(const std::string& script) {
  if (formWebView_) {
    formWebView_->evaluate(QString::fromStdString(script));
  }
}

void NZOverlayFormViewTab::callBack(const std::string& name, const nlohmann::json& arguments) {
  // An empty callback name means the page asked for no answer, so nothing is called.
  if (formWebView_ && !name.empty()) {
    formWebView_->callFunction(name, arguments);
  }
}

void NZOverlayFormViewTab::alert(const std::string& title) {
  // The environment's alert hook wins; without it the shared presenter is used, and with neither
  // the alert is dropped.
  if (env_.alert) {
    env_.alert(title);
  } else if (auto presenter = HXAlertPresenter::shared()) {
    presenter->showAlert(title, "");
  }
}

// Runs on every show, but `setUp` acts only on the first one.
void NZOverlayFormViewTab::showEvent(QShowEvent* event) {
  NZOverlayTabContentView::showEvent(event);
  setUp();
}

void NZOverlayFormViewTab::resizeEvent(QResizeEvent* event) {
  NZOverlayTabContentView::resizeEvent(event);
  // Keeps the web view covering the whole tab after each resize.
  if (formWebView_ && formWebView_->view() != nullptr) {
    formWebView_->view()->setGeometry(rect());
  }
}

void NZOverlayFormViewTab::setUp() {
  // Runs once per tab, and never after teardown.
  if (setUpDone_ || tornDown_) {
    return;
  }
  setUpDone_ = true;
  // `setUpDone_` is already true here, so a tab without a container path is not tried again.
  if (userFilePath_.empty()) {
    HXLogError("Tried to initialize form view without container path");
    return;
  }
  // Saved data is read before the page loads so that `documentReady` can apply it.
  savedTextToLoad_ = FormPageFiles::loadFormData(userFilePath_);
  // The host is rooted at the container, so "form.html" and the files it references resolve inside
  // it.
  formWebView_ = std::make_unique<WebPageHost>(QString::fromStdString(userFilePath_), size(), bridge_);
  formWebView_->embedIn(this);
  formWebView_->page()->setAlertHandler([this](const QString& message) { alert(message.toStdString()); });
  formWebView_->page()->setFileChooser([this] { return chooseImageForInput(); });
  formWebView_->view()->setGeometry(rect());
  formWebView_->load(QStringLiteral("form.html"));
  // Hot-key scripts are evaluated in this page on the main queue.
  sportHotKeys_ = std::make_unique<SportHotKeyObserver>(
      center(), [this](const std::string& script) { evaluate(script); }, DispatchQueue::main());

  // Observers are added only once the page exists, because their handlers evaluate script in it.
  observers_.emplace_back(center(), center().addObserver(kSourceDataUpdated, nullptr, [this](const Notification& n) {
    onSourceDataUpdated(n);
  }));
  observers_.emplace_back(center(), center().addObserver(kSendGlobalData, nullptr, [this](const Notification& n) {
    onGlobalData(n);
  }));
  // The pip property callback may come from any thread, so the refresh is queued to the main
  // thread and skipped if the tab is gone or the page is not ready yet.
  if (env_.pipManager) {
    pipSourcesToken_ = env_.pipManager->propertyObservers().add(
        "pipSources", [self = QPointer<NZOverlayFormViewTab>(this), alive = std::weak_ptr<bool>(alive_)] {
          QMetaObject::invokeMethod(
              qApp,
              [self, alive] {
                if (alive.lock() && self && self->isDocumentReady_) {
                  self->updatePipSources();
                }
              },
              Qt::QueuedConnection);
        });
  }
}

// Only instance pages are named here; a name is computed when `force` is set or the instance has
// none.
void NZOverlayFormViewTab::setTabName(bool force) {
  if (!instance_) {
    return;
  }
  if (force || !instance_->name) {
    // The title comes from the environment hook, then from the instance name, then "Overlay", and
    // is passed to `OverlayTabNaming` with the titles of every other tab in the strip.
    std::string title = env_.overlayTitle ? env_.overlayTitle(*instance_) : instance_->name.value_or("Overlay");
    std::vector<std::string> others;
    if (delegate() != nullptr) {
      for (NZOverlayTabContentView* tab : delegate()->tabs()) {
        if (tab != this && tab->tabView() != nullptr) {
          others.push_back(tab->tabView()->title().toStdString());
        }
      }
    }
    instance_->name = OverlayTabNaming::tabName(title, others);
  }
  if (tabView() != nullptr) {
    tabView()->setTitle(QString::fromStdString(instance_->name.value_or("")));
  }
}

// Only global updates posted by other forms are applied; local posts and this form's own posts
// return early.
void NZOverlayFormViewTab::onSourceDataUpdated(const Notification& n) {
  const auto& info = n.userInfo();
  const bool global = info.value("global", false);
  const auto form = info.find("form");
  const bool fromThisPage = form != info.end() && form->is_number_unsigned() && form->get<uint64_t>() == formId_;
  if (!global || fromThisPage) {
    return;
  }
  const auto data = info.find("formData");
  // A missing or non-string "formData" is passed on as an empty string.
  updateFormWithFormData(data != info.end() && data->is_string() ? data->get<std::string>() : std::string());
}

void NZOverlayFormViewTab::onGlobalData(const Notification& n) {
  const auto& info = n.userInfo();
  const auto form = info.find("form");
  // This form's own global data is not fed back to its page.
  if (form != info.end() && form->is_number_unsigned() && form->get<uint64_t>() == formId_) {
    return;
  }
  const auto data = info.find("data");
  const std::string text = data != info.end() && data->is_string() ? data->get<std::string>() : std::string();
  // The text is embedded as a script string literal, so quotes in it cannot end the call.
  evaluate("updateFormWithGlobalData(" + OverlayPageScript::stringLiteral(text) + ")");
}

void NZOverlayFormViewTab::updateFormWithFormData(const std::string& formData) {
  // `dataCall` yields a script only for JSON text; anything else is logged and not evaluated.
  if (const auto call = OverlayPageScript::dataCall("loadFormWithFormData", formData)) {
    evaluate(*call);
  } else {
    HXLogError("[NZOverlayFormViewTab {}] form data is not JSON; not passed to the page", formId_);
  }
}

void NZOverlayFormViewTab::saveFormData(const std::string& text) { FormPageFiles::saveFormData(userFilePath_, text); }

void NZOverlayFormViewTab::triggerFormUpdate() {
  // When `loadFromJson` has stored data, that data is re-posted as global with an indent of 4;
  // otherwise the page is asked to report itself, and its answer comes back through `formUpdated`.
  if (formData_) {
    post(kSourceDataUpdated, {{"global", true}, {"form", formId_}, {"formData", formData_->dump(4)}});
  } else {
    evaluate("formUpdated()");
  }
}

// --- Page calls

void NZOverlayFormViewTab::pageLog(const std::string& message) { HXLogInfo("Form log: {}", message); }

void NZOverlayFormViewTab::documentReady() {
  // Order matters: the ready flag unblocks queued pip refreshes, saved data is applied once and
  // dropped, and then every form re-sends so this page also receives the others' data.
  isDocumentReady_ = true;
  updatePipSources();
  if (savedTextToLoad_) {
    updateFormWithFormData(*savedTextToLoad_);
    savedTextToLoad_.reset();
  }
  triggerAllFormUpdates();
}

void NZOverlayFormViewTab::formUpdated(const std::string& formData) {
  // The data is saved first; the global part is posted only if `globalElements` finds one, and the
  // whole form data is always posted as local.
  saveFormData(formData);
  if (const auto globals = NZOverlayFormData::globalElements(formData, userFilePath_)) {
    post(kSourceDataUpdated, {{"global", true}, {"form", formId_}, {"formData", *globals}});
  }
  post(kSourceDataUpdated, {{"global", false}, {"form", formId_}, {"formData", formData}});
}

void NZOverlayFormViewTab::loadFromJson() {
  // Takes the saved text, so a later `documentReady` does not apply it a second time.
  const std::string text = savedTextToLoad_.value_or("{}");
  savedTextToLoad_.reset();
  auto data = nlohmann::json::parse(text, nullptr, false);
  // Text that does not parse, or is not an object, is replaced by an empty object.
  if (data.is_discarded() || !data.is_object()) {
    data = nlohmann::json::object();
  }
  formData_ = data;
  const auto stored = data.find("formData");
  // Only the nested "formData" string reaches the page: saved text {"formData":"{\"a\":1}","x":2}
  // loads {"a":1}, while "x" stays only in `formData_`.
  const std::string formData = stored != data.end() && stored->is_string() ? stored->get<std::string>() : "";
  updateFormWithFormData(formData);
}

void NZOverlayFormViewTab::updateFromForm(const std::string& json) {
  const auto update = nlohmann::json::parse(json, nullptr, false);
  // A shallow merge by top-level key: {"a":1,"b":2} updated with {"b":3} becomes {"a":1,"b":3}. It
  // happens only once `loadFromJson` has set `formData_`, but the update is posted in every case.
  if (formData_ && update.is_object()) {
    for (const auto& [key, value] : update.items()) {
      (*formData_)[key] = value;
    }
    saveFormData(compact(*formData_));
  }
  post(kSourceDataUpdated, {{"global", true}, {"form", formId_}, {"formData", json}});
}

void NZOverlayFormViewTab::sendCustomEvent(const std::string& eventName, const std::optional<std::string>& data) {
  // Absent data is sent as JSON null, so receivers can tell it apart from an empty string.
  post(kCustomEventTriggered, {{"global", true},
                               {"form", formId_},
                               {"eventName", eventName},
                               {"data", data ? nlohmann::json(*data) : nlohmann::json(nullptr)}});
}

void NZOverlayFormViewTab::sendData(bool global, const std::optional<std::string>& data) {
  // The flag selects both the notification name and the "global" entry.
  post(global ? kSendGlobalData : kSendLocalData,
       {{"global", global}, {"form", formId_}, {"data", data ? nlohmann::json(*data) : nlohmann::json(nullptr)}});
}

void NZOverlayFormViewTab::updateOverlayPosition(const std::string& position) {
  post(kUpdateOverlayPosition, {{"form", formId_}, {"position", position}});
}

void NZOverlayFormViewTab::placeOverlay(const std::optional<std::string>& name, bool toCurrentTab) {
  // Output pages are named without their extension; a name is one file of the container.
  std::optional<std::string> fileName;
  // An empty name counts as no name.
  if (name && !name->empty()) {
    // A name with a slash or ".." is refused, so "../x" or "a/b" places nothing.
    if (name->find('/') != std::string::npos || name->find("..") != std::string::npos) {
      HXLogError("[NZOverlayFormViewTab {}] refused output page name", formId_);
      return;
    }
    fileName = *name;
  }
  // An environment hook replaces the default placement into the preview area.
  if (env_.placeOverlay) {
    env_.placeOverlay(this, fileName, toCurrentTab);
    return;
  }
  HXOverlayViewController* area = overlayController();
  if (area == nullptr || area->previewTabContainer() == nullptr) {
    HXLogWarning("[NZOverlayFormViewTab {}] no preview area to place the output page in", formId_);
    return;
  }
  NZOverlayPreviewTabContainer* previews = area->previewTabContainer();
  // With `toCurrentTab` set the focused preview tab is used; otherwise, or without a focused tab,
  // a new preview tab is added.
  NZOverlayPreviewTab* tab = toCurrentTab ? previews->focusedPreviewTab() : nullptr;
  if (tab == nullptr) {
    tab = previews->addPreviewTab();
  }
  if (tab == nullptr) {
    return;
  }
  // The overlays present before the call are recorded so that the ones just added can be told
  // apart afterwards.
  const std::vector<NZOverlay*> before = tab->overlays();
  if (!tab->addOverlay(fileName, this)) {
    return;
  }
  // The new output page, once ready, asks every form for its data.
  for (NZOverlay* overlay : tab->overlays()) {
    // Only new overlays driven by this form get the connection, so an overlay is never connected
    // twice.
    if (overlay->form() == this && std::find(before.begin(), before.end(), overlay) == before.end()) {
      connect(overlay, &NZOverlay::documentsReady, this, [this] { triggerAllFormUpdates(); });
    }
  }
}

void NZOverlayFormViewTab::triggerAllFormUpdates() {
  // Without a delegate there is no strip, so only this form re-sends.
  if (delegate() == nullptr) {
    triggerFormUpdate();
    return;
  }
  // Every form tab in the strip re-sends, this one included; other tab types are skipped.
  for (NZOverlayTabContentView* tab : delegate()->tabs()) {
    if (auto* form = qobject_cast<NZOverlayFormViewTab*>(tab)) {
      form->triggerFormUpdate();
    }
  }
}

std::string NZOverlayFormViewTab::instanceName() const {
  // Falls back to the tab title for container pages, and to an empty string without a tab view.
  if (instance_ && instance_->name) {
    return *instance_->name;
  }
  return tabView() != nullptr ? tabView()->title().toStdString() : std::string();
}

std::string NZOverlayFormViewTab::overlayTitle() const {
  // Container pages have no instance, so their title is the tab name.
  if (instance_ && env_.overlayTitle) {
    return env_.overlayTitle(*instance_);
  }
  return instanceName();
}

std::optional<std::string> NZOverlayFormViewTab::copyPickedImage(const std::string& picked) {
  // A random name keeps the extension: "/x/logo.png" is copied as "<uuid>.png" into the container
  // root, so picks with the same file name do not collide.
  const std::string name = NZOverlayInputUtilities::UUIDString() + fs::path(picked).extension().string();
  std::error_code ec;
  fs::copy_file(picked, fs::path(userFilePath_) / name, ec);
  // A failed copy is logged and shown to the operator, and no name is returned.
  if (ec) {
    NZOverlayInputUtilities::logError({NZOverlayInputUtilities::kErrorDomain, ec.value(),
                                       "The picked file could not be copied.", ec.message()});
    alert(kFileProblem);
    return std::nullopt;
  }
  // The name is relative to the container, which is the form that page references use.
  return name;
}

namespace {

// The panel types and the dialog filter list the same six extensions.
const std::vector<std::string> kImageTypes = {"png", "tiff", "jpg", "gif", "jpeg", "bmp"};
constexpr const char* kImageFilter = "Images (*.png *.tiff *.jpg *.gif *.jpeg *.bmp)";

}  // namespace

QStringList NZOverlayFormViewTab::chooseImageForInput() {
  std::optional<std::string> picked;
  if (env_.openPanel) {
    PanelOptions options;
    options.types = kImageTypes;
    // The callback writes into a local, so a choice counts only if `openPanel` calls it before it
    // returns.
    env_.openPanel(options, [&picked](std::vector<std::string> paths) {
      if (!paths.empty()) picked = paths.front();
    });
  } else {
    const QString file = QFileDialog::getOpenFileName(window(), QString(), QString(), QString::fromLatin1(kImageFilter));
    if (!file.isEmpty()) picked = file.toStdString();
  }
  // Cancelling or a failed copy returns an empty list, and the page gets no file.
  if (!picked) {
    return {};
  }
  const auto name = copyPickedImage(*picked);
  if (!name) {
    return {};
  }
  // The input reports its new file once the page has taken it.
  QMetaObject::invokeMethod(this, [this] { evaluate("formUpdated()"); }, Qt::QueuedConnection);
  // The page receives the full path of the copy inside the container, not the file the operator
  // picked.
  return {QString::fromStdString((fs::path(userFilePath_) / *name).string())};
}

void NZOverlayFormViewTab::fileSelectorOverride(const std::string& elementId) {
  PanelOptions options;
  options.types = kImageTypes;
  // Asynchronous: the answer is dropped if the tab's members are gone by the time the operator
  // chooses; only the first path is used.
  auto done = [this, alive = std::weak_ptr<bool>(alive_), elementId](std::vector<std::string> paths) {
    if (!alive.lock() || paths.empty()) {
      return;
    }
    const auto name = copyPickedImage(paths.front());
    if (!name) {
      return;
    }
    // The page gets the element id and the copy's container-relative name, then re-reports its
    // data.
    callBack("fileSelectorOverrideComplete", nlohmann::json::array({elementId, *name}));
    evaluate("formUpdated()");
  };
  if (env_.openPanel) {
    env_.openPanel(options, done);
    return;
  }
  // A non-modal dialog for one existing file, which deletes itself on close.
  auto* dialog = new QFileDialog(window(), QString(), QString(), QString::fromLatin1(kImageFilter));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::filesSelected, this, [done](const QStringList& files) {
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(f.toStdString());
    done(paths);
  });
  dialog->open();
}

void NZOverlayFormViewTab::getPath(const std::optional<std::string>& allowedTypes, bool allowMultiple,
                                   bool allowFiles, bool allowFolders, const std::string& callback) {
  PanelOptions options;
  options.allowMultiple = allowMultiple;
  options.allowFiles = allowFiles;
  options.allowFolders = allowFolders;
  // `allowedTypes` is a JSON array; entries that are not strings are skipped, and text that does
  // not parse adds no types.
  if (allowedTypes) {
    const auto types = nlohmann::json::parse(*allowedTypes, nullptr, false);
    if (types.is_array()) {
      for (const auto& t : types) {
        if (t.is_string()) options.types.push_back(t.get<std::string>());
      }
    }
  }
  auto done = [this, alive = std::weak_ptr<bool>(alive_), callback](std::vector<std::string> paths) {
    if (!alive.lock() || paths.empty()) {
      return;
    }
    // Each pick is recorded by canonical path, which is what later allows `watchFile` on it; a
    // path that cannot be resolved is still returned but not recorded.
    for (const auto& p : paths) {
      std::error_code ec;
      const fs::path canonical = fs::canonical(p, ec);
      if (!ec) pickedPaths_.insert(canonical.string());
    }
    // The whole list is passed as the callback's single argument.
    callBack(callback, nlohmann::json::array({paths}));
  };
  if (env_.openPanel) {
    env_.openPanel(options, done);
    return;
  }
  FormOpenPanel::Options panelOptions;
  panelOptions.types = options.types;
  panelOptions.allowMultiple = options.allowMultiple;
  panelOptions.allowFiles = options.allowFiles;
  panelOptions.allowFolders = options.allowFolders;
  auto* panel = new FormOpenPanel(window(), std::move(panelOptions));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  connect(panel, &FormOpenPanel::pathsChosen, this, [done](const QStringList& chosen) {
    std::vector<std::string> paths;
    for (const QString& p : chosen) paths.push_back(p.toStdString());
    done(paths);
  });
  panel->open();
}

bool NZOverlayFormViewTab::mayWatch(const std::string& path) const {
  std::error_code ec;
  // The path must exist, because `canonical` fails otherwise and the answer is false.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return false;
  }
  const fs::path root = fs::canonical(userFilePath_, ec);
  // Allowed when the path lies below the canonical container or is exactly a path the operator
  // picked through `getPath`.
  return (!ec && HXPathUtils::isBelow(root, canonical)) || pickedPaths_.count(canonical.string()) != 0;
}

void NZOverlayFormViewTab::watchFile(const std::string& path) {
  // Any earlier watch ends even if this request is refused, so this method leaves at most one file
  // watched.
  fileWatch_->unwatch();
  if (!mayWatch(path)) {
    HXLogError("[NZOverlayFormViewTab {}] refused to watch a file outside the container that the operator did not pick",
               formId_);
    return;
  }
  fileWatch_->watch(QString::fromStdString(path));
}

void NZOverlayFormViewTab::unwatchFile() { fileWatch_->unwatch(); }

void NZOverlayFormViewTab::writeFile(const std::string& data, const std::string& fileName) {
  // Reading and writing go to files named relative to the container through `FormPageFiles`.
  FormPageFiles::writeFile(userFilePath_, data, fileName);
}

void NZOverlayFormViewTab::readFile(const std::string& fileName, const std::string& callback) {
  callBack(callback, nlohmann::json::array({FormPageFiles::readFile(userFilePath_, fileName)}));
}

void NZOverlayFormViewTab::httpRequest(const std::optional<std::string>& url, const std::optional<std::string>& method,
                                       const std::optional<std::string>& headers,
                                       const std::optional<std::string>& body, int64_t timeoutMs,
                                       const std::optional<std::string>& callback) {
  // A reply exists only for a named callback; it is queued to the main thread and runs only while
  // the tab is still alive.
  FormPageHTTPClient::Reply reply;
  if (callback && !callback->empty()) {
    reply = [self = QPointer<NZOverlayFormViewTab>(this), alive = std::weak_ptr<bool>(alive_),
             name = *callback](nlohmann::json arguments) {
      QMetaObject::invokeMethod(
          qApp,
          [self, alive, name, arguments = std::move(arguments)] {
            if (alive.lock() && self) {
              self->callBack(name, arguments);
            }
          },
          Qt::QueuedConnection);
    };
  }
  if (!http_) {
    // Its worker thread starts with the page's first request.
    http_ = std::make_unique<FormPageHTTPClient>();
  }
  // An empty `reply` is passed when no callback was named.
  http_->httpRequest(url, method, headers, body, timeoutMs, std::move(reply));
}

void NZOverlayFormViewTab::specialRequest(const std::optional<std::string>& request,
                                          const std::optional<std::string>& info,
                                          const std::optional<std::string>& params,
                                          const std::optional<std::string>& callback) {
  FormPageSpecialRequest::Reply reply;
  if (callback && !callback->empty()) {
    // The handler's text reaches the page as the callback's single argument.
    reply = [this, name = *callback](const std::string& text) { callBack(name, nlohmann::json::array({text})); };
  }
  special_->handle(request, info, params, std::move(reply));
}

void NZOverlayFormViewTab::getSTVVersion(const std::string& callback) {
  const std::string version = env_.buildVersion ? env_.buildVersion() : HXSettings::sharedManager().buildVersion();
  // The page gets one JSON string holding "platform" and "version"; the environment hook overrides
  // the settings' build version.
  callBack(callback, nlohmann::json::array({compact({{"platform", "mac"}, {"version", version}})}));
}

void NZOverlayFormViewTab::loadStatsDict() {
  const nlohmann::json stats = env_.statsDict ? env_.statsDict() : nlohmann::json();
  // Nothing is sent when the hook is missing or returns an empty or non-object value.
  if (stats.is_object() && !stats.empty()) {
    evaluate("loadStatsDict(" + compact(stats) + ")");
  }
}

void NZOverlayFormViewTab::updatePipSources() {
  if (!formWebView_) {
    return;
  }
  nlohmann::json names = nlohmann::json::array();
  if (env_.pipManager) {
    // Offered sources are those not bound to any form and the one bound to this form.
    for (const auto& source : env_.pipManager->pipSources()) {
      const auto form = source->overlayForm().lock();
      if (!form || form.get() == this) {
        names.push_back(source->name());
      }
    }
  }
  QPointer<NZOverlayFormViewTab> self(this);
  // The page is first asked whether it defines `updatePipSources`, so pages without pip support
  // get no call.
  formWebView_->evaluate(QStringLiteral("typeof updatePipSources === 'function'"),
                         [self, names](const QVariant& defined) {
                           if (self && defined.toBool()) {
                             self->callBack("updatePipSources", nlohmann::json::array({names}));
                           }
                         });
}

void NZOverlayFormViewTab::setPipSourceDevice(std::shared_ptr<HXBaseDevice> device) {
  // The previous device is unbound and switched off before being replaced.
  if (pipSourceDevice_) {
    pipSourceDevice_->setOverlayForm({});
    pipSourceDevice_->setPipActive(false);
  }
  pipSourceDevice_ = std::move(device);
  if (pipSourceDevice_) {
    // The new device gets the weak form reference and the current rect and active state, so
    // settings made before it was chosen carry over.
    pipSourceDevice_->setOverlayForm(self_);
    pipSourceDevice_->setPipOutputRect(pipRect_);
    pipSourceDevice_->setPipActive(isPipActive_);
  }
  emit pipSourceDeviceChanged();
}

void NZOverlayFormViewTab::setPipRect(Rect2D rect) {
  // Stored so that a device chosen later receives it.
  pipRect_ = rect;
  if (pipSourceDevice_) {
    pipSourceDevice_->setPipOutputRect(rect);
  }
}

void NZOverlayFormViewTab::setIsPipActive(bool active) {
  // Stored so that a device chosen later receives it.
  isPipActive_ = active;
  if (pipSourceDevice_) {
    pipSourceDevice_->setPipActive(active);
  }
}

void NZOverlayFormViewTab::pipSourceSelected(const std::string& sourceName) {
  std::shared_ptr<HXBaseDevice> match;
  if (env_.pipManager) {
    for (const auto& source : env_.pipManager->pipSources()) {
      if (source->name() == sourceName) {
        match = source;
        break;
      }
    }
  }
  // An unknown name gives a null match, which unbinds the current device; the same device again
  // changes nothing.
  if (match == pipSourceDevice_) {
    return;
  }
  setPipSourceDevice(match);
}

void NZOverlayFormViewTab::pipConfigure() {
  if (pipSourceDevice_) {
    center().post(kShowPipWindow, pipSourceDevice_);
  }
}

// Saving offers only team files, opening also accepts "zip"; cancelling returns no path.
std::optional<std::string> NZOverlayFormViewTab::chooseTeamFile(bool save) {
  if (env_.chooseTeamFile) {
    return env_.chooseTeamFile(save);
  }
  const QString folder = QString::fromStdString(HXUtils::userDocumentsPath());
  const QString stvr = QStringLiteral("Team files (*.%1)").arg(QLatin1String(TeamFilePackage::kFileType));
  const QString file =
      save ? QFileDialog::getSaveFileName(window(), QString(), folder, stvr)
           : QFileDialog::getOpenFileName(
                 window(), QString(), folder,
                 QStringLiteral("Team files (*.%1 *.zip)").arg(QLatin1String(TeamFilePackage::kFileType)));
  if (file.isEmpty()) {
    return std::nullopt;
  }
  std::string path = file.toStdString();
  // A save name without extension gets the team file type appended, such as "team" becoming
  // "team.<type>".
  if (save && fs::path(path).extension().empty()) {
    path += std::string(".") + TeamFilePackage::kFileType;
  }
  return path;
}

void NZOverlayFormViewTab::saveTeam(const std::string& team) {
  if (!formWebView_) {
    return;
  }
  QPointer<NZOverlayFormViewTab> self(this);
  // The page's data is fetched asynchronously before the package is written, so the tab may be
  // gone when the answer arrives.
  formWebView_->evaluate(QStringLiteral("convertFormDataToJson()"), [self, team](const QVariant& result) {
    if (!self || !self->formWebView_) {
      return;
    }
    // A page without the function answers nothing usable: the package reports it.
    const std::string pageJson = result.typeId() == QMetaType::QString ? result.toString().toStdString() : "";
    const std::string container = self->userFilePath_;
    // The panel runs its own event loop: the tab may be gone when it closes.
    const auto outcome = TeamFilePackage::saveTeam(container, pageJson, team, [&self]() -> std::optional<std::string> {
      return self ? self->chooseTeamFile(true) : std::nullopt;
    });
    // Cancelling is silent; any other failure is shown if the tab still exists.
    if (self && !outcome.ok && !outcome.cancelled) {
      self->alert(outcome.alert);
    }
  });
}

void NZOverlayFormViewTab::openTeam(const std::string& team, bool tcp) {
  if (!formWebView_) {
    return;
  }
  QPointer<NZOverlayFormViewTab> self(this);
  const std::string container = userFilePath_;
  // Runs synchronously, but the file chooser can close the tab meanwhile, which is why `self` is
  // checked after it.
  const auto outcome = TeamFilePackage::openTeam(container, team, tcp, [&self]() -> std::optional<std::string> {
    return self ? self->chooseTeamFile(false) : std::nullopt;
  });
  if (!self) {
    return;
  }
  if (outcome.ok) {
    // On success the package's scripts are run in the page in their given order.
    for (const std::string& script : outcome.scripts) {
      evaluate(script);
    }
  } else if (!outcome.cancelled) {
    alert(outcome.alert);
  }
}

void NZOverlayFormViewTab::formSizeDidChange(QSize size) {
  // Also applied to the web view, because the view is not laid out by this widget.
  resize(size);
  if (formWebView_ && formWebView_->view() != nullptr) {
    formWebView_->view()->setGeometry(rect());
  }
}

QImage NZOverlayFormViewTab::getOverlayImage() const {
  if (!formWebView_ || formWebView_->view() == nullptr) {
    return {};
  }
  // Returns an empty image when there is no page.
  return formWebView_->view()->grab().toImage();
}

void NZOverlayFormViewTab::temporarilyDisableWebView(bool disable) {
  if (!formWebView_ || formWebView_->view() == nullptr) {
    return;
  }
  if (disable) {
    // The view is swapped for a still image of itself, top-centred, and showing the view again
    // clears that image.
    setPixmap(QPixmap::fromImage(getOverlayImage()));
    setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    formWebView_->view()->hide();
  } else {
    formWebView_->view()->show();
    clear();
  }
}

// --- Tab events

void NZOverlayFormViewTab::tabViewDidReceiveClose(NZOverlayTabView*) {
  // Order matters: previews driven by this form close first, then the page is torn down, then the
  // tab leaves the strip.
  if (env_.closePreviewsWithForm) {
    env_.closePreviewsWithForm(this);
  } else if (overlayController() != nullptr) {
    overlayController()->closePreviewsWithForm(this);
  }
  tearDownView();
  if (auto* strip = dynamic_cast<HXOverlayContainerViewController*>(delegate())) {
    strip->removeTab(this);
  }
}

void NZOverlayFormViewTab::tabViewDidReceiveSave(NZOverlayTabView*) {
  if (!formWebView_) {
    return;
  }
  QPointer<NZOverlayFormViewTab> self(this);
  // The page's current data is saved to the container before the overlay manager is opened for an
  // instance.
  formWebView_->evaluate(QStringLiteral("convertFormDataToJson()"), [self](const QVariant& result) {
    if (!self) {
      return;
    }
    if (result.typeId() == QMetaType::QString) {
      self->saveFormData(result.toString().toStdString());
    }
    if (self->instance_) {
      // The message is built with "Overlay", 3 and the instance's index, or -1 when it has no
      // index.
      self->center().post(kShowOverlayManager, std::make_shared<HXOpenOverlayManagerMessage>(
                                                   "Overlay", 3, self->instance_->index.value_or(-1)));
    }
  });
}

void NZOverlayFormViewTab::tabViewDidReceiveFocus(NZOverlayTabView*) {
  // Focus goes through the strip, which keeps track of the focused tab.
  if (auto* strip = dynamic_cast<HXOverlayContainerViewController*>(delegate())) {
    strip->setFocusToTab(this);
  }
}

void NZOverlayFormViewTab::tabDidChangeTitle(NZOverlayTabView* tabView) {
  if (!instance_ || tabView == nullptr) {
    return;
  }
  // A title edited in the tab becomes the instance name and is stored in the download manager.
  instance_->name = tabView->title().toStdString();
  if (env_.odm != nullptr) {
    env_.odm->updateInstance(*instance_);
  }
}

void NZOverlayFormViewTab::tearDownView() {
  // A second call does nothing, so closing and destruction can both reach it.
  if (tornDown_) {
    return;
  }
  tornDown_ = true;
  // The watch, hot keys and observers stop before the page is released, so none of them evaluate
  // into a missing view.
  fileWatch_->unwatch();
  sportHotKeys_.reset();
  observers_.clear();
  formWebView_.reset();
  setPipSourceDevice(nullptr);
  // A library instance's container is kept; only the download manager is told that it closed.
  if (instance_) {
    if (env_.odm != nullptr) {
      env_.odm->overlayClosed(*instance_);
    }
    return;
  }
  // Only a folder or package this tab opened itself is deleted, recursively, and a failure is
  // logged.
  if (ownsContainer_ && !userFilePath_.empty()) {
    std::error_code ec;
    fs::remove_all(userFilePath_, ec);
    if (ec) {
      HXLogError("Failed to remove overlay container: {}", ec.message());
    }
  }
}
