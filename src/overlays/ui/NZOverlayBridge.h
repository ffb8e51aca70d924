// The object an overlay page reaches as "bridge": only the calls a page may make and the
// instance folder, forwarded to its overlay. Main thread; the overlay outlives it.
#pragma once

#include <QObject>
#include <QString>

class NZOverlay;

class NZOverlayBridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString userFilePath READ userFilePath CONSTANT)

 public:
  explicit NZOverlayBridge(NZOverlay* overlay);

  QString userFilePath() const;

 public slots:
  void log(const QString& message);
  void documentReady();
  void overlayCompleted();

 private:
  NZOverlay* overlay_;
};
