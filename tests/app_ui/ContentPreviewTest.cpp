// The content preview: web pages at their sizes, embed addresses through the iframe page,
// nothing for other schemes; closing stops the page.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/ui/HXContentPreviewViewController.h"
#include "app/ui/HXContentPreviewWindowController.h"
#include "support/LogCapture.h"
#include "support/StaticWebServer.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace {

std::string evaluate(QWebEngineView* view, const QString& script) {
  std::string text;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& v) {
    text = v.toString().toStdString();
    done = true;
  });
  if (!uiUntil([&] { return done; })) return "<no answer>";
  return text;
}

}  // namespace

TEST(ContentPreview, WebAddressesShowAtTheirSizesAndOthersNotAtAll) {
  TempDir dir;
  std::ofstream(dir.path() / "watch.html") << "<html><body style=\"background:#222;color:#eee;font:32px sans-serif\">watch page</body></html>";
  StaticWebServer server(dir.path());
  ASSERT_TRUE(server.ready());
  const std::string base = server.url("/");
  struct Case {
    std::string address;
    QSize size;
    const char* shown;  // the page's text, the iframe's source, or the scheme refused
  };
  const Case cases[] = {
      {base + "watch.html", {1000, 540}, "watch page"},
      {base + "embed/abc", {960, 540}, "iframe"},
      {"ftp://127.0.0.1/watch.html", {1000, 540}, "refused ftp"},
      {"javascript:alert(1)", {1000, 540}, "refused javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    LogCapture log;
    HXContentPreviewWindowController window{QUrl(QString::fromStdString(c.address))};
    window.open();
    auto* preview = window.previewView();
    EXPECT_EQ(preview->size(), c.size);
    ASSERT_TRUE(preview->webView());
    EXPECT_FALSE(preview->imageView()->isVisibleTo(preview));
    const std::string shown = c.shown;
    if (shown.rfind("refused ", 0) == 0) {
      EXPECT_EQ(log.count("Preview refused for a non-web address of scheme \"" + shown.substr(8) + "\""), 1);
      EXPECT_TRUE(preview->webView()->url().isEmpty());
    } else if (shown == "iframe") {
      ASSERT_TRUE(uiUntil([&] {
        return evaluate(preview->webView(), "(document.querySelector('iframe') || {}).src || ''") == c.address;
      }));
    } else {
      ASSERT_TRUE(uiUntil([&] { return evaluate(preview->webView(), "document.body ? document.body.innerText : ''") == shown; }));
      if (const char* shot = std::getenv("STREVIO_CONTENT_PREVIEW_SHOT")) EXPECT_TRUE(window.grab().save(shot));
    }
    window.close();
    ASSERT_TRUE(uiUntil([&] { return preview->webView()->url() == QUrl("about:blank"); }));
  }
}

// The address goes into an attribute of the embed page: a quote cannot end it.
TEST(ContentPreview, EmbedPageKeepsTheAddressInsideItsAttribute) {
  const QString page = HXContentPreviewViewController::embedPage(QUrl("https://127.0.0.1/embed/a\"onload=\"x<b>"));
  EXPECT_EQ(page.toStdString(),
            "<iframe overflow=\"hidden\" width=\"100%\" height=\"100%\" scrolling=\"no\" "
            "src=\"https://127.0.0.1/embed/a%22onload=%22x%3Cb%3E\" frameborder=\"0\"></iframe>");
}
