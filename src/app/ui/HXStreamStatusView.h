// The status light of the main window: a small circle, grey while idle, blinking yellow
// during a pre-broadcast test and red while live (one second to black and back).
// GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

class HXStreamStatusView : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { Clear, Prebroadcast, Ready };

  explicit HXStreamStatusView(QWidget* parent = nullptr);

  void startPrebroadcastStatus();
  void startReadyStatus();
  void clearStatus();
  Mode mode() const { return mode_; }
  QColor fillColor() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void blink(const QColor& colour);

  Mode mode_ = Mode::Clear;
  QColor fill_ = Qt::gray;
  QVariantAnimation* animation_ = nullptr;
};
