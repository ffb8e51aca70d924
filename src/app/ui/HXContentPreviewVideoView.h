// The media player view of the content preview: plays a local video file with our own
// decoding (pictures decoded ahead on a thread of their own) and shows each picture when
// the clock reaches its time, scaled into the view. Its status is ready to play once the
// file's video opened, failed when it has none. GUI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "platform/Clock.h"
#include "platform/MediaTime.h"

class HXClipDecodeAhead;
class QTimer;

class HXContentPreviewVideoView : public QWidget {
  Q_OBJECT

 public:
  enum class Status { ReadyToPlay, Failed };

  // `clock` paces playback; null: the system clock.
  HXContentPreviewVideoView(const QString& path, std::shared_ptr<Clock> clock, QWidget* parent = nullptr);
  ~HXContentPreviewVideoView() override;

  Status status() const { return status_; }
  // Why the file cannot play, for the operator.
  const QString& error() const { return error_; }
  // The size of the file's video; empty when it failed.
  QSize naturalSize() const { return naturalSize_; }

  // From the current position; nothing unless ready to play.
  void play();
  void pause();
  bool isPlaying() const { return playing_; }
  // Shows the picture due at the clock's now; the refresh timer calls it while playing.
  void tick();
  // Stops playback for good and lets go of the decoder.
  void stop();
  // The picture on show (null before the first).
  const QImage& currentImage() const { return image_; }
  // The clip time of the picture on show.
  MediaTime position() const { return position_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Clip time due at the clock's now while playing.
  MediaTime dueTime() const;

  std::shared_ptr<Clock> clock_;
  std::unique_ptr<HXClipDecodeAhead> decoder_;
  QTimer* timer_ = nullptr;
  Status status_ = Status::Failed;
  QString error_;
  QSize naturalSize_;
  QImage image_;
  // The next decoded picture, waiting for its time.
  std::optional<QImage> pendingImage_;
  MediaTime pendingTime_ = MediaTime::zero();
  bool atEnd_ = false;
  bool playing_ = false;
  bool started_ = false;
  // Clip time `anchorClip_` was due at clock time `anchorNow_`.
  MediaTime anchorClip_ = MediaTime::zero();
  Clock::TimePoint anchorNow_{};
  MediaTime position_ = MediaTime::zero();
};
