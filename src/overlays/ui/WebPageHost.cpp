/*
 * Hosts one overlay page in its own profile. The container scheme handler serves the page's files,
 * a web channel carries the bridge, and a web view that is shown but kept off screen renders the
 * page for snapshots, or on screen after embedIn. The page's load signals mark the call queue
 * ready or not, and evaluate and callFunction hand their scripts to that queue instead of running
 * them at once. prepareProcess must have run first, or the scheme does not exist.
 */
#include "overlays/ui/WebPageHost.h"

#include "foundation/ui/HXWebEngineSetup.h"

#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "overlays/OverlayPageScript.h"
#include "overlays/ui/ContainerSchemeHandler.h"
#include "overlays/ui/HostedWebPage.h"
#include "platform/Log.h"

namespace {

// The host part of every container address; the path after it names a file in the container.
constexpr const char* kContainerHost = "container";

// Until the channel has connected, calls the page makes on "bridge" wait in the page and
// are made in order once it has; afterwards "bridge" forwards to the channel's object.
constexpr const char* kBridgeBootstrap = R"JS(
(function () {
  var real = null, waiting = [];
  window.bridge = new Proxy({}, {
    get: function (target, name) {
      if (real) {
        var value = real[name];
        return typeof value === 'function' ? value.bind(real) : value;
      }
      return function () { waiting.push([name, Array.prototype.slice.call(arguments)]); };
    }
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    real = channel.objects.bridge;
    waiting.forEach(function (call) {
      if (typeof real[call[0]] === 'function') real[call[0]].apply(real, call[1]);
    });
    waiting = [];
  });
})();
)JS";

}  // namespace

void WebPageHost::prepareProcess() {
  // A second call does nothing, so the scheme is registered at most once per process.
  static bool prepared = false;
  if (prepared) {
    return;
  }
  prepared = true;
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  HXWebEngineSetup::prepare();
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

WebPageHost::WebPageHost(const QString& containerPath, QSize size, QObject* bridge, QObject* parent)
    : QObject(parent),
      profile_(new QWebEngineProfile(this)),  // off the record: no cache or cookies on disk
      handler_(new ContainerSchemeHandler(containerPath, this)),
      view_(std::make_unique<QWebEngineView>()) {
  // Requests on the container scheme in this profile go to the handler for containerPath.
  profile_->installUrlSchemeHandler(kScheme, handler_);
  // The page is made in this host's profile and parented to the view.
  page_ = new HostedWebPage(profile_, view_.get());
  QWebEngineSettings* settings = page_->settings();
  // The page gets no file URLs, pop-up windows, scroll bars, error pages or plugins.
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
  settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  page_->setBackgroundColor(Qt::transparent);
  view_->setPage(page_);
  // Drawn for snapshots only: shown (so the page renders) but never on screen.
  view_->setAttribute(Qt::WA_DontShowOnScreen);
  view_->setAttribute(Qt::WA_TranslucentBackground);
  view_->resize(size);
  view_->show();
  installBridge(bridge);
  // A load in progress marks the page not ready, and only a successful finish makes it ready
  // again, so after a failed load calls keep waiting.
  connect(page_, &QWebEnginePage::loadStarted, this, [this] { calls_.setReady(false); });
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    calls_.setReady(ok);
    emit loadFinished(ok);
  });
}

WebPageHost::~WebPageHost() {
  // The page goes before its profile.
  view_.reset();
}

void WebPageHost::installBridge(QObject* bridge) {
  // With no bridge object, no channel or script is installed and the page has no window.bridge.
  if (bridge == nullptr) {
    return;
  }
  QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // The channel library comes from Qt's resources; without it the page runs with no bridge at all.
  if (!channelScript.open(QIODevice::ReadOnly)) {
    HXLogError("Web page host: no web channel script; the page has no bridge");
    return;
  }
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("bridge"), bridge);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
  QWebEngineScript script;
  script.setName(QStringLiteral("bridge"));
  // Library and bootstrap go in one script, run at document creation in the main world of the main
  // frame only. So window.bridge exists before any of the page's own scripts run.
  script.setSourceCode(QString::fromUtf8(channelScript.readAll()) + QString::fromUtf8(kBridgeBootstrap));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page_->scripts().insert(script);
}

QUrl WebPageHost::containerUrl(const QString& pagePath) {
  QUrl url;
  url.setScheme(kScheme);
  url.setHost(kContainerHost);
  // For "overlay.html" this gives the container scheme, the host "container" and the path
  // "/overlay.html".
  url.setPath(QLatin1Char('/') + pagePath);
  return url;
}

void WebPageHost::load(const QString& pagePath) {
  // Not ready before the load starts, so a call made before loadStarted waits for this page rather
  // than going to the old one.
  calls_.setReady(false);
  page_->load(containerUrl(pagePath));
}

void WebPageHost::evaluate(const QString& script, std::function<void(const QVariant&)> done) {
  // Queued, not run: the lambda runs the script once the queue lets it. With no done callback, the
  // result is not collected.
  calls_.push([this, script, done = std::move(done)] {
    if (done) {
      page_->runJavaScript(script, QWebEngineScript::MainWorld, done);
    } else {
      page_->runJavaScript(script, QWebEngineScript::MainWorld);
    }
  });
}

bool WebPageHost::callFunction(std::string_view name, const nlohmann::json& arguments) {
  const auto call = OverlayPageScript::functionCall(name, arguments);
  // A name that is not an identifier path gives no script, so it is logged and nothing is queued.
  if (!call) {
    HXLogError("Web page host: refused to call '{}': not a function name", name);
    return false;
  }
  evaluate(QString::fromStdString(*call));
  return true;
}

QImage WebPageHost::snapshot(double scale) const {
  // Sized in device pixels: a 400 x 300 view at scale 2 gives 800 x 600. Setting the ratio to
  // scale lets render paint logical coordinates at that density.
  QImage image(view_->size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  // Children only: the view's own window background would hide the page's alpha.
  view_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // Set back to 1 so users of the image see plain pixels with no scale attached.
  image.setDevicePixelRatio(1.0);
  return image;
}

QSize WebPageHost::size() const { return view_->size(); }

void WebPageHost::resize(QSize size) { view_->resize(size); }

void WebPageHost::setZoomFactor(double factor) { page_->setZoomFactor(factor); }

void WebPageHost::embedIn(QWidget* parent) {
  // Undoes the off-screen setup: visible on screen, opaque, on a white page background, then moved
  // into parent.
  view_->setAttribute(Qt::WA_DontShowOnScreen, false);
  view_->setAttribute(Qt::WA_TranslucentBackground, false);
  page_->setBackgroundColor(Qt::white);
  view_->setAcceptDrops(false);  // nothing is dropped onto an operator's page
  view_->setParent(parent);
  view_->show();
}
