// The agreement window against the fake cloud platform's agreement pages.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

#include "cloud/NZAPI.h"
#include "cloud/ui/HXWebViewWindowController.h"
#include "cloud/ui/HXWebViewWindowControllerEULADelegate.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "servers/CloudFakeServer.h"
#include "support/CloudServerTest.h"
#include "support/UiEventually.h"

namespace {

using namespace std::chrono_literals;

// Counts each outcome so the tests can check that a window reports exactly once.
struct Outcomes : HXWebViewWindowControllerEULADelegate {
  int accepted = 0;
  int declined = 0;
  void eulasAccepted() override { ++accepted; }
  void eulasDeclined() override { ++declined; }
};

// Shorter default wait than the login tests, as each agreement page is one local load.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) { return uiUntil(done, timeout); }

class EULAWindowTest : public CloudServerTest {
 protected:
  void SetUp() override {
    CloudServerTest::SetUp();
    api = NZAPI::create(server_->clientConfiguration());
  }
  // Page URLs run from eula/1 to eula/N on the fake server. The window gets the fixture's API and
  // notification centre, both of which outlive it.
  std::unique_ptr<HXWebViewWindowController> make(int pages) {
    std::vector<std::string> urls;
    for (int i = 1; i <= pages; ++i) urls.push_back(server_->url("eula/" + std::to_string(i)));
    auto w = std::make_unique<HXWebViewWindowController>(urls, HXWebViewWindowController::Environment{api.get(), &center});
    w->setEulaDelegate(&outcomes);
    return w;
  }
  // The accept button becomes enabled only after a page has loaded, so both checks together mean
  // the page can be answered.
  bool pageReady(HXWebViewWindowController& w) {
    return pump([&] { return !w.isLoading() && w.acceptButton()->isEnabled(); });
  }

  std::shared_ptr<NZAPI> api;
  NotificationCenter center;
  Outcomes outcomes;
};


TEST_F(EULAWindowTest, ThreePagesAcceptedCountDownAndReportOnce) {
  auto w = make(3);
  EXPECT_EQ(w->windowTitle(), "3 EULA(s) To Approve");
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(w->webView()->acceptDrops());
  // Each accept lowers the count in the title by one; the loop checks the title reached after each
  // click, ending at zero.
  for (const char* next : {"2 EULA(s) To Approve", "1 EULA(s) To Approve", "0 EULA(s) To Approve"}) {
    ASSERT_TRUE(pageReady(*w)) << next;
    w->acceptButton()->click();
    ASSERT_TRUE(pump([&] { return w->windowTitle() == next; })) << next;
  }
  ASSERT_TRUE(pump([&] { return outcomes.accepted > 0; }));
  w->close();
  // A short idle spin after closing gives any late or second report a chance to arrive before the
  // counts are checked.
  pump([] { return false; }, 100ms);
  EXPECT_EQ(outcomes.accepted, 1);
  EXPECT_EQ(outcomes.declined, 0);
  for (const char* path : {"/eula/1", "/eula/2", "/eula/3"}) {
    const auto requests = server_->requestsTo(path);
    // Each page is fetched once with GET and then posted once, so two requests per path with the
    // POST second.
    ASSERT_EQ(requests.size(), 2u) << path;
    EXPECT_EQ(requests[1].method, "POST");
  }
}

TEST_F(EULAWindowTest, AnswerWithoutTheHeaderDeclinesAndStops) {
  // The POST answer is replaced with a plain page. With no accept signal in the answer the window
  // declines and never loads page 2.
  ASSERT_TRUE(server_->override({{"method", "POST"}, {"path", "/eula/1"}, {"body", "<html>declined</html>"},
                                 {"contentType", "text/html"}}));
  auto w = make(2);
  ASSERT_TRUE(pageReady(*w));
  w->acceptButton()->click();
  ASSERT_TRUE(pump([&] { return outcomes.declined > 0; }));
  EXPECT_EQ(outcomes.accepted, 0);
  EXPECT_TRUE(server_->requestsTo("/eula/2").empty());
}

TEST_F(EULAWindowTest, PlainLinksLoadWithoutAnOutcome) {
  auto w = make(1);
  ASSERT_TRUE(pageReady(*w));
  // A relative link resolves against the current page, so this goes to the fake server's
  // /eula/details.
  w->followLink(QUrl("/eula/details"));
  ASSERT_TRUE(pump([&] { return !server_->requestsTo("/eula/details").empty() && !w->isLoading(); }));
  pump([] { return false; }, 100ms);
  EXPECT_EQ(outcomes.accepted + outcomes.declined, 0);
  EXPECT_FALSE(w->formSubmitted());
}

TEST_F(EULAWindowTest, ClosingBeforeSubmittingDeclinesAfterTheClose) {
  auto w = make(2);
  ASSERT_TRUE(pageReady(*w));
  w->close();
  // The decline is not reported inside close(); it comes later from the main queue.
  EXPECT_EQ(outcomes.declined, 0);  // posted to the main queue
  ASSERT_TRUE(pump([&] { return outcomes.declined > 0; }));
  EXPECT_EQ(outcomes.declined, 1);
}

TEST_F(EULAWindowTest, ClosingWhileTheAnswerLoadsDeclinesOnceAndIgnoresTheLateAnswer) {
  // The POST answer is held back 500 ms, so the window is closed while it is still loading.
  ASSERT_TRUE(server_->override({{"method", "POST"}, {"path", "/eula/1"}, {"delayMs", 500}}));
  auto w = make(1);
  ASSERT_TRUE(pageReady(*w));
  w->acceptButton()->click();
  EXPECT_TRUE(w->formSubmitted());
  w->close();
  ASSERT_TRUE(pump([&] { return outcomes.declined > 0; }));
  // Waits until the delayed POST reached the server, then until loading stops, so a late answer
  // would have been handled before the counts are read.
  ASSERT_TRUE(server_->waitForRequests("/eula/1", 2));
  pump([&] { return !w->isLoading(); }, 5s);
  EXPECT_EQ(outcomes.declined, 1);
  EXPECT_EQ(outcomes.accepted, 0);
}

TEST_F(EULAWindowTest, SinglePageModeShowsTheDestination) {
  // The single-page constructor takes a title and one URL, and shows the page without an accept
  // step.
  HXWebViewWindowController w(server_->url("eula/info"), "Acceptable Use Policy",
                              HXWebViewWindowController::Environment{api.get(), &center});
  EXPECT_EQ(w.windowTitle(), "Acceptable Use Policy");
  ASSERT_TRUE(pump([&] { return !w.isLoading() && w.webView()->toPlainText().contains("Accept"); }));
  EXPECT_FALSE(w.acceptButton()->isEnabled());
}

// Renders the agreement window on its first page; with STREVIO_SCREENSHOT_PATH set the
// picture is kept there (run under xvfb-run with QT_QPA_PLATFORM=xcb for the real look).
TEST_F(EULAWindowTest, RendersTheFirstPage) {
  // Shown before grabbing, so the picture is of a laid-out window.
  auto w = make(2);
  w->show();
  ASSERT_TRUE(pageReady(*w));
  pump([] { return false; }, 300ms);
  const QImage image = w->grab().toImage();
  EXPECT_GT(image.width(), 0);
  const char* requested = std::getenv("STREVIO_SCREENSHOT_PATH");
  if (requested) EXPECT_TRUE(image.save(QString::fromStdString(requested), "PNG"));
}

}  // namespace
