/*
 * Shows cloud web pages loaded through NZAPI in two modes. In agreement mode each URL of eulaArray
 * is fetched in turn, the page's form is parsed, and Accept submits it. The answer header then
 * decides whether the next agreement follows or the whole set is declined. In single-page mode one
 * destination is shown, and Accept stays disabled. generation_ makes answers of superseded loads
 * be ignored, the shared alive_ flag stops callbacks from touching a destroyed window, and
 * sendOutcome reports at most one result to the delegate.
 */
#include "cloud/ui/HXWebViewWindowController.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "cloud/NZAPI.h"
#include "cloud/NZAPIOperation.h"
#include "cloud/ui/HXWebViewWindowControllerEULADelegate.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

// Without an injected client the shared manager is used.
NZAPI& apiOf(NZAPI* api) { return api ? *api : NZAPI::sharedManager(); }

}  // namespace

HXWebViewWindowController::HXWebViewWindowController(std::vector<std::string> eulaArray, Environment environment)
    : HXWindowController("HXWebViewWindowController", nullptr, environment.notificationCenter),
      environment_(environment),
      api_(apiOf(environment.api)),
      eulaArray_(std::move(eulaArray)) {
  buildWindow();
  windowDidLoad();
}

HXWebViewWindowController::HXWebViewWindowController(std::string destination, const std::string& title,
                                                     Environment environment)
    : HXWindowController("HXWebViewWindowController", nullptr, environment.notificationCenter),
      environment_(environment),
      api_(apiOf(environment.api)),
      theDestination_(std::move(destination)) {
  buildWindow();
  setWindowTitle(QString::fromStdString(title));
  windowDidLoad();
}

// Queued network answers and the deferred decline hold this flag and return early once it is
// false.
HXWebViewWindowController::~HXWebViewWindowController() { *alive_ = false; }

