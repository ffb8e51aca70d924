// The first window the operator sees: chooses the cloud host, signs in on the web
// (default) or with user name and password (legacy), remembers the legacy password on
// request, shows whether the internet is reachable and logs in offline when it is
// not, runs the agreement window and hands over to the application. GUI thread only;
// background work (probes, the credential store) reports back on the main queue.
#pragma once

#include <nlohmann/json.hpp>

#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/HXLoginHost.h"
#include "cloud/ui/HXWebViewWindowControllerEULADelegate.h"
#include "foundation/ui/HXWindowController.h"

class HXChatConnector;
class HXLoginClient;
class HXLoginDelegate;
class HXOfflineLoginStore;
class HXSettings;
class HXWebViewWindowController;
class Keychain;
class LoginView;
class NZAPI;
class NZLoginInfo;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class UserDefaults;

class HXLoginWindowController : public HXWindowController, public HXWebViewWindowControllerEULADelegate {
  Q_OBJECT

 public:
  // Shows an alert on `owner` with one "OK" button; `finish` (may be empty) runs when
  // it is dismissed.
  using AlertFunction = std::function<void(QWidget* owner, const std::string& title, const std::string& body,
                                           std::function<void()> finish)>;

  // Collaborators; every empty field takes the process default.
  struct Environment {
    HXLoginDelegate* delegate = nullptr;  // the application; required for a hand-over
    HXSettings* settings = nullptr;       // HXSettings::sharedManager()
    NZAPI* api = nullptr;                 // NZAPI::sharedManager()
    Keychain* keychain = nullptr;         // Keychain::standardKeychain()
    UserDefaults* defaults = nullptr;     // the settings' user defaults
    NotificationCenter* notificationCenter = nullptr;  // the settings' notification center
    HXChatConnector* chat = nullptr;      // none: no chat connection at the hand-over
    // Platform hosts offered; none: the hosts of the settings keys below.
    std::optional<std::vector<std::string>> hosts;
    // Platform host → identity service entry; none: the settings key kIdentityProvidersKey.
    std::optional<std::map<std::string, nlohmann::json>> identityInfo;
    // Plain "http://" hosts allowed; none: the developer setting kAllowInsecureHostsKey.
    std::optional<bool> allowInsecureHosts;
    // The internet probe; default: the probe host (kProbeHostKey) resolves, or a
    // default route exists when none is set. Runs on a background queue.
    std::function<bool()> internetReachable;
    // Whether the chosen host is reachable now; default: its name resolves. Runs on a
    // background queue.
    std::function<bool(const std::string& host)> hostReachable;
    // Opens an address in the system browser; default QDesktopServices.
    std::function<void(const std::string& url)> openBrowser;
    AlertFunction alert;  // default HXAlertUtils, as a sheet of the window
    // Period of the internet probe; 0: only the probe at load.
    std::chrono::milliseconds reachabilityInterval{std::chrono::seconds(5)};
    // Trusted besides the system store for the identity service; none: the cloud
    // client's extra CA file.
    std::optional<std::string> identityCAFile;
    std::chrono::milliseconds signInTimeout{std::chrono::minutes(5)};
  };

  // Settings keys (user defaults) of the platform's addresses; no value is built in.
  static constexpr const char* kProductionHostKey = "hxSettingsKeyProductionHost";
  static constexpr const char* kStagingHostKey = "hxSettingsKeyStagingHost";
  static constexpr const char* kDevelopmentHostKey = "hxSettingsKeyDevelopmentHost";
  static constexpr const char* kSecondSiteHostKey = "hxSettingsKeySecondSiteHost";
  static constexpr const char* kIdentityProvidersKey = "hxSettingsKeyIdentityProviders";
  static constexpr const char* kAllowInsecureHostsKey = "hxSettingsKeyDevAllowInsecureCloudHosts";
  static constexpr const char* kProbeHostKey = "hxSettingsKeyReachabilityProbeHost";
  static constexpr const char* kSupportEmailKey = "hxSettingsKeySupportEmail";
  static constexpr const char* kAcceptableUsePolicyKey = "hxSettingsKeyAcceptableUsePolicyURL";
  static constexpr const char* kLegacyDownloadKey = "hxSettingsKeyLegacyVersionDownloadURL";
  static constexpr const char* kMakerWebsiteKey = "hxSettingsKeyMakerWebsiteHost";
  static constexpr const char* kReservedNamesKey = "hxSettingsKeyReservedLoginNames";
  static constexpr const char* kRememberMeKey = "com.corvanetech.Strevio.RememberMe";

  static constexpr const char* kWebModeTitle = "Legacy Login";    // switch title in web mode
  static constexpr const char* kLegacyModeTitle = "Brisca Login";  // switch title in legacy mode
  static constexpr const char* kOfflineFailure =
      "A valid network connection is required. If you need help, please contact Brisca Support";
  static constexpr const char* kEULADeclined = "EULA(s) must be accepted before logging in.";

  explicit HXLoginWindowController(Environment environment);
  ~HXLoginWindowController() override;

  void showWindow() override;

  // --- Actions of the controls.
  void loginButtonPressed();
  void btnSwitchLoginPressed();
  void helpButtonPressed();
  void btnAUPPressed();
  void closeButtonPressed();

