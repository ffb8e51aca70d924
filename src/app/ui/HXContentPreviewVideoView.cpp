/*
 * Plays a local video by taking decoded pictures from HXClipDecodeAhead and showing each once the
 * clock reaches its clip time. play() ties a clip time to the clock's now. A precise timer then
 * calls tick(), which takes every due picture and repaints with the latest one. pause() keeps the
 * time reached for the next play(). stop() drops the decoder, after which play() and tick() do
 * nothing. A file that fails to open leaves no decoder or timer, only an error text.
 */
#include "app/ui/HXContentPreviewVideoView.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/HXVideoFrame.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "replay/HXClipDecodeAhead.h"
#include "replay/HXClipReader.h"

namespace {

// Clip times are counted in ticks of 1/60000 second.
constexpr int32_t kTimescale = 60000;

// A decoded picture as an image of its own (the decoder reuses nothing, but the image
// must outlive the frame).
QImage imageOf(const HXVideoFrame& frame) {
  const auto& pixels = frame.pixelBufferRef;
  // Only BGRA buffers become images. Any other format, or a buffer that will not lock, gives a
  // null QImage, which paints as plain black.
  if (!pixels || pixels->pixelFormat() != kPixelFormatBGRA) return {};
  PixelBufferLock lock(pixels.get());
  if (!lock.locked()) return {};
  // The QImage at first only wraps the locked buffer's memory with its row stride. copy() gives it
  // pixels of its own before the lock is released on return.
  return QImage(static_cast<const uchar*>(pixels->baseAddress()), pixels->width(), pixels->height(),
                pixels->bytesPerRow(), QImage::Format_RGB32)
      .copy();
}

// Any error not listed, the default included, reads as an unreadable file.
QString openErrorText(HXClipReader::OpenError error) {
  switch (error) {
    case HXClipReader::OpenError::NoVideoTrack:
      return "This file has no video to preview.";
    case HXClipReader::OpenError::NoDecoder:
      return "The video of this file cannot be decoded.";
    default:
      return "This file cannot be read.";
  }
}

}  // namespace

HXContentPreviewVideoView::HXContentPreviewVideoView(const QString& path, std::shared_ptr<Clock> clock,
                                                     QWidget* parent)
    : QWidget(parent), clock_(clock ? std::move(clock) : Clock::system()) {
  setObjectName("videoView");
  HXClipReader::OpenError openError = HXClipReader::OpenError::None;
  auto reader = HXClipReader::open(path.toStdString(), &openError);
  // On failure the view stays Failed with no decoder or timer, so play(), tick() and stop() find
  // nothing to run.
  if (!reader) {
    error_ = openErrorText(openError);
    HXLogError("Preview of {} failed: {}", path.toStdString(), error_.toStdString());
    return;
  }
  naturalSize_ = QSize(reader->width(), reader->height());
  // A file that reports no frame rate is paced at 30 per second.
  const double rate = reader->frameRate() > 0 ? reader->frameRate() : 30.0;
  decoder_ = std::make_unique<HXClipDecodeAhead>(std::move(reader));
  status_ = Status::ReadyToPlay;
  timer_ = new QTimer(this);
  timer_->setTimerType(Qt::PreciseTimer);
  // The refresh period is one frame, kept within 8 to 100 ms. At 30 fps, lround(33.3) gives 33 ms;
  // 240 fps would give 4 ms and becomes 8; 5 fps would give 200 ms and becomes 100.
  timer_->setInterval(std::clamp(static_cast<int>(std::lround(1000.0 / rate)), 8, 100));
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

HXContentPreviewVideoView::~HXContentPreviewVideoView() { stop(); }

MediaTime HXContentPreviewVideoView::dueTime() const {
  // Example: 0.5 s elapsed is 500000 µs, and 500000 × 60000 / 1000000 gives 30000 ticks added to
  // the anchor. A clock that went backwards counts as zero elapsed.
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock_->now() - anchorNow_).count();
  return anchorClip_ + MediaTime::make(std::max<int64_t>(0, elapsed) * kTimescale / 1000000, kTimescale);
}

void HXContentPreviewVideoView::play() {
  // Returns early after a failed open, after stop(), while already playing, or once the clip has
  // ended.
  if (status_ != Status::ReadyToPlay || !decoder_ || playing_ || atEnd_) return;
  if (!started_) {
    // The clip's time starts at its first picture.
    started_ = true;
    const auto first = decoder_->next();
    // A clip without a single picture ends at once and never starts the timer.
    if (!first.frame) {
      atEnd_ = true;
      return;
    }
    pendingImage_ = imageOf(*first.frame);
    pendingTime_ = first.time;
    position_ = first.time;
  }
  // Anchoring at position_ makes the clock go on from the picture shown, or from the time reached
  // at pause(), rather than from zero.
  anchorClip_ = position_;
  anchorNow_ = clock_->now();
  playing_ = true;
  timer_->start();
  // The immediate tick shows the first picture at once, because its time equals the anchor and is
  // already due.
  tick();
}

void HXContentPreviewVideoView::pause() {
  if (!playing_) return;
  // Keeping the due time, when it is later than the shown picture, stops a resume from replaying
  // time that already passed on screen.
  position_ = std::max(position_, dueTime());
  playing_ = false;
  timer_->stop();
}

void HXContentPreviewVideoView::tick() {
  if (!playing_ || !decoder_) return;
  const MediaTime due = dueTime();
  bool changed = false;
  // Pictures whose time has come; only the last of them is shown.
  while (true) {
    if (!pendingImage_) {
      const auto next = decoder_->next();
      if (!next.frame) {
        atEnd_ = true;
        break;
      }
      pendingImage_ = imageOf(*next.frame);
      pendingTime_ = next.time;
    }
    // A picture not yet due stays pending, so only one picture is ever taken from the decoder
    // ahead of the clock.
    if (pendingTime_ > due) break;
    image_ = std::move(*pendingImage_);
    position_ = pendingTime_;
    pendingImage_.reset();
    changed = true;
  }
  // Several due pictures in one tick still cost a single repaint.
  if (changed) update();
  if (atEnd_) {
    // The last picture stays on show.
    playing_ = false;
    timer_->stop();
  }
}

void HXContentPreviewVideoView::stop() {
  playing_ = false;
  if (timer_) timer_->stop();
  pendingImage_.reset();
  // Dropping the decoder makes stop() final, because play() and tick() both return when the
  // decoder is null.
  decoder_.reset();
}

void HXContentPreviewVideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (image_.isNull()) return;
  // Scaled to fit, centred.
  QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
  // Example: a 1920×1080 picture in a 480×400 view scales to 480×270 and starts (400 − 270) / 2 =
  // 65 pixels down.
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
}