void HXWebViewWindowController::buildWindow() {
  setWindowFlag(Qt::WindowStaysOnTopHint, true);  // floating, above normal windows
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet("HXWebViewWindowController { background: black; } QLabel { color: white; }");
  setAcceptDrops(false);
  resize(720, 640);

  auto* layout = new QVBoxLayout(this);
  titleLabel_ = new QLabel(this);
  titleLabel_->setObjectName("eulaTitle");
  QFont font = titleLabel_->font();
  font.setPointSize(14);
  font.setBold(true);
  titleLabel_->setFont(font);
  layout->addWidget(titleLabel_);

  webView_ = new QTextBrowser(this);
  webView_->setObjectName("webView");
  // Link clicks are not followed by the browser; they arrive through anchorClicked and are loaded
  // by followLink through the cloud client.
  webView_->setOpenLinks(false);
  webView_->setAcceptDrops(false);  // nothing may be dropped into the page
  webView_->viewport()->setAcceptDrops(false);
  connect(webView_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { followLink(url); });
  layout->addWidget(webView_, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  declineButton_ = new QPushButton("Decline", this);
  acceptButton_ = new QPushButton("Accept", this);
  acceptButton_->setDefault(true);
  // Accept stays off until a loaded agreement page yields a parseable form.
  acceptButton_->setEnabled(false);
  // Declining is just closing; closeEvent reports the decline.
  connect(declineButton_, &QPushButton::clicked, this, [this] { close(); });
  connect(acceptButton_, &QPushButton::clicked, this, [this] { submitForm(); });
  buttons->addWidget(declineButton_);
  buttons->addWidget(acceptButton_);
  layout->addLayout(buttons);
}

void HXWebViewWindowController::updateTitle() {
  // Counts the agreements not yet accepted, for example 3 URLs at index 1 gives "2 EULA(s) To
  // Approve". The guard yields 0 once the index reaches the size instead of wrapping the unsigned
  // subtraction.
  const auto left = eulaArray_.size() > currentEULAIndex_ ? eulaArray_.size() - currentEULAIndex_ : 0;
  const QString title = QString::fromStdString(fmt::format("{} EULA(s) To Approve", left));
  setWindowTitle(title);
  titleLabel_->setText(title);
}

void HXWebViewWindowController::windowDidLoad() {
  if (!eulaArray_.empty()) {
    updateTitle();
    loadPage(eulaArray_.front());
  } else if (theDestination_) {
    HXLogInfo("Showing destination at: {}", *theDestination_);
    titleLabel_->setText(windowTitle());
    loadPage(*theDestination_);
  }
}

void HXWebViewWindowController::loadPage(const std::string& url) {
  // Each load takes a new generation, so an answer of any earlier load or submission is dropped.
  const uint64_t generation = ++generation_;
  currentURL_ = url;
  currentForm_.reset();
  acceptButton_->setEnabled(false);
  webView_->setHtml("<p style='color:gray'>Loading…</p>");
  NZAPIError error;
  auto request = api_.requestWithMethod("GET", url, nullptr, &error);
  // When no request can be built, the error is shown and loading_ is left unchanged.
  if (!request) {
    webView_->setHtml(QString("<p>This page cannot be shown: %1</p>")
                          .arg(QString::fromStdString(error.localizedDescription).toHtmlEscaped()));
    return;
  }
  request->responseKind = NZAPIRequest::ResponseKind::Data;
  ++loading_;
  auto done = [this, alive = alive_, generation, url](const NZAPIOperation& op, std::optional<NZAPIError> failure) {
    // After destruction the callback returns without touching any member.
    if (!*alive) return;
    // The counter drops before the generation check, so stale answers still end the loading state.
    --loading_;
    if (generation != generation_) return;
    if (failure) {
      HXLogError("EULA page failed to load: {}", failure->localizedDescription);
      webView_->setHtml(QString("<p>The agreement could not be loaded: %1</p>")
                            .arg(QString::fromStdString(failure->localizedDescription).toHtmlEscaped()));
      return;
    }
    const std::string html = op.responseData();
    webView_->setHtml(QString::fromStdString(html));
    HXEULAForm form;
    // If parsing fails, currentForm_ stays empty from the reset above, and Accept stays off.
    if (HXEULAForm::parse(html, url, form)) currentForm_ = form;
    acceptButton_->setEnabled(currentForm_.has_value() && !eulaArray_.empty());
  };
  api_.enqueue(
      std::move(*request), [done](const NZAPIOperation& op, const nlohmann::json&) { done(op, std::nullopt); },
      [done](const NZAPIOperation& op, const NZAPIError& e) { done(op, e); });
}

void HXWebViewWindowController::followLink(const QUrl& url) {
  // Relative links are resolved against the page on screen.
  const std::string target = HXEULAForm::resolve(currentURL_, url.toString().toStdString());
  loadPage(target);  // a plain navigation: no outcome
}

void HXWebViewWindowController::submitForm() {
  // A second click, a page without a form, or an outcome already reported does nothing.
  if (!currentForm_ || formSubmitted_ || outcomeSent_) return;
  HXLogInfo("EULA form submitted.");
  formSubmitted_ = true;
  acceptButton_->setEnabled(false);
  // Copied because a link followed during the submission resets currentForm_.
  const HXEULAForm form = *currentForm_;
  std::optional<NZAPIRequest> request;
  NZAPIError error;
  if (form.method == "GET") {
    std::string url = form.action;
    // The fields become the query string, joined with "&" when the action already has a "?".
    if (!form.fields.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + form.encodedBody();
    request = api_.requestWithMethod("GET", url, nullptr, &error);
  } else {
    request = api_.requestWithMethod("POST", form.action, nullptr, &error);
    if (request) {
      request->body = form.encodedBody();
      request->setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    }
  }
  if (!request) {
    HXLogError("EULA form cannot be sent: {}", error.localizedDescription);
    // A request that cannot be built declines the set, and formSubmitted_ stays true.
    return sendOutcome(false);
  }
  request->responseKind = NZAPIRequest::ResponseKind::Data;
  // The generation is not advanced, so following a link or closing the window after submitting
  // makes this answer be ignored.
  const uint64_t generation = generation_;
  ++loading_;
  auto done = [this, alive = alive_, generation](const NZAPIOperation& op, std::optional<NZAPIError> failure) {
    if (!*alive) return;
    --loading_;
    if (generation != generation_ || outcomeSent_) return;
    // Only a failure without any HTTP status declines directly; a failure with a status still
    // shows the body and is judged by the header like a success.
    if (failure && op.statusCode() == 0) {
      HXLogError("EULA form answer failed: {}", failure->localizedDescription);
      return sendOutcome(false);
    }
    webView_->setHtml(QString::fromStdString(op.responseData()));
    if (op.responseHeader(kAcceptedHeader))
      showNextEULA();
    else
      sendOutcome(false);
  };
  api_.enqueue(
      std::move(*request), [done](const NZAPIOperation& op, const nlohmann::json&) { done(op, std::nullopt); },
      [done](const NZAPIOperation& op, const NZAPIError& e) { done(op, e); });
}

void HXWebViewWindowController::showNextEULA() {
  // After the last agreement the index equals the size, the title shows 0 and acceptance is
  // reported; formSubmitted_ is cleared only when another page follows.
  ++currentEULAIndex_;
  updateTitle();
  if (currentEULAIndex_ < eulaArray_.size()) {
    formSubmitted_ = false;
    loadPage(eulaArray_[currentEULAIndex_]);
    return;
  }
  sendOutcome(true);
}

void HXWebViewWindowController::sendOutcome(bool accepted) {
  if (outcomeSent_) return;
  outcomeSent_ = true;
  // Without a delegate the outcome still counts as sent, so none is reported later.
  if (!eulaDelegate_) return;
  if (accepted)
    eulaDelegate_->eulasAccepted();
  else
    eulaDelegate_->eulasDeclined();
}

void HXWebViewWindowController::closeEvent(QCloseEvent* event) {
  event->accept();
  // In single-page mode, or once an outcome is known, closing reports nothing.
  if (outcomeSent_ || eulaArray_.empty()) return;
  // Also after a submission: an answer that never comes would otherwise leave the
  // login waiting. The decline runs after the close, like the operator's own close.
  ++generation_;
  outcomeSent_ = true;
  auto* delegate = eulaDelegate_;
  // The delegate pointer is captured now, and the alive flag is checked when the task runs, since
  // the window may be deleted by then.
  DispatchQueue::main()->async([alive = alive_, delegate] {
    if (*alive && delegate) delegate->eulasDeclined();
  });
}
