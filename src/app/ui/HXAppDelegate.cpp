/*
 * Coordinates the application's life. The constructor fills the environment's empty hooks with
 * working defaults and builds the menu and contact forms; applicationDidFinishLaunching runs the
 * launch steps in order and stops at the first fatal alert. The login window later calls
 * initializeServices and loginSuccessful to hand over to the main window, and
 * applicationShouldTerminate vets every quit. The SIGPIPE handler only raises two atomic flags: a
 * one-second GUI timer turns one into a log line, while the stream writers read and reset the
 * other.
 */
#include "app/ui/HXAppDelegate.h"

#include "app/HXCrashReporter.h"
#include "app/HXSoftwareUpdater.h"
#include "app/HXTutorialManager.h"
#include "app/ui/HXContactForms.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/HXLaunchInfo.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "cloud/HXSiteProtocol.h"
#include "destinations/HXStreamingService.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXExtraUtil.h"
#include "foundation/HXExtrasManager.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXTimeServer.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "foundation/ui/HXWindowController.h"
#include "overlays/HXOverlayDownloadManager.h"
#include "overlays/HXOverlayStore.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "overlays/ui/DebugWatermarkText.h"
#include "overlays/ui/HXWatermarkNoticeViews.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/HXNginXUtils.h"
#include "replay/HXVideoExporter.h"
#include "scoreboard/HXTavrel.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/NZStreamTestResultManager.h"

namespace {

// Read and reset through sigpipeOccurred and setSigpipeOccurred, so a go-live can clear it without
// stopping the event from being logged.
std::atomic<bool> gSigpipeOccurred{false};
// Kept apart from gSigpipeOccurred so that logging, which clears this flag, leaves the flag the
// stream writers read untouched.
std::atomic<bool> gSigpipeToLog{false};

// Signal context: only sets the flags; the main thread logs.
void sigpipeHandler(int) {
  // Both flags are raised together for each signal; each one is then cleared by a different
  // reader.
  gSigpipeOccurred.store(true);
  gSigpipeToLog.store(true);
}

// Title and body of the alert applicationShouldTerminate shows when a quit is tried during a
// stream.
constexpr const char* kStreamingInProgress = "Streaming in progress";
constexpr const char* kStopStreamFirst = "Please stop the stream prior to closing the application.";

}  // namespace

bool HXAppDelegate::sigpipeOccurred() { return gSigpipeOccurred.load(); }
void HXAppDelegate::setSigpipeOccurred(bool occurred) { gSigpipeOccurred.store(occurred); }

// env_ is declared before defaults_, so it is moved in first and defaults_ can read env_.defaults;
// with the member order swapped, defaults_ would read env_ before it is constructed.
HXAppDelegate::HXAppDelegate(Environment environment)
    : env_(std::move(environment)),
      defaults_(env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults()) {
  // Each hook the caller left empty gets a working default, so the rest of the class calls the
  // hooks without null checks.
  if (!env_.alert) {
    env_.alert = [](const std::string& title, const std::string& body, std::function<void()> done) {
      HXAlertUtils::alertFinish(nullptr, title, body, std::move(done));
    };
  }
  if (!env_.terminate) env_.terminate = [] { QCoreApplication::exit(0); };
  if (!env_.engineOptions.defaults) env_.engineOptions.defaults = &defaults_;
  // Unlike the hooks around it, this one is always overwritten, so the engine's writes land in the
  // process-wide flag.
  env_.engineOptions.setSigpipeOccurred = [](bool v) { setSigpipeOccurred(v); };
  if (!env_.engineOptions.makeWatermarkNoticeViews)
    env_.engineOptions.makeWatermarkNoticeViews = [] { return std::make_shared<HXWatermarkNoticeViews>(); };
  if (!env_.engineOptions.drawDebugWatermarkText) env_.engineOptions.drawDebugWatermarkText = DebugWatermarkText::draw;
  registerPowerEvents();
  // The menu gets a copy of the menu environment with the delegate's defaults and termination
  // filled in where empty, so menu resets and quits take the same paths as the delegate's own.
  HXApplicationMenu::Environment menu = env_.menu;
  if (!menu.defaults) menu.defaults = &defaults_;
  if (!menu.terminate) menu.terminate = env_.terminate;
  applicationMenu_ = std::make_unique<HXApplicationMenu>(*this, std::move(menu));
  // The forms ask for the report and the parent window only when called, so they see whichever
  // window exists at that moment.
  HXContactForms::Environment forms;
  forms.defaults = &defaults_;
  forms.send = env_.sendContactForm;
  forms.keychain = env_.engineOptions.keychain;
  forms.report = [this] { return supportReport(); };
  forms.window = [this]() -> QWidget* {
    // The main window wins once it exists; before that the login window parents the form, and
    // before either exists the result is null.
    if (mainWindowController_) return mainWindowController_.get();
    return loginWindowController_.get();
  };
  contactForms_ = std::make_unique<HXContactForms>(std::move(forms));
}

