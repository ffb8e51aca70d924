// The application's hub: prepares the process (power events, SIGPIPE), runs the launch
// sequence (damaged-installation guard, overlay store, logging, launch banner, login
// window), takes over after login (scoreboard cloud client, main window, bandwidth test
// or Ready), refuses to quit while streaming or exporting, and owns the process-wide
// objects the windows reach through it. GUI thread only, apart from sigpipeOccurred.
#pragma once

#include <QObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/HXEngine.h"
#include "app/ui/HXApplicationMenu.h"
#include "cloud/HXEmailManager.h"
#include "cloud/HXLoginDelegate.h"

class HXGoLiveWindowController;
class HXContactForms;
class HXSoftwareUpdater;
class HXWindowController;
class HXOverlayStore;
class HXTavrel;
class HXTimeServer;
class QWidget;
class UserDefaults;

class HXAppDelegate : public QObject, public HXLoginDelegate {
  Q_OBJECT

 public:
  static constexpr const char* kCoreDataFailure = "CoreDataFailure";
  static constexpr const char* kTavrelIdentityPoolKey = "hxSettingsKeyTavrelIdentityPoolId";
  static constexpr const char* kTavrelEndpointKey = "hxSettingsKeyTavrelEndpoint";
  static constexpr const char* kDefaultTavrelIdentityPool = "us-east-1:3b7d05c1-9e2a-4c68-b1f4-7a02e9c6d35f";

  struct Environment {
    UserDefaults* defaults = nullptr;  // UserDefaults::standardUserDefaults()
    // Where the overlay store lives; empty: the user's application support folder.
    std::optional<std::string> applicationSupportPath;
    // Passed to the engine the main window makes.
    HXEngine::Options engineOptions;
    // Makes the login window (not shown yet), given the hand-over it calls.
    std::function<std::unique_ptr<HXWindowController>(HXLoginDelegate&)> makeLoginWindow;
    // Modal alert, then `done`; empty: HXAlertUtils.
    std::function<void(const std::string& title, const std::string& body, std::function<void()> done)> alert;
    // Ends the application; empty: QCoreApplication::exit.
    std::function<void()> terminate;
    // Console and file logging in the user's log folder; tests keep their own sinks.
    bool startLogging = true;
    // Reads the network time at launch.
    bool findNetworkTime = true;
    // Runs a background update check at launch.
    bool checkForUpdatesAtLaunch = true;
    // Checks the helper programs (the replay server among them) against the helper
    // host at launch, in the background.
    bool checkHelperProgramsAtLaunch = true;
    // Installs our crash handler at launch (tests keep the sanitizers' own).
    bool installCrashHandler = true;
    // Sends the text of an earlier run's crash report with the logs; empty: the support form.
    std::function<void(const std::string& report)> sendCrashReport;
    // Sends a contact form's text (`crashReport`: the support form of a crash report);
    // empty: the support e-mail.
    std::function<void(const std::string& recipient, const std::string& text, bool withLogs, bool crashReport)>
        sendContactForm;
    // The main menu's dialogs and actions; its defaults and termination are the above.
    HXApplicationMenu::Environment menu;
  };

  explicit HXAppDelegate(Environment environment);
  ~HXAppDelegate() override;

  // The launch sequence; false when it stopped at a fatal alert.
  bool applicationDidFinishLaunching();
  // False (with the operator told why) while a stream is active or an export runs.
  bool applicationShouldTerminate();

  // HXLoginDelegate
  void initializeServices(bool offline) override;
  void loginSuccessful() override;
  void showAccountHelperWindow(const std::string& destination, const std::string& title) override;

  HXGoLiveWindowController* mainWindowController() const { return mainWindowController_.get(); }
  HXWindowController* loginWindowController() const { return loginWindowController_.get(); }
  HXOverlayStore* overlayStore() const { return overlayStore_.get(); }
  HXTavrel* getTavrel() const { return tavrel_.get(); }
  HXApplicationMenu* applicationMenu() const { return applicationMenu_.get(); }
  HXContactForms* contactForms() const { return contactForms_.get(); }
  // Reads the update feed; the operator hears of a newer version (and, when he asked,
  // of none or of a failure). Nothing is downloaded.
  void checkForUpdates(bool userInitiated);
  // Where crash reports are written: "CrashReports" in the application support folder.
  std::filesystem::path crashReportFolder() const;

  // Set by the SIGPIPE handler, cleared by each go-live; the stream writers read it.
  static bool sigpipeOccurred();
  static void setSigpipeOccurred(bool occurred);

  void enteringPowerSaver();
  void exitingPowerSaver();

 private slots:
  void prepareForSleep(bool sleeping);

 private:
  void registerPowerEvents();
  static void installSigpipeHandler();
  void logSigpipeIfSignalled();
  void logLaunchBanner();
  void initWindowControllers();
  void runBandwidthTest();
  // Asks whether to send the reports earlier runs left; they go either way.
  void offerCrashReports();
  // What a support message says about the session: account, service, site, broadcast.
  HXEmailManager::Report supportReport() const;

  Environment env_;
  UserDefaults& defaults_;
  std::unique_ptr<HXOverlayStore> overlayStore_;
  std::unique_ptr<HXWindowController> loginWindowController_;
  std::unique_ptr<HXGoLiveWindowController> mainWindowController_;
  std::unique_ptr<HXTavrel> tavrel_;
  std::unique_ptr<HXTimeServer> timeServer_;
  // Destroyed before the main window, whose menu bar shows (but does not own) its menus.
  std::unique_ptr<HXApplicationMenu> applicationMenu_;
  std::unique_ptr<HXSoftwareUpdater> updater_;
  std::unique_ptr<HXContactForms> contactForms_;
};
