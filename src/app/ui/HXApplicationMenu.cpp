/*
 * Builds the application's menus once and keeps them. QMenus are stored by title in creation order
 * and QActions by command name, so later state changes find items by name. Items that need a
 * session start disabled; mainWindowCreated and loginSucceeded switch them as the delegate's
 * hand-over proceeds, and fillTutorials fills the help submenu after login. Handlers reach the
 * main window and engine through the delegate and do nothing without them, while alerts, delays,
 * URL opening and termination go through environment hooks. Process-wide exporter and clip-panel
 * handlers set in the constructor capture this, so the destructor removes them.
 */
#include "app/ui/HXApplicationMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "app/HXEngine.h"
#include "app/HXHotKeyManager.h"
#include "app/HXOverlayExport.h"
#include "app/HXTutorialManager.h"
#include "app/ui/HXAppDelegate.h"
#include "app/ui/HXContentPreviewWindowController.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "app/ui/HXTipsWindowController.h"
#include "destinations/HXStreamingService.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "foundation/ui/HXDevSettingsWindowController.h"
#include "overlays/HXWatermarkManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoExporter.h"
#include "replay/ui/HXExportWindowController.h"
#include "replay/ui/HXPlaylistBuilderWindowController.h"
#include "replay/ui/HXVideoClipViewController.h"
#include "replay/ui/HXVideoExporterWindowController.h"

namespace {
// Streaming status values that menuRefreshEventList compares against and sets.
constexpr int32_t kStatusReady = 3;
constexpr int32_t kStatusError = 11;
}  // namespace