HXEmailManager::Report HXAppDelegate::supportReport() const {
  auto& settings = HXSettings::sharedManager();
  // Starts with the account fields only; service, site and broadcast stay empty when there is no
  // main window, engine or service.
  HXEmailManager::Report report{settings.username(), settings.domain(), {}, std::nullopt, std::nullopt};
  const auto engine = mainWindowController_ ? mainWindowController_->engine() : nullptr;
  const auto service = engine ? engine->serviceManager().streamingService() : nullptr;
  if (!service) return report;
  // Identifiers are JSON values: a string is taken as is, without quotes, and anything else is
  // dumped, so the number 42 becomes "42" while the string abc stays abc.
  const auto text = [](const nlohmann::json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); };
  report.serviceName = service->name();
  if (const auto site = service->selectedSite()) report.site = std::make_pair(text(site->identifier()), site->title());
  if (const auto broadcast = service->selectedBroadcast())
    report.broadcast = std::make_pair(text(broadcast->identifier()), broadcast->title().value_or(""));
  return report;
}

// The body runs before the members are destroyed, so the download manager's callbacks, which hold
// the raw store pointer, are cleared while the store still exists.
HXAppDelegate::~HXAppDelegate() {
  // The overlay library forgets the store that goes with this delegate.
  if (overlayStore_) HXOverlayDownloadManager::setSharedStore(nullptr, nullptr);
}

// ---------------------------------------------------------------- power and signals

void HXAppDelegate::registerPowerEvents() {
  // logind announces sleep and wake on the system bus.
  auto bus = QDBusConnection::systemBus();
  // When the bus is not connected, the connect call is skipped by short-circuiting; either failure
  // leaves the application without sleep and wake notices, and only logs.
  if (!bus.isConnected() ||
      !bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                   "PrepareForSleep", this, SLOT(prepareForSleep(bool)))) {
    HXLogError("IORegisterForSystemPower failed");
  }
}

void HXAppDelegate::prepareForSleep(bool sleeping) {
  // logind sends true just before the system sleeps and false after it resumes.
  if (sleeping) {
    enteringPowerSaver();
  } else {
    exitingPowerSaver();
  }
}

void HXAppDelegate::enteringPowerSaver() {
  HXLogInfo("Entering Power Saver");
  // Listeners subscribe by name, so these two notification names must match the ones they register
  // for.
  NotificationCenter::defaultCenter().post("EnteringPowerSaver");
}

void HXAppDelegate::exitingPowerSaver() {
  HXLogInfo("Exiting Power Saver");
  NotificationCenter::defaultCenter().post("ExitingPowerSaver");
}

void HXAppDelegate::installSigpipeHandler() {
  // Zero-initialised so that fields not set below carry no stray values.
  struct sigaction action {};
  action.sa_handler = sigpipeHandler;
  // No additional signals are blocked while the handler runs.
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by SIGPIPE resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  // The previous disposition is not kept, since the old-action argument is null.
  sigaction(SIGPIPE, &action, nullptr);
}

