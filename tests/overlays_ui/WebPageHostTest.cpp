#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "overlays/OverlayPageScript.h"
#include "overlays/ui/WebPageHost.h"
#include "support/UiEventually.h"

namespace {

// Generous: pages load slowly on a loaded machine.
constexpr std::chrono::seconds kPageDeadline{180};

// What a page sees as "bridge": records the calls it receives.
class RecordingBridge : public QObject {
  Q_OBJECT

 public:
  QStringList received;

 public slots:
  void log(const QString& message) { received << "log:" + message; }
  void documentReady() { received << "documentReady"; }
};

// A page with a transparent background, a half-transparent blue box sliding along a row,
// the page functions the system calls (they record their arguments) and a file probe.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
#box { position: absolute; top: 10px; left: 0; width: 40px; height: 40px;
       background: rgba(0, 0, 255, 0.5); animation: slide 0.5s linear infinite alternate; }
@keyframes slide { from { left: 0; } to { left: 150px; } }
</style></head><body><div id="box"></div><script>
window.calls = [];
function updateOverlayWithFormData(data, global) { calls.push(['form', data, global === undefined ? null : global]); }
function triggerEvent(name, data) { calls.push(['event', name, data]); }
window.probes = {};
function probe(urls) {
  urls.forEach(function (url) {
    var request = new XMLHttpRequest();
    request.onload = function () { probes[url] = request.responseText; };
    request.onerror = function () { probes[url] = 'refused'; };
    try { request.open('GET', url); request.send(); } catch (e) { probes[url] = 'refused'; }
  });
}
if (window.bridge) { bridge.log('loaded'); bridge.documentReady(); }
</script></body></html>)HTML";

class WebPageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The web engine runs in the test registered under xvfb-run (with the sanitizer
    // options it needs), not in the offscreen run of this suite.
    if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
      GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
    }
    ASSERT_TRUE(dir_.isValid());
    container_ = dir_.filePath("container");
    ASSERT_TRUE(QDir().mkpath(container_));
    write(container_ + "/overlay.html", kPage);
    write(container_ + "/data.json", R"({"inside":true})");
    write(dir_.filePath("secret.txt"), "secret");
    QFile::link(dir_.filePath("secret.txt"), container_ + "/link.txt");
  }

  static void write(const QString& path, const char* text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // The result of a script, as JSON, once the page has answered.
  static QString evaluated(WebPageHost& host, const QString& script) {
    std::optional<QString> result;
    host.evaluate(script, [&](const QVariant& value) { result = value.toString(); });
    EXPECT_TRUE(uiUntil([&] { return result.has_value(); }, kPageDeadline));
    return result.value_or(QString());
  }

  QTemporaryDir dir_;
  QString container_;
};

// Leftmost column of row y where the page drew something; -1 when nothing.
int boxLeft(const QImage& image, int y) {
  for (int x = 0; x < image.width(); ++x) {
    if (qAlpha(image.pixel(x, y)) > 0) {
      return x;
    }
  }
  return -1;
}

}  // namespace

TEST_F(WebPageHostTest, SnapshotsKeepThePagesAlphaAndShowItsMotion) {
  WebPageHost host(container_, QSize(200, 60));
  host.load("overlay.html");
  // Snapshots at 30 per second, as the render loop takes them, until the box has moved.
  std::vector<QImage> shots;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { shots.push_back(host.snapshot()); });
  timer.start(33);
  std::vector<int> lefts;
  ASSERT_TRUE(uiUntil([&] {
    for (; lefts.size() < shots.size(); ) {
      lefts.push_back(boxLeft(shots[lefts.size()], 30));
    }
    int first = -1;
    for (int left : lefts) {
      if (left >= 0 && first < 0) {
        first = left;
      } else if (left >= 0 && left != first) {
        return true;
      }
    }
    return false;
  }, kPageDeadline));
  timer.stop();
  for (size_t i = 0; i < shots.size(); ++i) {
    const QImage& shot = shots[i];
    ASSERT_EQ(shot.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(shot.size(), QSize(200, 60));
    // Above the box the page is fully transparent.
    EXPECT_EQ(qAlpha(shot.pixel(100, 2)), 0) << i;
    if (lefts[i] < 0) {
      continue;  // not drawn yet
    }
    // Inside the box: half-transparent blue, premultiplied.
    const QRgb inside = shot.pixel(lefts[i] + 20, 30);
    EXPECT_NEAR(qAlpha(inside), 128, 2) << i;
    EXPECT_NEAR(qBlue(inside), 128, 2) << i;
    EXPECT_EQ(qRed(inside), 0) << i;
  }
}

