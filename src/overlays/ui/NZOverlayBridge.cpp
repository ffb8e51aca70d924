#include "overlays/ui/NZOverlayBridge.h"

#include "overlays/ui/NZOverlay.h"
#include "platform/Log.h"

NZOverlayBridge::NZOverlayBridge(NZOverlay* overlay) : QObject(overlay), overlay_(overlay) {}

QString NZOverlayBridge::userFilePath() const { return QString::fromStdString(overlay_->userFilePath()); }

void NZOverlayBridge::log(const QString& message) {
  HXLogInfo("Overlay log: {}", message.toStdString());
  if (message == QLatin1String("onOverlayCompleted")) {
    overlay_->overlayCompleted();
  }
}

void NZOverlayBridge::documentReady() { overlay_->documentReady(); }

void NZOverlayBridge::overlayCompleted() { overlay_->overlayCompleted(); }