HXApplicationMenu::HXApplicationMenu(HXAppDelegate& delegate, Environment environment)
    : delegate_(delegate),
      env_(std::move(environment)),
      defaults_(env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults()),
      center_(env_.center ? *env_.center : NotificationCenter::defaultCenter()) {
  // Each empty hook gets a default: the standard alert helper, the desktop URL opener, application
  // exit, abort, or a Qt timer.
  if (!env_.confirm)
    env_.confirm = [](const std::string& t, const std::string& b, std::function<void()> yes, std::function<void()> no) {
      HXAlertUtils::alert(nullptr, t, b, std::move(yes), std::move(no));
    };
  if (!env_.alert) env_.alert = [](const std::string& t, const std::string& b) { HXAlertUtils::alert(nullptr, t, b); };
  if (!env_.openUrl)
    env_.openUrl = [](const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  if (!env_.terminate) env_.terminate = [] { QCoreApplication::exit(0); };
  if (!env_.crash) env_.crash = [] { std::abort(); };
  // With this as the timer's context object, Qt drops the work if the menu is destroyed before the
  // delay ends.
  if (!env_.later) env_.later = [this](int ms, std::function<void()> work) { QTimer::singleShot(ms, this, std::move(work)); };
  // build runs in the constructor, so action() and menu() find every registered name from the
  // start.
  build();
  // The exporter opens a fresh window for each clip and closes it when its export ends.
  HXVideoExporter::sharedManager().setOpenWindowHandler([this] {
    // Any earlier exporter window is destroyed before the new one is made, so at most one exists.
    videoExporterWindow_.reset();
    HXVideoExporterWindowController::Environment environment;
    environment.center = &center_;
    videoExporterWindow_ = std::make_unique<HXVideoExporterWindowController>(environment);
    videoExporterWindow_->showWindow();
  });
  HXVideoExporter::sharedManager().setCloseWindowHandler([this] {
    // Closing keeps the object; the next open replaces it.
    if (videoExporterWindow_) videoExporterWindow_->close();
  });
  // The clip panels' playlist builder button opens the menu's builder.
  HXVideoClipViewController::setPlaylistBuilderOpener([this] { menuPlaylistBuilderPressed(); });
}

HXApplicationMenu::~HXApplicationMenu() {
  // The shared exporter and the clip panel class outlive this menu; left in place, their handlers
  // would call into a destroyed object.
  HXVideoExporter::sharedManager().setOpenWindowHandler(nullptr);
  HXVideoExporter::sharedManager().setCloseWindowHandler(nullptr);
  HXVideoClipViewController::setPlaylistBuilderOpener(nullptr);
  videoExporterWindow_.reset();
  exportWindow_.reset();
  tipsWindow_.reset();
  devSettingsWindow_.reset();
  playlistBuilder_.reset();
  // The top-level menus were created without a parent and a menu bar only displays them, so they
  // are deleted here; the Tutorials submenu goes with Help, its parent.
  for (QMenu* m : menuOrder_) delete m;
}

QAction* HXApplicationMenu::action(const std::string& command) const {
  auto it = actions_.find(command);
  // Unknown names give null. The methods below use the result without a check, so they must pass
  // names that build registered.
  return it == actions_.end() ? nullptr : it->second;
}

QMenu* HXApplicationMenu::menu(const std::string& title) const {
  auto it = menus_.find(title);
  return it == menus_.end() ? nullptr : it->second;
}

QMenuBar* HXApplicationMenu::attachTo(QWidget* window) {
  if (!window) return nullptr;
  // Each call makes a new bar, owned by the given window.
  auto* bar = new QMenuBar(window);
  // Dark like the production window it sits on.
  bar->setStyleSheet(
      "QMenuBar { background: rgb(24,24,24); color: rgb(225,225,225); }"
      "QMenuBar::item:selected { background: rgb(60,60,60); }");
  for (QMenu* m : menuOrder_) bar->addMenu(m);
  // A window without a layout still gets the bar as a child, but it is not placed as the window's
  // menu bar.
  if (window->layout()) window->layout()->setMenuBar(bar);
  return bar;
}

QAction* HXApplicationMenu::add(QMenu* menu, const std::string& command, const QString& title,
                                std::function<void()> run) {
  auto* a = menu->addAction(title);
  // The command name doubles as the Qt object name, so an action can be found with findChild as
  // well as through actions_.
  a->setObjectName(QString::fromStdString(command));
  connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
  // A repeated command replaces the map entry, while the earlier action stays in its menu.
  actions_[command] = a;
  return a;
}

QAction* HXApplicationMenu::waiting(QMenu* menu, const std::string& command, const QString& title,
                                    const std::string& subsystem) {
  // The action is disabled, so it cannot fire from the menu; the handler only logs which subsystem
  // the item waits for.
  auto* a = add(menu, command, title, [command, subsystem] {
    HXLogInfo("[HXApplicationMenu] {} waits for {}", command, subsystem);
  });
  a->setEnabled(false);
  const QString tip = QString::fromStdString("Coming with " + subsystem);
  a->setToolTip(tip);
  a->setStatusTip(tip);
  // The waitsFor property records the subsystem on the action itself, next to the tool tip.
  a->setProperty("waitsFor", QString::fromStdString(subsystem));
  return a;
}

void HXApplicationMenu::build() {
  // Menus join menuOrder_ in creation order, and attachTo adds them to the bar in that same order.
  auto makeMenu = [this](const char* title) {
    auto* m = new QMenu(title);
    m->setToolTipsVisible(true);
    menuOrder_.push_back(m);
    menus_[title] = m;
    return m;
  };
  // An unset application name falls back to the built-in name, which is used in the Support and
  // Website titles.
  const QString app = QCoreApplication::applicationName().isEmpty() ? "Strevio" : QCoreApplication::applicationName();

  QMenu* application = makeMenu("Strevio");
  add(application, "menuShowPreferencesWindow", "Preferences…", [this] { menuShowPreferencesWindow(); });
  add(application, "menuCheckForUpdates", "Check for Updates…", [this] { delegate_.checkForUpdates(true); });
  application->addSeparator();
  add(application, "menuApplicationResetPressed", "Reset Application Settings…",
      [this] { menuApplicationResetPressed(); });

  QMenu* broadcast = makeMenu("Broadcast");
  add(broadcast, "menuCreateBroadcastEvent", "Create Broadcast", [this] { menuCreateBroadcastEvent(); });
  add(broadcast, "menuEditBroadcastEvent", "Edit Broadcast", [this] { menuEditBroadcastEvent(); });
  add(broadcast, "menuArchiveDeleteEvent", "Delete Broadcast", [this] { menuArchiveDeleteEvent(); });
  add(broadcast, "menuRefreshEventList", "Refresh Event List", [this] { menuRefreshEventList(); });
  add(broadcast, "menuCreateOfflineEvent", "Create Offline Event", [this] { menuCreateOfflineEvent(); });
  add(broadcast, "menuSelectService", "Select Service…", [this] { menuSelectService(); });
  broadcast->addSeparator();
  waiting(broadcast, "menuCopyAdminM3U8Pressed", "Copy Stream Address", "the own cloud destination");
  waiting(broadcast, "menuOpenInQuickTimePressed", "Open Stream in Player", "the own cloud destination");

  QMenu* window = makeMenu("Window");
  add(window, "openOverlayPressed", "Open Overlay…", [this] {
    if (auto* w = delegate_.mainWindowController()) w->openOverlayFromFileSystem();
  });
  add(window, "menuExportOverlayPressed", "Export Overlay Image", [this] { menuExportOverlayPressed(); });
  waiting(window, "menuPipPressed", "Picture in Picture", "the picture-in-picture window");
  waiting(window, "menuOcrPressed", "Scoreboard OCR", "scoreboard OCR");
  waiting(window, "scoreboardTests", "Scoreboard Tests", "the scoreboard data sources");
  waiting(window, "menuClosedCaptionPressed", "Closed Captions", "closed captions");
  add(window, "menuPlaylistBuilderPressed", "Playlist Builder", [this] { menuPlaylistBuilderPressed(); });
  add(window, "menuExportToMP4", "Export to MP4…", [this] { menuExportToMP4(); });
  add(window, "menuExportClip", "Export Clip…", [this] { menuExportClip(); });
  waiting(window, "menuAudioMixerPressed", "Audio Mixer", "the audio mixer window");
  waiting(window, "menuScreenRecorderPressed", "Screen Recorder", "the screen recorder");
  waiting(window, "menuRemoteHostPressed", "Remote Host", "remote control");
  add(window, "menuRemoteJoinPressed", "Remote Join", [] {});
  waiting(window, "showChatWindow", "Chat", "social media and chat");
  waiting(window, "menuInstagramSignIn", "Instagram Sign In", "social media and chat");
  window->addSeparator();
  add(window, "diskCleanupPressed", "Disk Clean-up…", [this] { diskCleanupPressed(); });

  QMenu* extras = makeMenu("Extras");
  waiting(extras, "deleteCookies", "Delete Cookies", "the web pages' cookie store");

  QMenu* debug = makeMenu("Debug");
  add(debug, "openDevSettingsPressed", "Developer Settings…", [this] { openDevSettingsPressed(); });
  // The initial titles follow the toggle fields' values at construction time.
  add(debug, "menuRandomizerTest", QString::fromStdString(menuRandomTestTitle()), [this] { menuRandomizerTest(); });
  add(debug, "menuDelayVideoTest", QString::fromStdString(menuVideoDelayTestTitle()), [this] { menuDelayVideoTest(); });
  waiting(debug, "menuInfoLog", "General Info", "the stream information report");
  QAction* debugWatermark = add(debug, "menuDebugWatermark", "Debug Watermark", [this] {
    auto watermarks = HXWatermarkManager::sharedManager();
    // The new state comes from the manager, not from the check mark, so the mark is resynced to
    // the manager on every click.
    const bool on = !watermarks->debugWatermarkActive();
    watermarks->setDebugWatermarkActive(on);
    actions_["menuDebugWatermark"]->setChecked(on);
  });
  debugWatermark->setCheckable(true);
  waiting(debug, "menuMainWatermark", "Main Watermark", "watermarks");
  add(debug, "menuStopLiveView", "Stop Live View", [this] { menuStopLiveView(); });
  add(debug, "menuCrashVorn", "Crash", [this] { menuCrashVorn(); });

  QMenu* help = makeMenu("Help");
  add(help, "showHelpMenuItemPressed", app + " Support", [this] { showHelpMenuItemPressed(); });
  add(help, "showTipsWindow", "Tips", [this] { showTipsWindow(); });
  // Created through Help, so Help owns it; it is not in menuOrder_ and is listed in menus_ only so
  // fillTutorials can find it.
  QMenu* tutorials = help->addMenu("Tutorials");
  tutorials->setObjectName("Tutorials");
  menus_["Tutorials"] = tutorials;
  tutorials->menuAction()->setEnabled(false);  // filled after login
  help->addSeparator();
  for (const auto& [command, title] : std::vector<std::pair<std::string, QString>>{
           {"gotoWebsite", app + " Website"},
           {"gotoTutorials", "Advanced Streaming Tutorials"},
           {"openGeniusTutorial", "Genius Sports Integration Help"},
           {"downloadTeamViewer", "Download TeamViewer"},
           {"downloadBlackMagicDrivers", "Download Blackmagic Drivers"},
           {"downloadMagewellDrivers", "Download Magewell Drivers"},
           {"downloadNDIHXDrivers", "Download NDI HX Drivers"}}) {
    // The structured binding is copied into a named string that the lambda captures by value; each
    // item then opens the address stored for its own command.
    const std::string c = command;
    add(help, c, title, [this, c] { openAddress(c); });
  }

  // At launch: Extras shown, closed captions off; the login-dependent items wait for login.
  extras->menuAction()->setVisible(true);
  // Debug starts hidden and only loginSucceeded can show it, and only when debugging is allowed.
  debug->menuAction()->setVisible(false);
  action("menuShowPreferencesWindow")->setEnabled(false);
  action("showHelpMenuItemPressed")->setEnabled(false);
  // These items need a session and stay disabled until loginSucceeded.
  for (const char* c : {"menuCreateBroadcastEvent", "menuEditBroadcastEvent", "menuArchiveDeleteEvent",
                        "menuRefreshEventList", "menuCreateOfflineEvent", "menuSelectService", "diskCleanupPressed"})
    action(c)->setEnabled(false);
}

void HXApplicationMenu::mainWindowCreated() {
  // The delegate calls this as the main window is made, before loginSucceeded, which then
  // re-enables preferences and support.
  menu("Debug")->menuAction()->setVisible(false);
  action("showHelpMenuItemPressed")->setEnabled(false);
  action("downloadTeamViewer")->setEnabled(true);
  action("menuShowPreferencesWindow")->setEnabled(false);
  // Remote Join is hidden once the main window exists.
  action("menuRemoteJoinPressed")->setVisible(false);
}

void HXApplicationMenu::loginSucceeded(bool offline, bool debugAllowed) {
  action("showHelpMenuItemPressed")->setEnabled(true);
  action("downloadTeamViewer")->setEnabled(true);
  action("menuShowPreferencesWindow")->setEnabled(true);
  // The same list that build disabled.
  for (const char* c : {"menuCreateBroadcastEvent", "menuEditBroadcastEvent", "menuArchiveDeleteEvent",
                        "menuRefreshEventList", "menuCreateOfflineEvent", "menuSelectService", "diskCleanupPressed"})
    action(c)->setEnabled(true);
  // Chat needs the online session (and its subsystem, which this build does not have).
  if (offline) action("showChatWindow")->setEnabled(false);
  // Debug is visible only when the session allows debugging; otherwise it stays hidden or becomes
  // hidden.
  menu("Debug")->menuAction()->setVisible(debugAllowed);
}

void HXApplicationMenu::menuExportOverlayPressed() {
  auto* main = delegate_.mainWindowController();
  const auto engine = main ? main->engine() : nullptr;
  // Without a main window, engine or overlay manager, the press does nothing.
  if (!engine || !engine->overlayManager()) return;
  HXOverlayExport::Environment e;
  // The export may finish after the menu is gone; the guard skips the alert then.
  QPointer<HXApplicationMenu> self(this);
  // The sheet says what happened: a file that was not written is no completed export.
  e.done = [self](const HXOverlayExport::Result& result) {
    if (!self) return;
    // A failed export shows its path with the error text below it.
    if (result.written)
      self->env_.alert(kOverlayExportCompleted, result.path);
    else
      self->env_.alert(kOverlayExportFailed, result.path + "\n\n" + result.error);
  };
  // The returned object is kept in overlayExport_ until the next export replaces it.
  overlayExport_ = HXOverlayExport::start(engine->overlayManager(), std::move(e));
}

void HXApplicationMenu::menuExportToMP4() {
  // Made on first use and reused; later presses only show it again.
  if (!exportWindow_) {
    HXExportWindowController::Environment environment;
    environment.center = &center_;
    exportWindow_ = std::make_unique<HXExportWindowController>(environment);
  }
  exportWindow_->showWindow();
}

void HXApplicationMenu::menuExportClip() {
  const QString file = QFileDialog::getOpenFileName(nullptr, "Choose a clip to export",
                                                    QString::fromStdString(HXUtils::userVideoClipsPath()),
                                                    "Clips (*.mp4 *.m4v *.mov)");
  // A cancelled dialog returns an empty name, and nothing happens.
  if (file.isEmpty()) return;
  HXVideoExporter::sharedManager().openWindowWithVideoAsset(HXVideoAsset::create(file.toStdString(), {}));
}

std::string HXApplicationMenu::menuRandomTestTitle() const {
  return randomizerTestEnabled_ ? "Disable Randomizer Test" : "Enable Randomizer Test";
}

std::string HXApplicationMenu::menuVideoDelayTestTitle() const {
  return videoDelayTestEnabled_ ? "Disable Video Delay Test" : "Enable Video Delay Test";
}

void HXApplicationMenu::menuShowPreferencesWindow() {
  if (auto* w = delegate_.mainWindowController()) w->showPreferencesWindow();
}

namespace {
// Null when there is no main window, engine or service; the broadcast items then only log.
std::shared_ptr<HXStreamingService> currentService(HXAppDelegate& delegate) {
  auto* w = delegate.mainWindowController();
  return w && w->engine() ? w->engine()->serviceManager().streamingService() : nullptr;
}
}  // namespace

void HXApplicationMenu::menuCreateBroadcastEvent() {
  HXLogInfo("Create broadcast menu item pressed");
  if (auto s = currentService(delegate_)) s->createBroadcast();
}

void HXApplicationMenu::menuEditBroadcastEvent() {
  HXLogInfo("Edit broadcast menu item pressed");
  if (auto s = currentService(delegate_)) s->editBroadcast();
}

void HXApplicationMenu::menuArchiveDeleteEvent() {
  HXLogInfo("Delete broadcast menu item pressed");
  if (auto s = currentService(delegate_)) s->finishBroadcast();
}

void HXApplicationMenu::menuRefreshEventList() {
  auto* w = delegate_.mainWindowController();
  if (!w || !w->engine()) return;
  auto& manager = w->engine()->serviceManager();
  // Only an Error status is reset to Ready before the refresh; any other status is left alone.
  if (manager.streamingStatus() == kStatusError) manager.updateStreamingStatus(kStatusReady);
  if (auto s = manager.streamingService()) s->updateBroadcasts({});
}

void HXApplicationMenu::menuCreateOfflineEvent() {
  HXLogInfo("Create offline event menu item pressed");
  auto* w = delegate_.mainWindowController();
  if (!w || !w->engine()) return;
  // The offline service is loaded first, and the broadcast is then created on whatever service is
  // current after that load.
  w->engine()->serviceManager().loadOfflineStreamingService();
  if (auto s = w->engine()->serviceManager().streamingService()) s->createBroadcast();
}

void HXApplicationMenu::menuSelectService() {
  auto* w = delegate_.mainWindowController();
  if (w && w->engine()) w->engine()->serviceManager().loadDefaultStreamingService();
  // Posted even without a main window, so a listener can still show the settings.
  center_.post("ShowStreamServiceSettings");
}

void HXApplicationMenu::showHelpMenuItemPressed() {
  center_.post("DisplayEmailSupport", nullptr, {{"isSales", false}});
}

void HXApplicationMenu::diskCleanupPressed() { center_.post("SHOW_DISK_CLEANUP"); }

// Confirmation comes first. On confirm, every stored setting is removed, and one second later the
// window closes and the application ends; cancelling only logs.
void HXApplicationMenu::menuApplicationResetPressed() {
  env_.confirm(
      "Reset Application Settings",
      "Clicking confirm will reset all user preferences to default values.\n\n Application will be shutdown and "
      "require restart.",
      [this] {
        // Keys only: values hold account names, addresses and tokens.
        for (const auto& key : defaults_.storedKeys()) HXLogInfo("DomainDefaults: {}", key);
        // A failed write is logged, but the shutdown still follows.
        if (!defaults_.removeAllObjects()) HXLogError("[HXApplicationMenu] The reset could not write the settings file");
        env_.later(1000, [this] {
          // The main window is closed if it exists, otherwise the login window; terminate runs in
          // either case.
          if (auto* w = delegate_.mainWindowController()) w->close();
          else if (auto* login = delegate_.loginWindowController()) login->close();
          env_.terminate();
        });
      },
      [] { HXLogInfo("Cancelled resetting application"); });
}

void HXApplicationMenu::menuCrashVorn() {
  HXLogInfo("CRASHING VORN INTENTIONALLY. BYE.");
  // The log is flushed before the delay so the message reaches the file even though abort skips
  // normal shutdown.
  Log::flush();
  env_.later(1000, [this] { env_.crash(); });
}

void HXApplicationMenu::menuPlaylistBuilderPressed() {
  // Made once with the shared center and defaults, then only shown again; the clip panels' opener
  // set in the constructor comes through this same method.
  if (!playlistBuilder_) {
    HXPlaylistBuilderWindowController::Options options;
    options.center = &center_;
    options.defaults = &defaults_;
    playlistBuilder_ = std::make_unique<HXPlaylistBuilderWindowController>(std::move(options));
  }
  playlistBuilder_->showWindow();
}

void HXApplicationMenu::showTipsWindow() {
  // Made on first use and kept for later presses.
  if (!tipsWindow_) tipsWindow_ = std::make_unique<HXTipsWindowController>();
  tipsWindow_->showWindow();
}

void HXApplicationMenu::openDevSettingsPressed() {
  if (!devSettingsWindow_) devSettingsWindow_ = std::make_unique<HXDevSettingsWindowController>();
  devSettingsWindow_->showWindow();
}

void HXApplicationMenu::fillTutorials(const HXTutorialManager& manager) {
  QMenu* tutorials = menu("Tutorials");
  // Clearing first lets a later login refill the submenu without duplicate entries.
  tutorials->clear();
  for (const auto& video : manager.tutorialsOrdered()) {
    const std::string address = video.full();
    auto* item = tutorials->addAction(QString::fromStdString(video.title()));
    // Title and address are captured by value for each item, so each entry opens its own video.
    connect(item, &QAction::triggered, this,
            [this, address, title = video.title()] { menuTutorialItem(title, address); });
  }
  // An empty tutorial list leaves the submenu disabled.
  tutorials->menuAction()->setEnabled(!tutorials->isEmpty());
}

bool HXApplicationMenu::menuTutorialItem(const std::string& title, const std::string& address) {
  // Non-web addresses are refused before any window or hook sees them.
  if (!isWebAddress(address)) return false;
  // An injected opener takes over completely, and its result is returned.
  if (env_.openTutorial) return env_.openTutorial(title, address);
  // Any previous preview window is closed and replaced, so one tutorial window is open at a time.
  if (tutorialWindow_) tutorialWindow_->close();
  tutorialWindow_ = std::make_unique<HXContentPreviewWindowController>(QUrl(QString::fromStdString(address)));
  tutorialWindow_->setWindowTitle(QString::fromStdString(title));
  tutorialWindow_->open();
  return true;
}

void HXApplicationMenu::menuStopLiveView() { HXLogInfo("STOPPING LIVE VIEW INTENTIONALLY. BYE."); }

void HXApplicationMenu::menuRandomizerTest() {
  randomizerTestEnabled_ = !randomizerTestEnabled_;
  // The title is recomputed from the flipped field, so the item always offers the opposite of the
  // current state.
  action("menuRandomizerTest")->setText(QString::fromStdString(menuRandomTestTitle()));
  // The hot key manager listens from its creation on.
  HXHotKeyManager::sharedManager();
  center_.post(HXHotKeyManager::kRandomizerTestNotification, nullptr, {{"status", randomizerTestEnabled_}});
}

void HXApplicationMenu::menuDelayVideoTest() {
  videoDelayTestEnabled_ = !videoDelayTestEnabled_;
  action("menuDelayVideoTest")->setText(QString::fromStdString(menuVideoDelayTestTitle()));
  // The status value carries the new state; the hot key step above is not repeated for this test.
  center_.post(kVideoDelayTestNotification, nullptr, {{"status", videoDelayTestEnabled_}});
}

bool HXApplicationMenu::isWebAddress(const std::string& url) {
  // StrictMode makes parsing reject malformed input instead of repairing it, so isValid fails on
  // it.
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  // The scheme is compared lower-cased, so an upper-case HTTPS address passes; file or mailto
  // addresses, and http addresses with no host, fail.
  return u.isValid() && (scheme == "http" || scheme == "https") && !u.host().isEmpty();
}

bool HXApplicationMenu::openAddress(const std::string& command) {
  // The address lives in the defaults under kAddressKeyPrefix followed by the command name, so the
  // Website item reads the prefix plus gotoWebsite.
  const std::string key = kAddressKeyPrefix + command;
  const std::string url = defaults_.stringForKey(key);
  if (url.empty()) {
    // The alert names the full key, so the missing setting can be found and set.
    env_.alert("No Address", "No web address is set for this item (setting \"" + key + "\").");
    return false;
  }
  if (!isWebAddress(url)) {
    HXLogWarning("[HXApplicationMenu] Refused to open a non-web address for {}", command);
    env_.alert("Cannot Open Address", "Only http and https addresses are opened.");
    return false;
  }
  // The result is whatever the URL opener reports.
  return env_.openUrl(url);
}
