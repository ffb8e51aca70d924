// The cloud's broadcast pages in their web windows, against the local fake platform.
#include <gtest/gtest.h>

#include <QImage>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>
#include <memory>
#include <string>

#include "destinations/CloudDestinationTestSupport.h"
#include "destinations/ui/HXBroadcastEditWindowController.h"
#include "destinations/ui/HXBroadcastPageWindows.h"
#include "support/CloudServerTest.h"
#include "support/LogCapture.h"
#include "support/UiEventually.h"

using destinations_test::CloudRig;
using Kind = HXBroadcastEditWindows::Kind;

namespace {

class BroadcastPageWindowsTest : public CloudServerTest {};

// The page's text as the web view shows it (empty until it answers).
std::string pageText(HXBroadcastEditWindowController& window) {
  std::string text;
  bool done = false;
  window.webView()->page()->runJavaScript("document.body ? document.body.innerText : ''", [&](const QVariant& v) {
    text = v.toString().toStdString();
    done = true;
  });
  if (!uiUntil([&] { return done; })) return {};
  return text;
}

size_t indexLoads(const CloudFakeServer& server) { return server.requestsTo("/api/broadcast/index").size(); }

}  // namespace

// The session reaches the platform's host alone, under its own name.
TEST_F(BroadcastPageWindowsTest, SessionCookiesAreForThePlatformHostOnly) {
  CloudRig c(*server_);
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
  const std::pair<const char*, size_t> cases[] = {{"127.0.0.1", 1}, {"localhost", 0}, {"27.0.0.1", 0}, {"", 0}};
  for (const auto& [host, expected] : cases) {
    SCOPED_TRACE(host);
    const auto cookies = c.api->cookiesForHost(host);
    ASSERT_EQ(cookies.size(), expected);
    if (expected) {
      EXPECT_EQ(cookies[0].name, "fake_session");
      EXPECT_TRUE(cookies[0].secure);
      EXPECT_TRUE(cookies[0].httpOnly);
    }
  }
}

// Create: the page loads signed in; its form's next page closes the window, and the list
// reloads with the new broadcast selected. Edit: a second request only brings the window
// forward; closing it reloads the list once.
TEST_F(BroadcastPageWindowsTest, SubmittedPageClosesAndSelectsItsBroadcast) {
  LogCapture log;
  CloudRig c(*server_);
  auto windows = std::make_shared<HXBroadcastPageWindows>(c.service);
  c.service->setBroadcastEditWindows(windows);
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());

  c.service->createBroadcast();
  ASSERT_TRUE(uiUntil([&] { return windows->window(Kind::Create) && windows->window(Kind::Create)->pagesRead() == 1; }));
  auto* create = windows->window(Kind::Create);
  EXPECT_EQ(create->windowTitle().toStdString(), "Create New Broadcast");
  EXPECT_EQ(create->broadcastIdentifier(), std::optional<int64_t>(0));
  EXPECT_EQ(pageText(*create).rfind("Broadcast 0", 0), 0u);
  const auto pages = server_->requestsTo("/web/broadcast/edit");
  ASSERT_FALSE(pages.empty());
  for (const auto& request : pages) EXPECT_EQ(request.headers.value("cookie", ""), "session");
  if (const char* shot = std::getenv("STREVIO_BROADCAST_PAGE_SHOT")) {
    create->resize(900, 560);
    uiUntil([&] { return pageText(*create).find("Broadcast") != std::string::npos; });
    EXPECT_TRUE(create->grab().toImage().save(shot));
  }

  const size_t loadsBefore = indexLoads(*server_);
  create->webView()->page()->runJavaScript("document.querySelector('button').click()");
  ASSERT_TRUE(uiUntil([&] {
    return !windows->window(Kind::Create) && c.service->selectedBroadcast() &&
           c.service->selectedBroadcast()->identifier() == 502 && c.service->outstandingRequests() == 0;
  }));
  EXPECT_EQ(indexLoads(*server_), loadsBefore + 1);
  EXPECT_EQ(log.count("webView:decidePolicyForNavigationResponse: NZ-Broadcast-id 502"), 1);

  c.service->editBroadcast();
  ASSERT_TRUE(uiUntil([&] { return windows->window(Kind::Edit) && windows->window(Kind::Edit)->pagesRead() == 1; }));
  auto* edit = windows->window(Kind::Edit);
  EXPECT_EQ(edit->windowTitle().toStdString(), "Edit Broadcast - Practice");
  EXPECT_EQ(edit->broadcastIdentifier(), std::optional<int64_t>(502));
  c.service->editBroadcast();
  // The request is handled on the main queue, in order: once this marker has run, so has it.
  bool handled = false;
  DispatchQueue::main()->async([&] { handled = true; });
  ASSERT_TRUE(uiUntil([&] { return handled && c.service->outstandingRequests() == 0; }));
  EXPECT_EQ(windows->window(Kind::Edit), edit);
  EXPECT_EQ(edit->pagesRead(), 1);

  const size_t loadsAtEdit = indexLoads(*server_);
  edit->close();
  ASSERT_TRUE(uiUntil([&] { return !windows->window(Kind::Edit) && c.service->outstandingRequests() == 0; }))
      << (windows->window(Kind::Edit) != nullptr) << " " << c.service->outstandingRequests();
  EXPECT_EQ(indexLoads(*server_), loadsAtEdit + 1);
  EXPECT_EQ(c.service->selectedBroadcast()->identifier(), 502);
}
