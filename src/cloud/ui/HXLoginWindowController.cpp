/*
 * A frameless Qt login window that signs in through a browser identity sign-in (the default) or a
 * typed user name and password, falling back to an offline check against saved credentials when no
 * network is found. The constructor fills each empty Environment collaborator with a process
 * default. A login runs loginButtonPressed, loginAction (probing on a background queue, then back
 * on the main queue), the web or legacy path, acceptLoginResponse, optional EULA approval and
 * configureAndGoToVorn. Asynchronous callbacks check the shared alive_ flag and, for login steps,
 * that loginAttempt_ still equals their attempt, so stale work is dropped.
 */
#include "cloud/ui/HXLoginWindowController.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QColor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <fstream>
#include <sstream>

#include "cloud/HXLoginClient.h"
#include "cloud/HXLoginDelegate.h"
#include "cloud/HXOfflineLoginStore.h"
#include "cloud/LoginView.h"
#include "cloud/NZAPI.h"
#include "cloud/NZLoginInfo.h"
#include "cloud/NZUserInfo.h"
#include "cloud/ui/HXWebViewWindowController.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "cloud/HXChatConnector.h"

namespace {

// Window sizes for the two modes; applyMode() and showWindow() switch between them, the legacy
// form being taller for its extra fields.
constexpr QSize kWebLoginSize(405, 300);
constexpr QSize kLegacySize(405, 350);

QString qs(const std::string& s) { return QString::fromStdString(s); }

// QColor::name() gives "#rrggbb", so the alpha component is dropped; the result fills the %1 slots
// of the style sheet.
QString hex(const HXColor& c) {
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)).name();
}

// Strips a port before lookup: "[::1]:443" gives "::1" and "host:8080" gives "host", while a name
// with several colons, as a bare IPv6 address, is kept whole. True only when getaddrinfo resolves
// the name; no connection is made.
bool resolves(const std::string& hostAndPort) {
  std::string host = hostAndPort;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (result) ::freeaddrinfo(result);
  return rc == 0;
}

// Passes the kernel's IPv4 and IPv6 route tables to HXSettings::routeTableHasDefaultRoute; a file
// that cannot be read is passed as empty text.
bool defaultRouteExists() {
  const auto read = [](const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  return HXSettings::routeTableHasDefaultRoute(read("/proc/net/route"), read("/proc/net/ipv6_route"));
}

}  // namespace

// The base class is built before settings_, so the notification center for it is chosen from the
// raw environment: the injected one, else that of the injected or shared settings.
HXLoginWindowController::HXLoginWindowController(Environment environment)
    : HXWindowController("HXLoginWindowController", nullptr,
                         environment.notificationCenter
                             ? environment.notificationCenter
                             : &(environment.settings ? *environment.settings : HXSettings::sharedManager())
                                    .notificationCenter()),
      environment_(std::move(environment)),
      settings_(environment_.settings ? *environment_.settings : HXSettings::sharedManager()),
      api_(environment_.api ? *environment_.api : NZAPI::sharedManager()),
      defaults_(environment_.defaults ? *environment_.defaults : settings_.userDefaults()) {
  // The same choice is stored back so later code, such as helpButtonPressed, can use
  // environment_.notificationCenter without a null check.
  if (!environment_.notificationCenter) environment_.notificationCenter = &settings_.notificationCenter();
  if (!environment_.alert) {
    environment_.alert = [](QWidget* owner, const std::string& title, const std::string& body,
                            std::function<void()> finish) {
      if (finish)
        HXAlertUtils::alertFinish(owner, title, body, std::move(finish));
      else
        HXAlertUtils::alert(owner, title, body);
    };
  }
  if (!environment_.openBrowser)
    environment_.openBrowser = [](const std::string& url) { QDesktopServices::openUrl(QUrl(qs(url))); };
  if (!environment_.hostReachable) environment_.hostReachable = resolves;
  // With a probe host in the defaults, reachability means that name resolves; without one, that a
  // default route exists. The probe host is read once, here.
  if (!environment_.internetReachable) {
    const std::string probe = defaults_.stringForKey(kProbeHostKey);
    environment_.internetReachable = [probe] { return probe.empty() ? defaultRouteExists() : resolves(probe); };
  }
  // An explicit environment value wins over the stored default; the result goes to both the login
  // client and the web sign-in.
  allowInsecure_ = environment_.allowInsecureHosts.value_or(defaults_.boolForKey(kAllowInsecureHostsKey));
  store_ = std::make_shared<HXOfflineLoginStore>(
      HXOfflineLoginStore::Environment{environment_.keychain ? environment_.keychain : &Keychain::standardKeychain(),
                                       &defaults_});
  client_ = std::make_unique<HXLoginClient>(api_, settings_, allowInsecure_);

  // Three fixed user names map to hosts from the settings; typing one as the user name switches
  // the domain list to that host. A host missing from the settings gives an empty entry, which
  // setTfUsernameString ignores.
  reservedNames_ = {{"fendrakolum", setting(kSecondSiteHostKey)},
                    {"pondrilax", setting(kProductionHostKey)},
                    {"wirbetal", setting(kStagingHostKey)}};
  // A stored object replaces the whole fixed table, not single entries; kinds it lacks or gives as
  // non-strings map no name at all.
  if (const auto custom = defaults_.objectForKey(kReservedNamesKey); custom.is_object()) {
    // {"second_site": name, "production": name, "staging": name}
    reservedNames_.clear();
    const std::pair<const char*, const char*> kinds[] = {
        {"second_site", kSecondSiteHostKey}, {"production", kProductionHostKey}, {"staging", kStagingHostKey}};
    for (const auto& [kind, key] : kinds)
      if (custom.contains(kind) && custom[kind].is_string())
        reservedNames_[custom[kind].get<std::string>()] = setting(key);
  }

  // Drives the progress bar during a login: 100 ms ticks, each adding a tenth to the 0...3
  // progress.
  loginProgressTimer_ = new QTimer(this);
  loginProgressTimer_->setInterval(100);
  connect(loginProgressTimer_, &QTimer::timeout, this, [this] { updateLoginLevel(); });
  reachabilityTimer_ = new QTimer(this);
  // No interval is set here; windowDidLoad starts it only for a positive reachabilityInterval.
  connect(reachabilityTimer_, &QTimer::timeout, this, [this] { reachableNotif(); });

  // buildWindow must come first: windowDidLoad fills and configures the widgets it creates.
  buildWindow();
  windowDidLoad();
}