void HXAppDelegate::logSigpipeIfSignalled() {
  // exchange reads and clears in one step, so several SIGPIPEs between two ticks give a single log
  // line, and a signal arriving just after the exchange is logged on the next tick.
  if (gSigpipeToLog.exchange(false)) HXLogError("SIGPIPE: App likely lost network connection!");
}

// ---------------------------------------------------------------- launch

bool HXAppDelegate::applicationDidFinishLaunching() {
  // 1. A launch that died while loading the overlay model left the guard set.
  if (defaults_.boolForKey(kCoreDataFailure)) {
    defaults_.setObject(kCoreDataFailure, false);  // the next launch starts normally
    // terminate is the alert's completion, so the application ends once the operator dismisses the
    // alert; the launch returns false without building anything else.
    env_.alert("Fatal Error", "Strevio installation has been corrupted.  Please reinstall the application.",
               env_.terminate);
    return false;
  }
  // 2. The overlay store.
  HXOverlayStore::Environment storeEnvironment;
  // When the path is unset, the store chooses its own location.
  if (env_.applicationSupportPath) storeEnvironment.applicationSupportPath = *env_.applicationSupportPath;
  storeEnvironment.defaults = &defaults_;
  storeEnvironment.resourcesDir = env_.engineOptions.resourcesDir;
  overlayStore_ = std::make_unique<HXOverlayStore>(storeEnvironment);
  // A null context means the overlay database could not be opened; none of the later launch steps
  // run.
  if (!overlayStore_->managedObjectContext()) {
    HXLogError("Failed to create managedObjectContext");
    env_.alert("Fatal Error",
               "Strevio Installation Error.\nOverlay database corrupted.\nPlease re-install application and contact "
               "support if issue continues.",
               env_.terminate);
    return false;
  }
  HXOverlayStore* store = overlayStore_.get();
  // The download manager reaches the store only through these two callbacks, which capture the raw
  // pointer; the destructor clears them before the store is freed.
  HXOverlayDownloadManager::setSharedStore([store] { return store->managedObjectContext(); },
                                           [store] { return store->saveObjectContext(); });
  // 3-4. Support requests (the form comes with the menus) and SIGPIPE.
  installSigpipeHandler();
  // Parented to the delegate, so Qt deletes the timer with it; it polls the signal flag once a
  // second on the GUI thread.
  auto* sigpipeTimer = new QTimer(this);
  connect(sigpipeTimer, &QTimer::timeout, this, [this] { logSigpipeIfSignalled(); });
  sigpipeTimer->start(1000);
  // 5. Logging: console and a daily file, a week kept.
  if (env_.startLogging) Log::start(HXUtils::userLogPath(), 7);
  // 6-8. Launch banner.
  logLaunchBanner();
  // 9. The login window.
  if (env_.makeLoginWindow) loginWindowController_ = env_.makeLoginWindow(*this);
  // With no factory, or a factory that returns null, the launch continues without a login window
  // and only logs.
  if (loginWindowController_) {
    loginWindowController_->showWindow();
  } else {
    HXLogError("No login window to show");
  }
  // 11. The network time, from the configured server.
  if (env_.findNetworkTime) {
    HXTimeServer::Environment time;
    // An empty stored host keeps the time server's own default host.
    if (const std::string host = defaults_.stringForKey(HXTimeServer::kHostKey); !host.empty()) time.host = host;
    timeServer_ = std::make_unique<HXTimeServer>(time);
    // Whenever the lookup completes, its result lands in the shared settings as seconds.
    timeServer_->findTime([](double seconds) { HXSettings::sharedManager().setServerDate(seconds); });
  }
  // 12. Tool tips come up after 200 ms.
  defaults_.setObject("NSInitialToolTipDelay", 200);
  // 13. Crashes leave a report; one an earlier run left is offered now.
  if (env_.installCrashHandler) HXCrashReporter::install(crashReportFolder(), STREVIO_VERSION);
  // Pending reports are offered even when this run installs no handler, because they come from
  // earlier runs.
  offerCrashReports();
  // 14. The update check, in the background.
  if (env_.checkForUpdatesAtLaunch) checkForUpdates(false);
  // 15. The helper programs, once per launch; the replay server is one of them.
  // Making the replay server's manager ends a server an earlier run left, which may take
  // seconds: it is made on a background queue, registered, and the check follows there.
  if (env_.checkHelperProgramsAtLaunch) {
    // The possibly seconds-long replay server check runs at Utility priority off the GUI thread;
    // the lambda captures nothing and touches only shared managers.
    DispatchQueue::global(DispatchQueue::QoS::Utility)->async([] {
      auto& extras = HXExtrasManager::sharedManager();
      extras.registerHelper(
          std::shared_ptr<HXExtraUtil>(std::shared_ptr<HXExtraUtil>(), &HXNginXUtils::sharedManager()));
      extras.versionCheck();
    });
  }
  return true;
}

