/*
 * Shows one of the cloud platform's broadcast web pages in a window with its own web profile. The
 * constructor takes the selected broadcast's title and, for an edit page, its integer identifier
 * from the service. windowDidLoad then builds the profile, page and view, copies the session
 * cookies and starts the load. Each finished load asks the service for the page's broadcast
 * identifier, and only the answer for the latest load is kept. closeEvent reports the last
 * identifier to the service and then calls the owner's callback, once.
 */
#include "destinations/ui/HXBroadcastEditWindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkCookie>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

#include "cloud/NZAPI.h"
#include "cloud/NZCertificateTrust.h"
#include "destinations/HXTessaryStreamingService.h"
#include "destinations/ui/HXBroadcastEditPage.h"
#include "foundation/HXUrl.h"
#include "platform/Log.h"
#include "transport/HXBaseBroadcast.h"

HXBroadcastEditWindowController::HXBroadcastEditWindowController(Kind kind, std::string broadcastURL,
                                                                 std::weak_ptr<HXTessaryStreamingService> service,
                                                                 Closing closing, QWidget* parent)
    : HXWindowController("HXBroadcastEditWindowController", parent),
      kind_(kind),
      broadcastURL_(std::move(broadcastURL)),
      service_(std::move(service)),
      closing_(std::move(closing)) {
  std::string broadcastTitle;
  if (auto s = service_.lock()) {
    caFile_ = s->pageClient().configuration().extraCAFile;
    if (auto selected = s->selectedBroadcast()) {
      broadcastTitle = selected->title().value_or("");
      const nlohmann::json id = selected->identifier();
      // Only an edit page starts with a known identifier, and only when the JSON value is an
      // integer; other pages get theirs from identifierRead.
      if (kind_ == Kind::Edit && id.is_number_integer()) broadcastIdentifier_ = id.get<int64_t>();
    }
  }
  const std::string title = titleFor(kind_, broadcastTitle);
  setWindowTitle(QString::fromStdString(title));
  // Floats above the production window, as the platform's forms are filled in.
  setWindowFlag(Qt::WindowStaysOnTopHint);
  resize(1000, 720);
  HXLogInfo("{} webview opened.", title);
}

HXBroadcastEditWindowController::~HXBroadcastEditWindowController() {
  HXLogInfo("webview dealloc");
  if (webView_) webView_->stop();
  // The page goes before its profile.
  delete webView_;
  delete page_;
  delete profile_;
}

std::string HXBroadcastEditWindowController::titleFor(Kind kind, const std::string& broadcastTitle) {
  switch (kind) {
    case Kind::Create: return "Create New Broadcast";
    case Kind::Edit: return "Edit Broadcast - " + broadcastTitle;
    case Kind::Finish: break;
  }
  // Kind::Finish breaks out of the switch to reach this return, as does any value the switch does
  // not list.
  return "Finish Broadcast - " + broadcastTitle;
}

