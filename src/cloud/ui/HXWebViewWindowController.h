// The agreement window: shows the EULA pages of a login answer one after the other
// (fetched through the cloud client, so with the session cookie), submits each page's
// form when the operator accepts and reads the platform's answer header
// "NZ-EULA-Accepted". It also shows a single page given by URL. GUI thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/HXEULAForm.h"
#include "foundation/ui/HXWindowController.h"

class NZAPI;
class QLabel;
class QPushButton;
class QTextBrowser;
class HXWebViewWindowControllerEULADelegate;

class HXWebViewWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr const char* kAcceptedHeader = "NZ-EULA-Accepted";

  struct Environment {
    NZAPI* api = nullptr;  // NZAPI::sharedManager()
    NotificationCenter* notificationCenter = nullptr;
  };

  // Agreement mode.
  HXWebViewWindowController(std::vector<std::string> eulaArray, Environment environment);
  // Single-page mode.
  HXWebViewWindowController(std::string destination, const std::string& title, Environment environment);
  ~HXWebViewWindowController() override;

  void setEulaDelegate(HXWebViewWindowControllerEULADelegate* delegate) { eulaDelegate_ = delegate; }
  const std::vector<std::string>& eulaArray() const { return eulaArray_; }
  uint64_t currentEULAIndex() const { return currentEULAIndex_; }
  bool formSubmitted() const { return formSubmitted_; }

  // Loads the first page (done by the constructors).
  void windowDidLoad();
  void showNextEULA();
  // Submits the form of the page on screen (the Accept button).
  void submitForm();
  // A plain navigation inside the page: loaded without any outcome.
  void followLink(const QUrl& url);

  QTextBrowser* webView() const { return webView_; }
  QPushButton* acceptButton() const { return acceptButton_; }
  QPushButton* declineButton() const { return declineButton_; }
  // True while a page or a form answer is loading.
  bool isLoading() const { return loading_ > 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildWindow();
  void updateTitle();
  void loadPage(const std::string& url);
  // One outcome per window: later ones (a late answer after a close) are dropped.
  void sendOutcome(bool accepted);

  Environment environment_;
  NZAPI& api_;
  HXWebViewWindowControllerEULADelegate* eulaDelegate_ = nullptr;
  std::vector<std::string> eulaArray_;
  uint64_t currentEULAIndex_ = 0;
  bool formSubmitted_ = false;
  std::optional<std::string> theDestination_;
  std::string currentURL_;
  std::optional<HXEULAForm> currentForm_;
  bool outcomeSent_ = false;
  int loading_ = 0;
  uint64_t generation_ = 0;  // answers of an earlier page are ignored
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QLabel* titleLabel_ = nullptr;
  QTextBrowser* webView_ = nullptr;
  QPushButton* acceptButton_ = nullptr;
  QPushButton* declineButton_ = nullptr;
};
