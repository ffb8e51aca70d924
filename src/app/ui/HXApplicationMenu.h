// The application's main menu: its commands forward to the main window, the streaming
// service, the hot key randomizer and the other windows; commands whose subsystem this
// build does not have yet stay disabled and say which one they wait for. Its states
// follow the session: before login only the application items work; after login the
// preferences, help and production items do. GUI thread only.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HXAppDelegate;
class HXOverlayExport;
class HXContentPreviewWindowController;
class HXDevSettingsWindowController;
class HXPlaylistBuilderWindowController;
class HXExportWindowController;
class HXTipsWindowController;
class HXTutorialManager;
class HXVideoExporterWindowController;
class NotificationCenter;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class UserDefaults;

class HXApplicationMenu : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kVideoDelayTestNotification = "Video Delay Test Notification";
  // The settings that hold the addresses behind the web commands ("" until set).
  static constexpr const char* kAddressKeyPrefix = "HXMenuAddress.";
  static constexpr const char* kOverlayExportCompleted = "Overlay export completed.";
  static constexpr const char* kOverlayExportFailed = "Overlay export failed.";

  struct Environment {
    UserDefaults* defaults = nullptr;       // the standard user defaults
    NotificationCenter* center = nullptr;   // the default center
    // Confirm (first button) or cancel; empty: HXAlertUtils.
    std::function<void(const std::string& title, const std::string& body, std::function<void()> confirm,
                       std::function<void()> cancel)> confirm;
    // A message with a single button; empty: HXAlertUtils.
    std::function<void(const std::string& title, const std::string& body)> alert;
    // Opens an http(s) address in the browser; empty: the desktop's default browser.
    std::function<bool(const std::string& url)> openUrl;
    // Shows a tutorial's http(s) address in a preview window titled `title`; empty: the
    // content preview window.
    std::function<bool(const std::string& title, const std::string& url)> openTutorial;
    // Ends the application; empty: QCoreApplication::exit.
    std::function<void()> terminate;
    // Ends the process abnormally (the developer's crash command); empty: abort().
    std::function<void()> crash;
    // Runs work on the main thread after a delay; empty: a single-shot timer.
    std::function<void(int delayMs, std::function<void()>)> later;
  };

  HXApplicationMenu(HXAppDelegate& delegate, Environment environment);
  ~HXApplicationMenu() override;

  // Puts the menus in a menu bar at the top of `window` (the main window); the menus stay
  // this object's.
  QMenuBar* attachTo(QWidget* window);
  // The item of a command ("menuShowPreferencesWindow", "showHelpMenuItemPressed", ...).
  QAction* action(const std::string& command) const;
  // Top-level menus by title ("Debug", "Extras", ...).
  QMenu* menu(const std::string& title) const;

  // A question with Confirm and Cancel, as the menu's own commands ask it.
  void confirm(const std::string& title, const std::string& body, std::function<void()> yes,
               std::function<void()> no) {
    env_.confirm(title, body, std::move(yes), std::move(no));
  }

  // A message with a single button.
  void notify(const std::string& title, const std::string& body) { env_.alert(title, body); }

  // --- States of the session
  void mainWindowCreated();
  void loginSucceeded(bool offline, bool debugAllowed);

  // --- Titles
  std::string menuRandomTestTitle() const;
  std::string menuVideoDelayTestTitle() const;
  bool randomizerTestEnabled() const { return randomizerTestEnabled_; }
  bool videoDelayTestEnabled() const { return videoDelayTestEnabled_; }

  // --- Commands (the items call these)
  void menuShowPreferencesWindow();
  void menuCreateBroadcastEvent();
  void menuEditBroadcastEvent();
  void menuArchiveDeleteEvent();
  void menuRefreshEventList();
  void menuCreateOfflineEvent();
  void menuSelectService();
  void showHelpMenuItemPressed();
  void diskCleanupPressed();
  void menuApplicationResetPressed();
  void menuCrashVorn();
  void menuStopLiveView();
  // The Tutorials submenu, one item per tutorial (after login).
  void fillTutorials(const HXTutorialManager& manager);
  // Shows the tutorial's page in the preview window (one at a time: the last one closes
  // first); only http(s) addresses.
  bool menuTutorialItem(const std::string& title, const std::string& address);
  HXContentPreviewWindowController* tutorialWindow() const { return tutorialWindow_.get(); }
  // Made on first use and kept.
  void showTipsWindow();
  void openDevSettingsPressed();
  HXTipsWindowController* tipsWindow() const { return tipsWindow_.get(); }
  // The overlays of the next program frame as a transparent PNG in the documents folder;
  // a sheet then names the file, or says that it could not be written.
  void menuExportOverlayPressed();
  // "Export to MP4": the recording remux window, made on first use and kept.
  void menuExportToMP4();
  HXExportWindowController* exportWindow() const { return exportWindow_.get(); }
  // "Export Clip…": asks for a clip and opens the video exporter's window with it.
  void menuExportClip();
  HXVideoExporterWindowController* videoExporterWindow() const { return videoExporterWindow_.get(); }
  HXDevSettingsWindowController* devSettingsWindow() const { return devSettingsWindow_.get(); }
  void menuRandomizerTest();
  void menuDelayVideoTest();
  // The playlist builder, made on first use and kept.
  void menuPlaylistBuilderPressed();
  HXPlaylistBuilderWindowController* playlistBuilder() const { return playlistBuilder_.get(); }
  // Opens the address stored for `command`; only http and https addresses open.
  bool openAddress(const std::string& command);
  static bool isWebAddress(const std::string& url);

 private:
  QAction* add(QMenu* menu, const std::string& command, const QString& title, std::function<void()> run);
  // An item whose subsystem is not in this build: disabled, its tip names what it waits for.
  QAction* waiting(QMenu* menu, const std::string& command, const QString& title, const std::string& subsystem);
  void build();

  HXAppDelegate& delegate_;
  Environment env_;
  UserDefaults& defaults_;
  NotificationCenter& center_;
  std::map<std::string, QAction*> actions_;
  std::vector<QMenu*> menuOrder_;
  std::map<std::string, QMenu*> menus_;
  bool randomizerTestEnabled_ = false;
  bool videoDelayTestEnabled_ = false;
  std::unique_ptr<HXTipsWindowController> tipsWindow_;
  std::unique_ptr<HXDevSettingsWindowController> devSettingsWindow_;
  std::unique_ptr<HXContentPreviewWindowController> tutorialWindow_;
  std::unique_ptr<HXPlaylistBuilderWindowController> playlistBuilder_;
  std::unique_ptr<HXExportWindowController> exportWindow_;
  std::unique_ptr<HXVideoExporterWindowController> videoExporterWindow_;
  std::shared_ptr<HXOverlayExport> overlayExport_;
};
