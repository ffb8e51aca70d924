/*
 * Exposes an overlay's calls to its page scripts: each slot forwards to the owning NZOverlay.
 * scaleImage converts the page's raw arguments to JSON and hands them to an OverlayImageScaler
 * built at the first request. That scaler is set up once with the instance folder, the container's
 * canonical root, and a mapper that turns files inside the container into container-scheme URLs.
 * Its answers are called back on the on-air page.
 */
#include "overlays/ui/NZOverlayBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "overlays/OverlayImageScaler.h"
#include "overlays/ui/NZOverlay.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/Log.h"

namespace {

// A page's argument as JSON; undefined and null read as null.
nlohmann::json jsonOf(const QVariant& value) {
  // Wraps the value in a one-element array so that a bare scalar serializes as valid JSON, then
  // parses it with nlohmann without exceptions; a failed parse gives null.
  const QByteArray text = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
  const auto parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
  return parsed.is_array() && parsed.size() == 1 ? parsed[0] : nlohmann::json();
}

}  // namespace

NZOverlayBridge::NZOverlayBridge(NZOverlay* overlay) : QObject(overlay), overlay_(overlay) {}

NZOverlayBridge::~NZOverlayBridge() = default;

QString NZOverlayBridge::userFilePath() const { return QString::fromStdString(overlay_->userFilePath()); }

void NZOverlayBridge::log(const QString& message) {
  HXLogInfo("Overlay log: {}", message.toStdString());
  // A page may also report completion by logging the exact text "onOverlayCompleted", which acts
  // like overlayCompleted.
  if (message == QLatin1String("onOverlayCompleted")) {
    overlay_->overlayCompleted();
  }
}

void NZOverlayBridge::documentReady() { overlay_->documentReady(); }

void NZOverlayBridge::overlayCompleted() { overlay_->overlayCompleted(); }

void NZOverlayBridge::scaleImage(const QVariant& path, const QVariant& width, const QVariant& height,
                                 const QVariant& scaleType, const QVariant& elementId, const QVariant& show,
                                 const QVariant& completionHandler) {
  if (!scaler_) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // On failure ec is set and the returned path is empty.
    const fs::path container = fs::weakly_canonical(overlay_->userFilePath(), ec);
    OverlayImageScaler::Environment env;
    env.instanceFolder = overlay_->userFilePath();
    env.containerRoot = container.string();
    // The page loads its files through the container scheme, not as files.
    env.pageUrlPrefix = WebPageHost::containerUrl(QString()).toString().toStdString();
    env.urlForFile = [container](const std::string& file) {
      const fs::path relative = fs::path(file).lexically_relative(container);
      // Files outside the container (the relative path is empty or starts with "..") fall back to
      // a file URL. E.g. container /a/b and file /a/b/img/x.png give the container URL for
      // "img/x.png".
      if (relative.empty() || *relative.begin() == "..") return OverlayImageScaler::fileUrl(file);
      return WebPageHost::containerUrl(QString::fromStdString(relative.generic_string()))
          .toString(QUrl::FullyEncoded)
          .toStdString();
    };
    NZOverlay* overlay = overlay_;
    env.answer = [overlay](const std::string& function, const nlohmann::json& arguments) {
      // Answers go only to the on-air copy and are dropped while it does not exist.
      if (overlay->fullWebView()) overlay->fullWebView()->callFunction(function, arguments);
    };
    scaler_ = std::make_unique<OverlayImageScaler>(std::move(env));
  }
  scaler_->scaleImage(jsonOf(path), jsonOf(width), jsonOf(height), jsonOf(scaleType), jsonOf(elementId), jsonOf(show),
                      jsonOf(completionHandler));
}
