// The object an overlay page reaches as "bridge": only the calls a page may make and the
// instance folder, forwarded to its overlay. Main thread; the overlay outlives it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class NZOverlay;
class OverlayImageScaler;

class NZOverlayBridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString userFilePath READ userFilePath CONSTANT)

 public:
  explicit NZOverlayBridge(NZOverlay* overlay);
  ~NZOverlayBridge() override;

  QString userFilePath() const;

 public slots:
  void log(const QString& message);
  void documentReady();
  void overlayCompleted();
  // A scaled copy of a picture of the container; the page's `completionHandler` gets
  // (address of the picture to use, elementId, show).
  void scaleImage(const QVariant& path, const QVariant& width, const QVariant& height, const QVariant& scaleType,
                  const QVariant& elementId, const QVariant& show, const QVariant& completionHandler);

 private:
  NZOverlay* overlay_;
  std::unique_ptr<OverlayImageScaler> scaler_;  // made at the first request
};