// Clearing alive_ makes every queued main-queue block of this window return without touching it; a
// pending web sign-in is cancelled and the EULA window deleted with this one.
HXLoginWindowController::~HXLoginWindowController() {
  *alive_ = false;
  if (loginView_) loginView_->cancel();
  if (eulaWindowController_) delete eulaWindowController_.data();
}

// An empty stored value counts as unset, so the fallback is returned.
std::string HXLoginWindowController::setting(const char* key, const std::string& fallback) const {
  const std::string value = defaults_.stringForKey(key);
  return value.empty() ? fallback : value;
}

// The shared alive_ flag travels with the block, so work queued before the window is destroyed is
// skipped instead of running on a deleted object.
void HXLoginWindowController::onMain(std::function<void()> work) {
  DispatchQueue::main()->async([alive = alive_, work = std::move(work)] {
    if (*alive) work();
  });
}

void HXLoginWindowController::alert(const std::string& title, const std::string& body,
                                    std::function<void()> finish) {
  environment_.alert(this, title, body, std::move(finish));
}

// ---------------------------------------------------------------- window

void HXLoginWindowController::buildWindow() {
  // Frameless, so there is no system title bar: titleBar_ holds the close button, and
  // mousePressEvent and mouseMoveEvent let the window be dragged.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_StyledBackground, true);
  setWindowTitle("Strevio Login");
  const QString brand = hex(HXUtils::brandColor());
  setStyleSheet(QString(R"(
    HXLoginWindowController { background: #1f2126; }
    QLabel { color: #e6e8ec; }
    QLabel#statusText { color: white; font-size: 12px; }
    QLabel#fieldLabel { color: #aab0bb; font-size: 11px; }
    QLabel#webHint { color: #c8ccd4; font-size: 13px; }
    QLineEdit, QComboBox { background: #2c2f36; color: white; border: 1px solid #474c57;
                           border-radius: 4px; padding: 6px 8px; font-size: 13px; }
    QLineEdit:focus, QComboBox:focus { border: 1px solid %1; }
    QLineEdit:disabled, QComboBox:disabled { color: #80858f; }
    QPushButton#loginButton { background: %1; color: white; border: none; border-radius: 5px;
                              font-size: 14px; font-weight: 600; padding: 9px; }
    QPushButton#loginButton:disabled { background: #4a4e57; color: #9aa0aa; }
    QPushButton[link="true"] { background: transparent; border: none; color: %1;
                               text-decoration: underline; font-size: 11px; padding: 2px; }
    QPushButton#closeButton { background: transparent; border: none; color: white; font-size: 15px; }
    QCheckBox { color: #d0d4db; font-size: 12px; }
    QProgressBar { background: #2c2f36; border: none; border-radius: 3px; max-height: 6px; }
    QProgressBar::chunk { background: %1; border-radius: 3px; }
    QWidget#titleBar { background: %1; }
  )").arg(brand));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  titleBar_ = new QWidget(this);
  titleBar_->setObjectName("titleBar");
  titleBar_->setAttribute(Qt::WA_StyledBackground, true);
  titleBar_->setFixedHeight(34);
  auto* bar = new QHBoxLayout(titleBar_);
  bar->setContentsMargins(12, 0, 6, 0);
  auto* barTitle = new QLabel("Sign in to Strevio", titleBar_);
  barTitle->setStyleSheet("color: white; font-weight: 600;");
  bar->addWidget(barTitle);
  bar->addStretch(1);
  closeButton_ = new QPushButton(QString::fromUtf8("\u2715"), titleBar_);
  closeButton_->setObjectName("closeButton");
  closeButton_->setToolTip("Close");
  closeButton_->setCursor(Qt::PointingHandCursor);
  connect(closeButton_, &QPushButton::clicked, this, [this] { closeButtonPressed(); });
  bar->addWidget(closeButton_);
  outer->addWidget(titleBar_);

  auto* body = new QVBoxLayout();
  body->setContentsMargins(28, 16, 28, 12);
  body->setSpacing(8);
  outer->addLayout(body, 1);

  logoImageView_ = new QLabel(this);
  logoImageView_->setObjectName("logoImageView");
  logoImageView_->setAlignment(Qt::AlignCenter);
  logoImageView_->setText(QString("<span style='font-size:26px; font-weight:700; color:white;'>STREVIO</span>"));
  body->addWidget(logoImageView_);

  domainLabel_ = new QLabel("Cloud host", this);
  domainLabel_->setObjectName("fieldLabel");
  body->addWidget(domainLabel_);
  domainBox_ = new QComboBox(this);
  domainBox_->setObjectName("domainBox");
  // activated fires only for a choice made in the list, not for programmatic index changes.
  connect(domainBox_, &QComboBox::activated, this,
          [this](int index) { setCbDomainString(domainBox_->itemText(index).toStdString()); });
  body->addWidget(domainBox_);

  webHint_ = new QLabel("Press Login to sign in with your Brisca account in your web browser.", this);
  webHint_->setObjectName("webHint");
  webHint_->setWordWrap(true);
  webHint_->setAlignment(Qt::AlignCenter);
  body->addWidget(webHint_);

  usernameTextField_ = new QLineEdit(this);
  usernameTextField_->setObjectName("usernameTextField");
  usernameTextField_->setPlaceholderText("User name (e-mail)");
  connect(usernameTextField_, &QLineEdit::editingFinished, this,
          [this] { setTfUsernameString(usernameTextField_->text().toStdString()); });
  body->addWidget(usernameTextField_);
  passwordTextField_ = new QLineEdit(this);
  passwordTextField_->setObjectName("passwordTextField");
  passwordTextField_->setPlaceholderText("Password");
  passwordTextField_->setEchoMode(QLineEdit::Password);
  // Return in the password field starts a login directly, as the button does.
  connect(passwordTextField_, &QLineEdit::returnPressed, this, [this] { loginButtonPressed(); });
  body->addWidget(passwordTextField_);

  btnRememberMe_ = new QCheckBox("Remember me", this);
  btnRememberMe_->setObjectName("btnRememberMe");
  // setRememberMe's own setChecked also fires toggled; the comparison keeps that from calling
  // setRememberMe a second time.
  connect(btnRememberMe_, &QCheckBox::toggled, this, [this](bool on) {
    if (on != rememberMe_) setRememberMe(on);
  });
  body->addWidget(btnRememberMe_);

  loginButton_ = new QPushButton("Login", this);
  loginButton_->setObjectName("loginButton");
  loginButton_->setDefault(true);
  loginButton_->setCursor(Qt::PointingHandCursor);
  connect(loginButton_, &QPushButton::clicked, this, [this] { loginButtonPressed(); });
  body->addWidget(loginButton_);

  loginLevelIndicator_ = new QProgressBar(this);
  loginLevelIndicator_->setObjectName("loginLevelIndicator");
  loginLevelIndicator_->setRange(0, 30);  // tenths of the 0...3 progress
  loginLevelIndicator_->setTextVisible(false);
  loginLevelIndicator_->hide();
  body->addWidget(loginLevelIndicator_);

  statusText_ = new QLabel(this);
  statusText_->setObjectName("statusText");
  statusText_->setAlignment(Qt::AlignCenter);
  statusText_->setWordWrap(true);
  body->addWidget(statusText_);
  body->addStretch(1);

  auto* links = new QHBoxLayout();
  const auto link = [this](const char* title, const char* name) {
    auto* b = new QPushButton(title, this);
    b->setObjectName(name);
    b->setProperty("link", true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    return b;
  };
  // The switch button's text doubles as the current mode: btnSwitchLoginPressed and offlineLogin
  // compare it with kWebModeTitle, and applyMode keeps it in step with isWebLogin_.
  loginSwitchButton_ = link(kWebModeTitle, "loginSwitchButton");
  connect(loginSwitchButton_, &QPushButton::clicked, this, [this] { btnSwitchLoginPressed(); });
  btnAUP_ = link("Terms of Use", "btnAUP");
  connect(btnAUP_, &QPushButton::clicked, this, [this] { btnAUPPressed(); });
  helpButton_ = link("Help", "helpButton");
  connect(helpButton_, &QPushButton::clicked, this, [this] { helpButtonPressed(); });
  links->addWidget(loginSwitchButton_);
  links->addStretch(1);
  links->addWidget(btnAUP_);
  links->addWidget(helpButton_);
  body->addLayout(links);
}

void HXLoginWindowController::windowDidLoad() {
  // Remember-me from the cache: absent means true, a boolean is used as is, a number counts when
  // non-zero, and any other value means false.
  const auto cached = HXCacheUtils::loadFromCache(defaults_, kRememberMeKey);
  setRememberMe(cached.is_null() ? true : (cached.is_boolean() ? cached.get<bool>() : cached.is_number() && cached.get<double>() != 0));
  textEntryEnabled_ = true;
  isWebLogin_ = true;
  applyMode();

  // An empty host list leaves cbDomainString_ unset until a host is typed or comes from
  // loadLastGoodUser.
  cbDomainOptions_ = hostList();
  domainBox_->clear();
  for (const auto& h : cbDomainOptions_) domainBox_->addItem(qs(h));
  if (!cbDomainOptions_.empty()) setCbDomainString(cbDomainOptions_.front());

  // Runs after the host list is filled, so a saved domain already listed is simply selected, while
  // any other is appended.
  loadLastGoodUser();

  // One check now; the timer repeats it only when an interval is configured.
  reachableNotif();
  if (environment_.reachabilityInterval.count() > 0) {
    reachabilityTimer_->start(static_cast<int>(environment_.reachabilityInterval.count()));
  }
  minimumVersionCheck();

  // Without a configured host the operator must see where to type one.
  setDomainCheckboxHidden(!cbDomainOptions_.empty());
  // When debugging is allowed or no host is configured, the combo box accepts typed hosts;
  // lineEdit() exists only for an editable combo box, hence the check below.
  domainCheckboxEditable_ = settings_.debugAllowed() || cbDomainOptions_.empty();
  domainBox_->setEditable(domainCheckboxEditable_);
  if (domainBox_->isEditable()) {
    connect(domainBox_->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { setCbDomainString(domainBox_->currentText().toStdString()); });
  }

  LoginView::Environment web;
  if (environment_.identityInfo) {
    web.identityInfo = *environment_.identityInfo;
  } else {
    // Without an injected table, the identity providers come from the JSON stored in the defaults.
    web.identityInfo = HXIdentityProvider::tableFromJSON(defaults_.objectForKey(kIdentityProvidersKey));
  }
  web.oidc.extraCAFile = environment_.identityCAFile.value_or(api_.configuration().extraCAFile);
  web.oidc.redirectTimeout = environment_.signInTimeout;
  web.oidc.allowInsecure = allowInsecure_;
  web.openBrowser = environment_.openBrowser;
  loginView_ = LoginView::create(std::move(web));
}

// Injected hosts replace the list entirely. Otherwise the production host comes first, followed,
// outside external builds, by staging, development and second-site hosts; unset hosts are skipped,
// so an external build without a production host gets an empty list.
std::vector<std::string> HXLoginWindowController::hostList() const {
  if (environment_.hosts) return *environment_.hosts;
  std::vector<std::string> out;
  const auto add = [&](const char* key) {
    const std::string h = setting(key);
    if (!h.empty()) out.push_back(h);
  };
  add(kProductionHostKey);
  if (!HXSystemProfileUtils::externalBuild()) {
    add(kStagingHostKey);
    add(kDevelopmentHostKey);
    add(kSecondSiteHostKey);
  }
  return out;
}

void HXLoginWindowController::showWindow() {
  resize(isWebLogin_ ? kWebLoginSize : kLegacySize);
  HXWindowController::showWindow();
  // Focus goes to the login button in web mode, else to the user name when it is empty, else to
  // the password.
  if (isWebLogin_)
    loginButton_->setFocus();
  else if (usernameTextField_->text().isEmpty())
    usernameTextField_->setFocus();
  else
    passwordTextField_->setFocus();
}

void HXLoginWindowController::applyMode() {
  usernameTextField_->setVisible(!isWebLogin_);
  passwordTextField_->setVisible(!isWebLogin_);
  btnRememberMe_->setVisible(!isWebLogin_);
  webHint_->setVisible(isWebLogin_);
  loginSwitchButton_->setText(isWebLogin_ ? kWebModeTitle : kLegacyModeTitle);
  const QSize size = isWebLogin_ ? kWebLoginSize : kLegacySize;
  setMinimumSize(size);
  resize(size);
}

void HXLoginWindowController::setDomainCheckboxHidden(bool hidden) {
  domainCheckboxHidden_ = hidden;
  domainBox_->setVisible(!hidden);
  domainLabel_->setVisible(!hidden);
}

void HXLoginWindowController::updateButton(QPushButton* button, const std::string& title) {
  button->setText(qs(title));
}

std::string HXLoginWindowController::loginStatusString() const { return statusText_->text().toStdString(); }

// An incompatible GPU shakes the window, alerts and disables login; only this method sets
// loginEnabled_ true, so login stays off for this window. A newer-than-supported OS only warns.
void HXLoginWindowController::minimumVersionCheck() {
  loginEnabled_ = true;
  auto& profile = settings_.sysProfileUtils();
  if (!profile.compatibleGPUDetected()) {
    shakeWindow();
    alert("Hardware Not Compatible!!",
          fmt::format("Your {} is not compatible with this version of the software.\n\nPlease download and "
                      "install version 3.11.X from the following link:\n\nStrevio 3.11: {}",
                      profile.machineModelNumber(), setting(kLegacyDownloadKey)));
    loginEnabled_ = false;
    loginButton_->setEnabled(false);
    return;
  }
  if (HXSystemProfileUtils::operatingSystemIsNewerThanSupported()) {
    shakeWindow();
    alert("OSX IS NEWER THAN SUPPORTED!!",
          "Your version of macOS is newer than officially supported.\n\nStrevio may not function as intended. "
          "Contact support for when this version of macOS will be officially supported.");
  }
}

// ---------------------------------------------------------------- controls

void HXLoginWindowController::loginButtonPressed() {
  // loggingIn_ keeps a second press, by button, Return or Enter, from starting another login
  // before the first ends.
  if (!loginEnabled_ || loggingIn_) return;
  HXLogInfo("Login Button Pressed");
  // The fields' latest text counts even when editing has not finished.
  setTfUsernameString(usernameTextField_->text().toStdString());
  if (domainBox_->isEditable() && !domainBox_->currentText().isEmpty())
    setCbDomainString(domainBox_->currentText().toStdString());
  loggingIn_ = true;
  // loginAction runs 100 ms later on this window's event loop; with this window as the timer's
  // context, it is dropped if the window is destroyed first.
  QTimer::singleShot(100, this, [this] { loginAction(); });
}

// The mode is read from the button text. Moving to legacy mode happens in the alert's finish
// callback: the last good user is loaded, then remember-me is turned on, or, if already on, the
// saved password is fetched. Moving back to web mode turns remember-me off.
void HXLoginWindowController::btnSwitchLoginPressed() {
  const std::string title = loginSwitchButton_->text().toStdString();
  if (title == kWebModeTitle) {
    alert("Legacy Login",
          fmt::format("Legacy login will stop working in the future. Please contact {} if you are unable to log "
                      "in with our more secure Brisca login",
                      setting(kSupportEmailKey, "support")),
          [this] {
            isWebLogin_ = false;
            applyMode();
            loadLastGoodUser();
            if (!rememberMe_)
              setRememberMe(true);
            else
              asyncUpdatePasswordForUser(tfUsernameString_);
          });
  } else if (title == kLegacyModeTitle) {
    isWebLogin_ = true;
    applyMode();
    if (rememberMe_) setRememberMe(false);
  }
}

void HXLoginWindowController::helpButtonPressed() {
  environment_.notificationCenter->post("DisplayEmailSupport", nullptr, {{"isSales", false}});
}

void HXLoginWindowController::btnAUPPressed() {
  if (environment_.delegate)
    environment_.delegate->showAccountHelperWindow(setting(kAcceptableUsePolicyKey), "Acceptable Use Policy");
  HXLogInfo("Terms of Use Pressed");
}

void HXLoginWindowController::closeButtonPressed() { close(); }

// F5 shows or hides the host chooser even when hosts are configured; Return or Enter logs in only
// while the login button is enabled and visible, which it is not during a login.
void HXLoginWindowController::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5) {
    setDomainCheckboxHidden(!domainCheckboxHidden_);
    event->accept();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && loginButton_->isEnabled() &&
      loginButton_->isVisible()) {
    loginButtonPressed();
    event->accept();
    return;
  }
  HXWindowController::keyPressEvent(event);
}

void HXLoginWindowController::closeEvent(QCloseEvent* event) {
  loginCleanUp();
  if (loginView_) loginView_->cancel();  // a sign-in waiting for the browser ends with the window
  reachabilityTimer_->stop();
  HXWindowController::closeEvent(event);
}

// The press stores the cursor's offset from the frame's corner; each move with the left button
// held then places the corner at cursor minus offset.
void HXLoginWindowController::mousePressEvent(QMouseEvent* event) {
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void HXLoginWindowController::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
}

// ---------------------------------------------------------------- state setters

void HXLoginWindowController::setRememberMe(bool value) {
  rememberMe_ = value;
  if (btnRememberMe_->isChecked() != value) btnRememberMe_->setChecked(value);
  // Saved as 1 or 0, which windowDidLoad reads back as a non-zero number.
  HXCacheUtils::save(defaults_, value ? 1 : 0, kRememberMeKey);
}

// The probe may block on name resolution, so it runs on a utility queue; its result is applied on
// the main queue only if the window still exists.
void HXLoginWindowController::reachableNotif() {
  auto probe = environment_.internetReachable;
  DispatchQueue::global(DispatchQueue::QoS::Utility)->async([this, alive = alive_, probe] {
    const bool up = probe();
    DispatchQueue::main()->async([this, alive, up] {
      if (*alive) setReachable(up ? 1 : 0);
    });
  });
}

// A repeated value returns early, but a previous -1 never counts as a repeat, so the first result
// always updates the button. Any non-zero value counts as reachable; 0 shows "OFFLINE".
void HXLoginWindowController::setReachable(int value) {
  const int previous = reachable_;
  reachable_ = value;
  if (value == previous && previous != -1) return;
  HXLogInfo("Internet reachable: {}", value != 0 ? "true" : "false");
  updateButton(loginButton_, value != 0 ? "Login" : "OFFLINE");
}

// A user name found in reservedNames_ with a non-empty host is not kept: on a later main-queue
// turn it clears the field and replaces the domain list with that single host, shown. Any other
// value becomes the user name and is mirrored to the field.
void HXLoginWindowController::setTfUsernameString(const std::string& value) {
  const auto reserved = reservedNames_.find(value);
  if (reserved != reservedNames_.end() && !reserved->second.empty()) {
    HXLogInfo("Switching domains: {}", reserved->second);
    const std::string host = reserved->second;
    onMain([this, host] {
      tfUsernameString_.clear();
      usernameTextField_->clear();
      cbDomainOptions_ = {host};
      domainBox_->clear();
      domainBox_->addItem(qs(host));
      setCbDomainString(host);
      setDomainCheckboxHidden(false);
    });
    return;
  }
  tfUsernameString_ = value;
  if (usernameTextField_->text().toStdString() != value) usernameTextField_->setText(qs(value));
}

std::string HXLoginWindowController::tfUsernameString() const { return tfUsernameString_; }

void HXLoginWindowController::setTfPasswordString(const std::string& value) {
  passwordTextField_->setText(qs(value));
}

std::string HXLoginWindowController::tfPasswordString() const { return passwordTextField_->text().toStdString(); }

// A listed value is selected. An unlisted non-empty one is appended to the options and the combo
// box, and the call is repeated on a later main-queue turn, where the value is found and selected;
// an unlisted empty value changes nothing.
void HXLoginWindowController::setCbDomainString(const std::string& value) {
  if (std::find(cbDomainOptions_.begin(), cbDomainOptions_.end(), value) != cbDomainOptions_.end()) {
    cbDomainString_ = value;
    const int index = domainBox_->findText(qs(value));
    if (index >= 0) domainBox_->setCurrentIndex(index);
    return;
  }
  if (value.empty()) return;
  cbDomainOptions_.push_back(value);
  domainBox_->addItem(qs(value));
  onMain([this, value] { setCbDomainString(value); });
}

std::string HXLoginWindowController::cbDomainString() const { return cbDomainString_; }

// ---------------------------------------------------------------- progress and failures

void HXLoginWindowController::configureViewForLoggingIn() {
  loggingIn_ = true;
  textEntryEnabled_ = false;
  usernameTextField_->setEnabled(false);
  passwordTextField_->setEnabled(false);
  domainBox_->setEnabled(false);
  btnRememberMe_->setEnabled(false);
  loginSwitchButton_->setEnabled(false);
  loginButton_->hide();
  loginButton_->setEnabled(false);
  loginLevelIndicator_->show();
  statusText_->setStyleSheet("color: white;");
  statusText_->setText("Logging in...");
  loginProgress_ = 0;
  loginLevelIndicator_->setValue(0);
  loginProgressTimer_->stop();
  loginProgressTimer_->start();
}

// With 100 ms ticks, about 30 ticks (3 s) bring the bar to 30 of 30; the first tick past 3.0 stops
// the timer, leaving the bar full.
void HXLoginWindowController::updateLoginLevel() {
  loginProgress_ += 0.1f;
  if (loginProgress_ <= 3.0f) {
    loginLevelIndicator_->setValue(static_cast<int>(loginProgress_ * 10 + 0.5f));
  } else {
    loginProgressTimer_->stop();
  }
}

void HXLoginWindowController::loginCleanUp() { loginProgressTimer_->stop(); }

// The animation is parented to this window and deletes itself when done. dx is 2% of the width, at
// least 1: a 405-pixel window moves 8 pixels each way, left at 1/16 and right at 3/16 of each 100
// ms shake.
void HXLoginWindowController::shakeWindow() {
  auto* animation = new QPropertyAnimation(this, "pos", this);
  const QPoint origin = pos();
  const int dx = std::max(1, width() * 2 / 100);
  animation->setDuration(400);  // 4 shakes of 0.1 s
  animation->setKeyValueAt(0, origin);
  for (int i = 0; i < 4; ++i) {
    animation->setKeyValueAt((i + 0.25) / 4, origin - QPoint(dx, 0));
    animation->setKeyValueAt((i + 0.75) / 4, origin + QPoint(dx, 0));
  }
  animation->setKeyValueAt(1, origin);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HXLoginWindowController::loginFailedWithMessage(const std::string& message) {
  HXLogInfo("Login failed:{}", message);
  // Bumping the attempt makes any callback still pending for the failed attempt return without
  // effect.
  ++loginAttempt_;
  loggingIn_ = false;
  loginCleanUp();
  textEntryEnabled_ = true;
  usernameTextField_->setEnabled(true);
  passwordTextField_->setEnabled(true);
  domainBox_->setEnabled(true);
  btnRememberMe_->setEnabled(true);
  loginSwitchButton_->setEnabled(true);
  loginButton_->show();
  loginButton_->setEnabled(loginEnabled_);
  loginLevelIndicator_->hide();
  shakeWindow();

  std::string title;
  std::string body = "For further assistance please contact Technical Support.";
  // The title is chosen by substring, first match wins: "upgrade", then "timed out" (which also
  // marks the network unreachable, so the next login goes offline), then the identity service's
  // name, else a credentials message.
  if (message.find("upgrade") != std::string::npos) {
    title = "Login Failed:  Upgrade Required";
    body = "Your version of Strevio is no longer supported.  Please update by pressing (Command + U) or "
           "downloading the latest version from " +
           setting(kMakerWebsiteKey, "our web site") + ". \n\nContact support for further assistance.";
  } else if (message.find("timed out") != std::string::npos) {
    setReachable(0);
    title = "Login Failed:  Network timeout";
    body = "Check your network configuration or login OFFLINE.";
  } else if (message.find(LoginView::kIdentityServiceName) != std::string::npos) {
    title = "Login Failed: There was a problem authorizing your account.";
  } else {
    title = "Login Failed:  Please verify that the domain, username and password are correct.";
  }
  alert(title, body);
  statusText_->setStyleSheet("color: #ff5a5a;");
  statusText_->setText(qs(title));
}

// ---------------------------------------------------------------- the login

void HXLoginWindowController::loginAction() {
  // loginAttempt_ is bumped for the new attempt; every callback of this login compares its copy
  // with it.
  configureViewForLoggingIn();
  const uint64_t attempt = ++loginAttempt_;
  // An unreachable or not yet known state (0 or -1) goes straight to the offline check without
  // probing.
  if (reachable_ <= 0) return offlineLogin();
  // The general internet state, queried now, off the main thread.
  auto probe = environment_.internetReachable;
  auto hostProbe = environment_.hostReachable;
  const std::string entered = cbDomainString_;
  // Probing may block, so it runs on a background queue, working only on the copies made above;
  // the host is parsed and probed only when the internet check passed.
  DispatchQueue::global(DispatchQueue::QoS::UserInitiated)->async([=, this, alive = alive_] {
    const bool online = probe();
    const auto host = online ? HXLoginHost::parse(entered) : std::nullopt;
    const bool hostUp = host && hostProbe(host->host);
    DispatchQueue::main()->async([=, this] {
      // Outcomes in order: no internet goes offline, an unparsable entry or an unresolvable host
      // fails the login, else services start and the chosen mode's login begins.
      if (!*alive || attempt != loginAttempt_) return;
      if (!online) return offlineLogin();
      if (!host) {
        HXLogInfo("Domain entered does not match expected pattern: {}", entered);
        return loginFailedWithMessage(fmt::format("{} is unreachable.", entered));
      }
      if (!hostUp) {
        HXLogInfo("Domain not reachable: {}", entered);
        return loginFailedWithMessage(fmt::format("{} is unreachable.", host->host));
      }
      if (environment_.delegate) environment_.delegate->initializeServices(settings_.currentSessionIsOffline());
      if (isWebLogin_)
        loginWithWebSignIn(*host);
      else
        loginWithUsername(tfUsernameString_, tfPasswordString(), *host);
    });
  });
}

// Marks the session offline first. Legacy mode needs the typed name, password and domain to match
// the offline store; web mode skips the check. Success is reported only through the delegate.
void HXLoginWindowController::offlineLogin() {
  settings_.setCurrentSessionIsOffline(true);
  const bool webMode = loginSwitchButton_->text().toStdString() == kWebModeTitle;
  if (!webMode && !validateCredentialsWithDB()) return loginFailedWithMessage(kOfflineFailure);
  if (environment_.delegate) {
    environment_.delegate->initializeServices(true);
    loggingIn_ = false;
    environment_.delegate->loginSuccessful();
  }
}

void HXLoginWindowController::loginWithUsername(const std::string& username, const std::string& password,
                                                const HXLoginHost& host) {
  const uint64_t attempt = loginAttempt_;
  // A completion for a destroyed window or an older attempt is dropped; a success passes the typed
  // user name on with legacy set.
  client_->loginWithUsername(username, password, host,
                             [this, alive = alive_, attempt, username, host](const HXLoginClient::Outcome& outcome) {
                               if (!*alive || attempt != loginAttempt_) return;
                               if (!outcome.ok()) return loginFailedWithMessage(outcome.failureMessage);
                               acceptLoginResponse(outcome.loginInfo, username, host.host, true);
                             });
}

// Two steps: the browser sign-in yields a bearer token and e-mail, which HXLoginClient then
// exchanges with the chosen host; an empty token fails the login. A successful web login turns
// remember-me off.
void HXLoginWindowController::loginWithWebSignIn(const HXLoginHost& host) {
  const uint64_t attempt = loginAttempt_;
  loginView_->setDomain(host.host);
  loginView_->loginWithCompletionHandler([this, alive = alive_, attempt, host] {
    if (!*alive || attempt != loginAttempt_) return;
    const std::string token = loginView_->bearerToken();
    if (token.empty())
      return loginFailedWithMessage(std::string("Failed to recieve response from ") +
                                    LoginView::kIdentityServiceName + ".");
    const std::string email = loginView_->username();
    client_->authorizeWebUser(token, email, host,
                              [this, alive, attempt, email, host](const HXLoginClient::Outcome& outcome) {
                                if (!*alive || attempt != loginAttempt_) return;
                                if (!outcome.ok()) return loginFailedWithMessage(outcome.failureMessage);
                                setRememberMe(false);
                                acceptLoginResponse(outcome.loginInfo, email, host.host, false);
                              });
  });
}

// HXLoginClient decides acceptance and returns a failure text when it rejects. On success the
// credentials are saved for offline use, then either the EULAs are shown or the login finishes.
void HXLoginWindowController::acceptLoginResponse(const std::shared_ptr<NZLoginInfo>& info,
                                                  const std::string& username, const std::string& domain,
                                                  bool legacy) {
  if (const auto failure = HXLoginClient::acceptLoginResponse(settings_, info, username, domain))
    return loginFailedWithMessage(*failure);
  addAuthCredToDB();
  if (legacy) HXLogInfo("User - {} - successfully authenticated.", username);
  HXLogInfo("Debug Allowed? {}", settings_.debugAllowed() ? "true" : "false");
  HXLogInfo("{}", client_->cookieLogLine());
  if (!info->eula().empty())
    loginFinishedWithEULAArray(info->eula());
  else
    configureAndGoToVorn();
}

// Example: {"a", "b"} logs "a, b". An EULA window already open is detached from this delegate
// before it closes, so its close cannot report back, and is then replaced.
void HXLoginWindowController::loginFinishedWithEULAArray(const std::vector<std::string>& eulas) {
  std::string list;
  for (const auto& e : eulas) list += (list.empty() ? "" : ", ") + e;
  HXLogInfo("EULA(s) need to be approved before login: {}", list);
  if (eulaWindowController_) {
    eulaWindowController_->setEulaDelegate(nullptr);
    eulaWindowController_->close();
    eulaWindowController_->deleteLater();
  }
  eulaWindowController_ =
      new HXWebViewWindowController(eulas, {&api_, environment_.notificationCenter});
  eulaWindowController_->setEulaDelegate(this);
  eulaWindowController_->showWindow();
}

// Accepting and declining close the EULA window the same way, then finish or fail the login.
void HXLoginWindowController::eulasAccepted() {
  if (eulaWindowController_) {
    eulaWindowController_->setEulaDelegate(nullptr);
    eulaWindowController_->close();
    eulaWindowController_->deleteLater();
  }
  configureAndGoToVorn();
}

void HXLoginWindowController::eulasDeclined() {
  if (eulaWindowController_) {
    eulaWindowController_->setEulaDelegate(nullptr);
    eulaWindowController_->close();
    eulaWindowController_->deleteLater();
  }
  loginFailedWithMessage(kEULADeclined);
}

// The chat connection starts only when the login response has a user with all four chat fields
// non-null.
void HXLoginWindowController::configureAndGoToVorn() {
  const auto response = settings_.loginResponse();
  const auto user = response ? response->user() : nullptr;
  if (user && environment_.chat && !user->identifier().is_null() && !user->jid().is_null() &&
      !user->chat_server().is_null() && !user->chat_token().is_null()) {
    environment_.chat->connectToXmppServer(static_cast<int32_t>(NZBaseDictionary::integerValue(user->identifier())),
                                           NZBaseDictionary::stringValue(user->jid()).value_or(""),
                                           NZBaseDictionary::stringValue(user->chat_server()).value_or(""),
                                           NZBaseDictionary::stringValue(user->chat_token()).value_or(""));
  }
  if (response) HXLogInfo("{}", response->DebugString());
  settings_.setCurrentSessionIsOffline(false);
  loggingIn_ = false;
  const auto alive = alive_;  // the application may delete this window in loginSuccessful
  if (environment_.delegate) environment_.delegate->loginSuccessful();
  // From here only the local copy of the flag is read; a destroyed window skips filling the
  // progress bar.
  if (!*alive) {
    HXLogInfo("<APP LAUNCH COMPLETE>");
    return;
  }
  loginProgress_ = 3;
  loginLevelIndicator_->setValue(30);
  HXLogInfo("<APP LAUNCH COMPLETE>");
}

// ---------------------------------------------------------------- offline store

bool HXLoginWindowController::validateCredentialsWithDB() {
  return store_->validateCredentials(tfUsernameString_, tfPasswordString(), cbDomainString_);
}

// Every value is copied on the main thread before the background task. Settings held by a
// shared_ptr are reached through a weak reference and skipped once gone; others are used directly.
// backgroundWork_ counts tasks still running, and an unlock code is applied only when the store
// returns a non-empty one.
void HXLoginWindowController::addAuthCredToDB() {
  const std::string password = tfPasswordString();
  const std::string username = settings_.username();
  const std::string domain = settings_.domain();
  const bool remember = rememberMe_;
  auto store = store_;
  // May still be writing after the hand-over: the store goes with the task, and the
  // settings are the process-wide ones or held through their owner.
  const std::weak_ptr<HXSettings> owned = settings_.weak_from_this();
  HXSettings* unowned = owned.expired() ? &settings_ : nullptr;
  auto pending = backgroundWork_;
  pending->fetch_add(1);
  DispatchQueue::global(DispatchQueue::QoS::Background)->async([=] {
    std::string unlock;
    store->addAuthCred(username, domain, password, remember, &unlock);
    if (!unlock.empty()) {
      if (unowned) {
        unowned->setApplicationUnlockCode(unlock);
      } else if (const auto settings = owned.lock()) {
        settings->setApplicationUnlockCode(unlock);
      }
    }
    pending->fetch_sub(1);
  });
}

// Without a saved user the user name field is cleared; with one, its domain is selected first,
// being appended when unlisted, and then its name is filled in.
void HXLoginWindowController::loadLastGoodUser() {
  if (const auto last = store_->lastGoodUser()) {
    setCbDomainString(last->domain);
    setTfUsernameString(last->name);
  } else {
    setTfUsernameString("");
  }
}

// The password is read off the main thread; it is filled in only if the password field is still
// empty and the user name field still shows the same name.
void HXLoginWindowController::asyncUpdatePasswordForUser(const std::string& username) {
  auto store = store_;
  const std::string domain = cbDomainString_;
  DispatchQueue::global(DispatchQueue::QoS::Utility)->async([this, alive = alive_, store, domain, username] {
    const std::string password = store->retrievePassword(domain, username);
    DispatchQueue::main()->async([this, alive, password, username] {
      // What the operator typed meanwhile wins over the saved password.
      if (*alive && tfPasswordString().empty() && usernameTextField_->text().toStdString() == username)
        setTfPasswordString(password);
    });
  });
}