void HXAppDelegate::checkForUpdates(bool userInitiated) {
  // The updater and its callback are made on the first check and reused by every later call.
  if (!updater_) {
    HXSoftwareUpdater::Environment e;
    e.defaults = &defaults_;
    e.currentVersion = STREVIO_VERSION;
    // The callback may arrive after the delegate is gone; the QPointer turns it into a no-op then.
    QPointer<HXAppDelegate> self(this);
    e.finished = [self](const HXSoftwareUpdater::Result& result, bool user) {
      if (!self) return;
      auto& menu = *self->applicationMenu_;
      // A found update is announced for every check. Otherwise a user-started check reports "up to
      // date" when the feed loaded, or the error when it did not. A background check only logs a
      // non-empty error and stays silent otherwise.
      if (result.update) {
        // A found update also switches the tips display back on.
        HXSettings::sharedManager().setDontShowTips(false);
        HXLogInfo("Update found, Changing window level to NSNormalWindowLevel");
        const auto& u = *result.update;
        menu.notify("A new version of Strevio is available",
                    "Strevio " + u.shortVersion + " is available; this is " + STREVIO_VERSION +
                        ".\n\nDownload it from:\n" + u.downloadURL +
                        (u.releaseNotesURL.empty() ? std::string() : "\n\nRelease notes:\n" + u.releaseNotesURL));
      } else if (user && result.loaded) {
        menu.notify("Strevio is up to date", std::string("Strevio ") + STREVIO_VERSION + " is the newest version.");
      } else if (user) {
        menu.notify("Update Check Failed", result.error);
      } else if (!result.error.empty()) {
        HXLogInfo("Update check: {}", result.error);
      }
    };
    updater_ = std::make_unique<HXSoftwareUpdater>(std::move(e));
  }
  updater_->checkForUpdates(userInitiated);
}

std::filesystem::path HXAppDelegate::crashReportFolder() const {
  const std::filesystem::path support =
      env_.applicationSupportPath ? *env_.applicationSupportPath : HXUtils::applicationSupportPath();
  return support / "CrashReports";
}

void HXAppDelegate::offerCrashReports() {
  // Only the last listed report's text is sent, but both answers discard every pending report, so
  // none is offered twice.
  const auto reports = HXCrashReporter::pendingReports(crashReportFolder());
  if (reports.empty()) return;
  HXLogInfo("Crash report found from an earlier run: {}", reports.back().string());
  applicationMenu_->confirm(
      "Strevio quit unexpectedly",
      "Strevio ended unexpectedly the last time it ran. Send the crash report with the logs to support?",
      [this, reports] {
        const std::string text = HXCrashReporter::readReport(reports.back());
        // A sender supplied by the caller takes precedence over posting the support form
        // notification.
        if (env_.sendCrashReport) env_.sendCrashReport(text);
        else  // The support form sends it, with the logs, through the support e-mail.
          NotificationCenter::defaultCenter().post("DisplayEmailSupport", nullptr,
                                                   {{"isSales", false}, {"crashReport", text}, {"attachLogs", true}});
        for (const auto& r : reports) HXCrashReporter::discard(r);
      },
      [reports] {
        HXLogInfo("Crash report not sent");
        for (const auto& r : reports) HXCrashReporter::discard(r);
      });
}