void HXBroadcastEditWindowController::windowDidLoad() {
  // A second call finds the view already built and does nothing, so the page is loaded once.
  if (webView_) return;
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  // Off the record: the session lives in memory and goes with the window.
  profile_ = new QWebEngineProfile();
  page_ = new HXBroadcastEditPage(profile_);
  webView_ = new QWebEngineView();
  webView_->setPage(page_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(webView_);
  // The signals are connected before the load starts, so the first loadFinished and any
  // certificate error of the first request are caught.
  connect(page_, &HXBroadcastEditPage::formSubmitted, this, [this] { formSubmitted_ = true; });
  connect(page_, &QWebEnginePage::loadFinished, this, &HXBroadcastEditWindowController::navigationFinished);
  connect(page_, &QWebEnginePage::certificateError, this, &HXBroadcastEditWindowController::certificateError);
  // The cookies are handed to the new profile before load(), so the page's first request can carry
  // the signed-in session.
  handOverSession();
  webView_->load(QUrl(QString::fromStdString(broadcastURL_)));
}

void HXBroadcastEditWindowController::handOverSession() {
  auto service = service_.lock();
  const QUrl url(QString::fromStdString(broadcastURL_));
  if (!service || !url.isValid() || url.host().isEmpty()) return;
  QUrl origin;
  origin.setScheme(url.scheme());
  origin.setHost(url.host());
  origin.setPort(url.port());
  origin.setPath("/");
  int count = 0;
  for (const auto& c : service->pageClient().cookiesForHost(url.host().toStdString())) {
    QNetworkCookie cookie(QByteArray::fromStdString(c.name), QByteArray::fromStdString(c.value));
    // No domain: a host-only cookie, sent to the platform's host and nowhere else.
    cookie.setPath(QString::fromStdString(c.path.empty() ? "/" : c.path));
    cookie.setSecure(c.secure);
    cookie.setHttpOnly(c.httpOnly);
    // An expiry of zero or less leaves the cookie without an expiration date, so it lasts only as
    // long as the profile.
    if (c.expiresEpochSec > 0) cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(c.expiresEpochSec));
    profile_->cookieStore()->setCookie(cookie, origin);
    ++count;
  }
  HXLogInfo("Broadcast page session: {} cookie(s) for {}", count, url.host().toStdString());
}

void HXBroadcastEditWindowController::navigationFinished(bool ok) {
  const std::string url = page_->url().toString().toStdString();
  HXLogInfo("webView:didFinishNavigation::{}{}", HXUrl::maskedForLog(url), ok ? "" : " (failed)");
  auto service = service_.lock();
  if (!service || closed_) return;
  // Each load gets a new number. If loads 1 and 2 both wait for an answer, the answer for load 1
  // arrives with loads_ already at 2 and identifierRead drops it.
  const uint64_t load = ++loads_;
  // The QPointer becomes null if the window is deleted before the answer comes, and the queued
  // call then does nothing.
  QPointer<HXBroadcastEditWindowController> self(this);
  service->pageBroadcastIdentifier(url, [self, load](int64_t identifier) {
    // The client answers on its completion queue; the window is read on the GUI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, load, identifier] {
          if (self) self->identifierRead(load, identifier);
        },
        Qt::QueuedConnection);
  });
}

void HXBroadcastEditWindowController::identifierRead(uint64_t load, int64_t identifier) {
  if (load != loads_ || closed_) return;
  HXLogInfo("webView:decidePolicyForNavigationResponse: NZ-Broadcast-id {}", identifier);
  broadcastIdentifier_ = identifier;
  ++pagesRead_;
  // Closing waits for an identifier read after the submission, so the identifier reported on close
  // is the one the following page names.
  if (formSubmitted_) close();
}

void HXBroadcastEditWindowController::certificateError(const QWebEngineCertificateError& error) {
  // Only what the cloud client itself trusts (the system store is Chromium's own).
  const QUrl url = error.url();
  std::vector<std::vector<uint8_t>> chain;
  for (const auto& cert : error.certificateChain()) {
    const QByteArray der = cert.toDer();
    chain.emplace_back(der.begin(), der.end());
  }
  auto copy = error;
  // The chain is accepted only when a CA file is configured and NZCertificateTrust accepts the DER
  // chain for this host; every other case is rejected.
  if (!caFile_.empty() && NZCertificateTrust::chainTrustedForHost(chain, url.host().toStdString(), caFile_)) {
    copy.acceptCertificate();
    return;
  }
  HXLogError("Broadcast page certificate refused for {}: {}", url.host().toStdString(),
             error.description().toStdString());
  copy.rejectCertificate();
}

void HXBroadcastEditWindowController::closeEvent(QCloseEvent* event) {
  HXWindowController::closeEvent(event);
  // The base class may refuse the close. closed_ makes the report to the service and the callback
  // run once, even when close events repeat.
  if (!event->isAccepted() || closed_) return;
  closed_ = true;
  if (webView_) webView_->stop();
  if (auto service = service_.lock()) service->broadcastPageClosed(broadcastIdentifier_);
  // The callback runs last because the owner may schedule this window's deletion from it.
  if (closing_) closing_(this);
}
