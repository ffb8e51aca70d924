// One overlay page rendered off screen: no window, a transparent background, software
// rendering, and a snapshot of it as a premultiplied image. Its files come from one
// container folder through the container scheme (no file URLs); the page sees the given
// bridge object as "bridge" over a web channel. Calls into the page wait until it has
// loaded and then run in the order they were made. Owner thread: the main thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "overlays/PageCallQueue.h"

class ContainerSchemeHandler;
class QWebChannel;
class HostedWebPage;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

class WebPageHost : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kScheme = "strevio-overlay";

  // Once per process, before the application object exists: registers the container
  // scheme and selects software rendering (no GPU; no sandbox only when running as root).
  static void prepareProcess();

  // `bridge` (may be null) is the object the page reaches as "bridge"; it must outlive
  // the host.
  WebPageHost(const QString& containerPath, QSize size, QObject* bridge = nullptr, QObject* parent = nullptr);
  ~WebPageHost() override;

  // Loads a page of the container by its path inside it ("overlay.html").
  void load(const QString& pagePath);
  // The container scheme address of a path inside the container.
  static QUrl containerUrl(const QString& pagePath);

  bool isReady() const { return calls_.isReady(); }
  // Runs script text in the page once it is ready; `done` (optional) gets its result.
  void evaluate(const QString& script, std::function<void(const QVariant&)> done = {});
  // Calls a global function of the page by its identifier path with JSON arguments;
  // false (and nothing runs) when the name is not an identifier path.
  bool callFunction(std::string_view name, const nlohmann::json& arguments);

  // The page as it stands, at the host's size times `scale` in pixels, premultiplied ARGB.
  QImage snapshot(double scale = 1.0) const;
  QSize size() const;
  void resize(QSize size);
  // Lays the page out at 1/factor of the host's size and draws it scaled by factor.
  void setZoomFactor(double factor);

  const PageCallQueue& calls() const { return calls_; }

  // Shows the page inside `parent` as an ordinary, interactive view (the operator's form
  // pages) instead of off screen. The host must go before `parent`.
  void embedIn(QWidget* parent);
  QWebEngineView* view() const { return view_.get(); }
  HostedWebPage* page() const { return page_; }

 signals:
  // After each finished load; `ok` false when the page could not be loaded.
  void loadFinished(bool ok);

 private:
  void installBridge(QObject* bridge);

  QWebEngineProfile* profile_ = nullptr;  // child of this; outlives the page
  ContainerSchemeHandler* handler_ = nullptr;
  QWebChannel* channel_ = nullptr;
  std::unique_ptr<QWebEngineView> view_;  // owns the page
  HostedWebPage* page_ = nullptr;
  PageCallQueue calls_;
};