void HXAppDelegate::logLaunchBanner() {
  auto& settings = HXSettings::sharedManager();
  // The profile may be null; each field that depends on it then logs an empty string or zero.
  const auto profile = HXSystemProfileUtils::sharedManager();
  HXLogInfo("<APP LAUNCH>");
  settings.setBuildVersion(STREVIO_VERSION);
  settings.setPlatform(HXLaunchInfo::platformString(HXLaunchInfo::operatingSystemVersionText()));
  settings.setProductCode("WSTV");
  HXLogInfo("++++++++++++++++++++++++++++++++[{} - {}]++++++++++++++++++++++++++++++++", "Strevio", STREVIO_VERSION);
  HXLogInfo("Model number\t\t\t[{}]", profile ? profile->machineModelNumber() : std::string());
  // Shifting by 30 gives whole GiB rounded down: 17179869184 bytes log as 16, and 8.5 GiB logs as
  // 8.
  HXLogInfo("Physical Memory: \t\t[{} GB]", profile ? (profile->physicalMemoryBytes() >> 30) : 0);
  HXLogInfo("CPU Cores: \t\t\t\t[{}]", std::thread::hardware_concurrency());
  HXLogInfo("Operating System: \t\t[{}]", HXLaunchInfo::operatingSystemVersionText());
  HXLogInfo("GPU: \t\t[{}]", profile ? profile->gpuModelString() : std::string());
  // Three outcomes: a supported system; a system newer than supported, logged as a warning at info
  // level; anything else, logged as an error.
  if (HXSystemProfileUtils::operatingSystemIsCompatible()) {
    HXLogInfo("Compatible Operating System Detected: {}", profile ? profile->macOsVersionName() : std::string());
  } else if (HXSystemProfileUtils::operatingSystemIsNewerThanSupported()) {
    HXLogInfo("Operating System might NOT be Compatible");
  } else {
    HXLogError("Operating System is NOT Compatible");
  }
  HXLogInfo("Strevio external build? [{}]", HXSystemProfileUtils::externalBuild() ? "true" : "false");
  HXLogInfo("UUID: {}", settings.vornInstanceUUID());
}

// ---------------------------------------------------------------- login hand-over

void HXAppDelegate::initializeServices(bool offline) {
  // The registry belongs to the engine, which the main window makes: make it now when the
  // login comes first, so the session's services exist before the hand-over.
  auto engine = HXEngine::create(env_.engineOptions);
  // A null engine leaves the services uninitialised, with no message.
  if (engine) engine->serviceManager().initializeServices(offline);
}

void HXAppDelegate::loginSuccessful() {
  auto& settings = HXSettings::sharedManager();
  // 2. The scoreboard cloud client: its pool and broker are settings.
  tavrel_ = std::make_unique<HXTavrel>();
  tavrel_->setRegion("us-east-1");
  const std::string pool = defaults_.stringForKey(kTavrelIdentityPoolKey);
  // An empty stored pool id falls back to kDefaultTavrelIdentityPool; the endpoint has no fallback
  // and may be set to an empty string.
  tavrel_->setIdentityPoolId(pool.empty() ? kDefaultTavrelIdentityPool : pool);
  tavrel_->setEndpoint(defaults_.stringForKey(kTavrelEndpointKey));
  // Both the certificate file and the tutorials list are read from the engine's resources
  // directory when one is given, otherwise from the resources folder beside the bundle.
  const auto resources = env_.engineOptions.resourcesDir
                             ? *env_.engineOptions.resourcesDir
                             : std::filesystem::path(HXUtils::bundlePath()) / "resources";
  tavrel_->setCAFilePath((resources / "AmazonRootCA1.pem").string());
  // 3-4. The main window replaces the login window.
  initWindowControllers();
  // If the main window failed to load, the hand-over stops here: the login window stays open and
  // the menus keep their pre-login state.
  if (!mainWindowController_) return;
  mainWindowController_->showWindow();
  // The login window is closed only after the main window is shown, so there is no moment with
  // neither window on screen.
  if (loginWindowController_) loginWindowController_->close();
  defaults_.setObject("WebKitDeveloperExtras", settings.debugAllowed());
  applicationMenu_->loginSucceeded(settings.currentSessionIsOffline(), settings.debugAllowed());
  applicationMenu_->fillTutorials(HXTutorialManager(resources / "tutorials.json"));
  // 9. Bandwidth test, or Ready.
  const bool offline = settings.currentSessionIsOffline();
  auto engine = mainWindowController_->engine();
  if (!settings.enforceBandwidthTest()) {
    engine->serviceManager().updateStreamingStatus(HXStreamingStatusReady);
  } else if (!offline) {
    QTimer::singleShot(2000, this, [this] { runBandwidthTest(); });
  }
}