  // --- The login.
  void loginAction();
  void loginWithUsername(const std::string& username, const std::string& password, const HXLoginHost& host);
  void loginWithWebSignIn(const HXLoginHost& host);
  void loginFinishedWithEULAArray(const std::vector<std::string>& eulas);
  void eulasAccepted() override;
  void eulasDeclined() override;
  void configureAndGoToVorn();

  // --- Window state.
  void configureViewForLoggingIn();
  void loginFailedWithMessage(const std::string& message);
  void loginCleanUp();
  void shakeWindow();
  void minimumVersionCheck();
  void reachableNotif();
  void setReachable(int value);
  int reachable() const { return reachable_; }
  void setRememberMe(bool value);
  bool rememberMe() const { return rememberMe_; }
  void setTfUsernameString(const std::string& value);
  std::string tfUsernameString() const;
  void setTfPasswordString(const std::string& value);
  std::string tfPasswordString() const;
  void setCbDomainString(const std::string& value);
  std::string cbDomainString() const;
  const std::vector<std::string>& cbDomainOptions() const { return cbDomainOptions_; }
  bool isWebLogin() const { return isWebLogin_; }
  bool loginEnabled() const { return loginEnabled_; }
  bool domainCheckboxHidden() const { return domainCheckboxHidden_; }
  void setDomainCheckboxHidden(bool hidden);
  float loginProgress() const { return loginProgress_; }
  std::string loginStatusString() const;

  // --- Offline store.
  bool validateCredentialsWithDB();
  void addAuthCredToDB();
  void loadLastGoodUser();
  void asyncUpdatePasswordForUser(const std::string& username);

  // --- For the application and tests.
  const std::shared_ptr<HXOfflineLoginStore>& store() const { return store_; }
  const std::shared_ptr<LoginView>& loginView() const { return loginView_; }
  HXWebViewWindowController* eulaWindowController() const { return eulaWindowController_; }
  QLineEdit* usernameTextField() const { return usernameTextField_; }
  QLineEdit* passwordTextField() const { return passwordTextField_; }
  QComboBox* domainBox() const { return domainBox_; }
  QPushButton* loginButton() const { return loginButton_; }
  QPushButton* loginSwitchButton() const { return loginSwitchButton_; }
  QCheckBox* btnRememberMe() const { return btnRememberMe_; }
  QLabel* statusText() const { return statusText_; }
  QProgressBar* loginLevelIndicator() const { return loginLevelIndicator_; }
  // Credential store writes still running in the background.
  int pendingBackgroundWork() const { return backgroundWork_->load(); }
  // True from the press of the login button until a failure or the hand-over.
  bool isLoggingIn() const { return loggingIn_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void buildWindow();
  void windowDidLoad();
  void applyMode();
  void updateButton(QPushButton* button, const std::string& title);
  void updateLoginLevel();
  void acceptLoginResponse(const std::shared_ptr<NZLoginInfo>& info, const std::string& username,
                           const std::string& domain, bool legacy);
  void offlineLogin();
  void alert(const std::string& title, const std::string& body, std::function<void()> finish = {});
  std::string setting(const char* key, const std::string& fallback = {}) const;
  std::vector<std::string> hostList() const;
  // Runs `work` on the main queue while this window exists.
  void onMain(std::function<void()> work);

  Environment environment_;
  HXSettings& settings_;
  NZAPI& api_;
  UserDefaults& defaults_;
  std::shared_ptr<HXOfflineLoginStore> store_;
  std::unique_ptr<HXLoginClient> client_;
  std::shared_ptr<LoginView> loginView_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<std::atomic<int>> backgroundWork_ = std::make_shared<std::atomic<int>>(0);
  bool allowInsecure_ = false;

  bool domainCheckboxHidden_ = true;
  bool domainCheckboxEditable_ = false;
  bool textEntryEnabled_ = true;
  bool loginEnabled_ = true;
  bool rememberMe_ = true;
  bool isWebLogin_ = true;
  bool loggingIn_ = false;
  float loginProgress_ = 0;
  int reachable_ = -1;
  std::vector<std::string> cbDomainOptions_;
  std::string cbDomainString_;
  std::string tfUsernameString_;
  std::map<std::string, std::string> reservedNames_;  // typed name → host
  uint64_t loginAttempt_ = 0;  // answers of an abandoned attempt are dropped

  QPointer<HXWebViewWindowController> eulaWindowController_;
  QTimer* loginProgressTimer_ = nullptr;
  QTimer* reachabilityTimer_ = nullptr;
  QPoint dragOffset_;

  QWidget* titleBar_ = nullptr;
  QLabel* logoImageView_ = nullptr;
  QComboBox* domainBox_ = nullptr;
  QLabel* domainLabel_ = nullptr;
  QLineEdit* usernameTextField_ = nullptr;
  QLineEdit* passwordTextField_ = nullptr;
  QCheckBox* btnRememberMe_ = nullptr;
  QPushButton* loginButton_ = nullptr;
  QProgressBar* loginLevelIndicator_ = nullptr;
  QLabel* statusText_ = nullptr;
  QPushButton* loginSwitchButton_ = nullptr;
  QPushButton* btnAUP_ = nullptr;
  QPushButton* btnCheckForUpdate_ = nullptr;
  QPushButton* helpButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QLabel* webHint_ = nullptr;
};