TEST_F(WebPageHostTest, CallsMadeBeforeTheLoadReachThePageInOrder) {
  RecordingBridge bridge;
  WebPageHost host(container_, QSize(200, 60), &bridge);
  const auto event = [&](const char* name, std::optional<std::string_view> data) {
    host.evaluate(QString::fromStdString(OverlayPageScript::eventCall(name, data)));
  };
  // Queued: the page has not loaded yet.
  host.evaluate(QString::fromStdString(*OverlayPageScript::formDataCall(R"({"score":[1,2]})", false)));
  event("onOverlayActive", std::nullopt);
  host.evaluate(QString::fromStdString(*OverlayPageScript::formDataCall(R"({"g":"x"})", true)));
  event("it's \\ \"quoted\"", std::string_view("</script>'); alert(1); ('"));
  EXPECT_FALSE(host.isReady());
  EXPECT_EQ(host.calls().pendingCount(), 4u);
  EXPECT_FALSE(host.callFunction("alert(1);x", nlohmann::json::array()));
  host.load("overlay.html");

  const auto calls = QJsonDocument::fromJson(evaluated(host, "JSON.stringify(calls)").toUtf8());
  EXPECT_EQ(calls.toJson(QJsonDocument::Compact).toStdString(),
            R"x([["form",{"score":[1,2]},null],["event","onOverlayActive","(null)"],)x"
            R"x(["form",{"g":"x"},true],["event","it's \\ \"quoted\"","</script>'); alert(1); ('"]])x");
  // The page's own calls made while the channel was connecting arrive too, in order.
  ASSERT_TRUE(uiUntil([&] { return bridge.received.size() == 2; }, kPageDeadline));
  EXPECT_EQ(bridge.received, (QStringList{"log:loaded", "documentReady"}));
}

TEST_F(WebPageHostTest, APageReadsOnlyFilesOfItsContainer) {
  WebPageHost host(container_, QSize(200, 60));
  const QString secretFile = QUrl::fromLocalFile(dir_.filePath("secret.txt")).toString();
  const QStringList urls = {
      "data.json",                                      // inside: served
      secretFile,                                       // a file URL
      "strevio-overlay://container/%2e%2e/secret.txt",  // climbing out
      "../secret.txt",
      "link.txt",                                       // a link that leads out
  };
  host.load("overlay.html");
  host.evaluate(QString("probe(%1)").arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(urls)).toJson())));
  QJsonObject probes;
  ASSERT_TRUE(uiUntil([&] {
    probes = QJsonDocument::fromJson(evaluated(host, "JSON.stringify(probes)").toUtf8()).object();
    return probes.size() == urls.size();
  }, kPageDeadline));
  for (auto it = probes.begin(); it != probes.end(); ++it) {
    if (it.key() == "data.json") {
      EXPECT_EQ(it.value().toString(), R"({"inside":true})");
    } else {
      EXPECT_EQ(it.value().toString(), "refused") << it.key().toStdString();
    }
  }
  // Nor can the host itself be pointed out of it.
  std::optional<bool> loaded;
  QObject::connect(&host, &WebPageHost::loadFinished, [&](bool ok) { loaded = ok; });
  host.load("../secret.txt");
  ASSERT_TRUE(uiUntil([&] { return loaded.has_value(); }, kPageDeadline));
  EXPECT_FALSE(*loaded);
}

// Several overlays are on air at once, each page in a host of its own.
TEST_F(WebPageHostTest, PagesOfSeveralHostsRunAtOnce) {
  RecordingBridge first, second;
  WebPageHost one(container_, QSize(200, 60), &first);
  WebPageHost two(container_, QSize(200, 60), &second);
  one.load("overlay.html");
  two.load("overlay.html");
  EXPECT_EQ(evaluated(two, "String(2 + 2)"), "4");
  EXPECT_EQ(evaluated(one, "String(1 + 1)"), "2");
  ASSERT_TRUE(uiUntil([&] { return first.received.size() == 2 && second.received.size() == 2; }, kPageDeadline));
}

#include "WebPageHostTest.moc"