void HXAppDelegate::initWindowControllers() {
  HXMainBaseWindowController::Environment e;
  e.engineOptions = env_.engineOptions;
  e.fatalAlert = env_.alert;
  e.terminate = env_.terminate;
  auto window = std::make_unique<HXGoLiveWindowController>(std::move(e));
  // A window that fails to load is dropped here and mainWindowController_ stays null, which
  // loginSuccessful checks.
  if (!window->windowDidLoad()) return;
  mainWindowController_ = std::move(window);
  applicationMenu_->mainWindowCreated();
  applicationMenu_->attachTo(mainWindowController_.get());
  // Quitting goes through the refusal rules, then the main window's close sequence.
  auto* quit = new QAction("Quit Strevio", mainWindowController_.get());
  quit->setShortcut(QKeySequence::Quit);
  quit->setShortcutContext(Qt::ApplicationShortcut);
  connect(quit, &QAction::triggered, this, [this] {
    // The close happens only when applicationShouldTerminate agrees; a refusal has already shown
    // its alert.
    if (applicationShouldTerminate() && mainWindowController_) mainWindowController_->close();
  });
  mainWindowController_->addAction(quit);
  auto& settings = HXSettings::sharedManager();
  mainWindowController_->setEndpoints(settings.username(), settings.domain());
}

void HXAppDelegate::runBandwidthTest() {
  auto& settings = HXSettings::sharedManager();
  const auto& targets = settings.speedTestConfigs();
  // With no configs, no test runs and the status is not touched here.
  if (targets.empty()) return;
  const HXSpeedTestConfig* target = nullptr;
  // There is no break, so the last config whose name matches the stored region wins.
  for (const auto& t : targets)
    if (t.name == settings.bandwidthTestRegion()) target = &t;
  // When the stored region is empty or matches no config, the first config is used and saved as
  // the region, so later tests find it by name.
  if (!target) {
    target = &targets.front();
    settings.setBandwidthTestRegion(target->name);
  }
  NZStreamTestResultManager::sharedManager().asyncSpeedTest(*target, true, 10.0f);
}

void HXAppDelegate::showAccountHelperWindow(const std::string& destination, const std::string&) {
  const QUrl url(QString::fromStdString(destination));
  // Any scheme other than http or https, including a destination that does not parse, is ignored
  // without a message.
  if (url.scheme() != "https" && url.scheme() != "http") return;
  QDesktopServices::openUrl(url);
}

// ---------------------------------------------------------------- quit

bool HXAppDelegate::applicationShouldTerminate() {
  auto engine = HXEngine::shared();
  QWidget* owner = mainWindowController_.get();
  // Streaming is checked first, so when a stream and an export are both running, only the
  // streaming alert is shown.
  if (engine && engine->serviceManager().streamStateActive()) {
    HXLogInfo("Attempted application close while streaming.  Prompting user.");
    HXAlertUtils::alert(owner, kStreamingInProgress, kStopStreamFirst);
    return false;
  }
  // An export cut short leaves a truncated file.
  if (HXVideoExporter::sharedManager().exporting()) {
    HXLogInfo("Attempted application close while exporting.  Prompting user.");
    HXAlertUtils::alertFinish(owner, "Video exporting in progress",
                              "Please stop exporting prior to closing the application.",
                              [] { HXVideoExporter::sharedManager().openWindow(); });
    return false;
  }
  return true;
}
