/*
 * Builds one playlist row widget, either a clip row or the strip's add row. The factories fill the
 * clip's facts first and call loadView last, so the labels read filled fields. loadView lays out a
 * single add button for the placeholder, or the number, thumbnail, name, duration and size, and
 * remove button for a clip. Each button only forwards to the delegate, which may be null. The
 * thumbnail is grabbed on demand by image() and kept in image_, and loadView's own call to image()
 * makes the first grab for clip rows.
 */
#include "replay/ui/HXPlaylistItemViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <filesystem>

#include "foundation/HXSharedUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXBackgroundView.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "replay/HXAVUtils.h"
#include "replay/HXClipReader.h"
#include "replay/ui/HXPlaylistItemDelegate.h"

namespace {

// HXUtils gives the components as doubles in 0..1, and QColor::fromRgbF leaves alpha at 1, so the
// colour is always opaque.
QColor colorOf(const char* hex) {
  const HXColor c = HXUtils::colorFromHex(hex);
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue));
}

// A deep copy of a BGRA picture.
QImage imageOf(const std::shared_ptr<PixelBuffer>& buffer) {
  // A null buffer or a failed lock gives a null QImage, which callers test with isNull. The QImage
  // built over baseAddress() does not own the pixels, and copy() takes them before the lock is
  // released at return. On little-endian hosts ARGB32 is laid out as B, G, R, A bytes, which is
  // why BGRA buffers are read with this format.
  if (!buffer) return {};
  PixelBufferLock lock(buffer.get());
  if (!lock.locked()) return {};
  return QImage(static_cast<const uchar*>(buffer->baseAddress()), buffer->width(), buffer->height(),
                buffer->bytesPerRow(), QImage::Format_ARGB32_Premultiplied)
      .copy();
}

}  // namespace

// Only the flags are stored here. No widget exists until loadView runs, and only the two factories
// call it.
HXPlaylistItemViewController::HXPlaylistItemViewController(bool placeholder, HXPlaylistItemDelegate* delegate,
                                                           QWidget* parent)
    : HXViewController("HXPlaylistItemView", parent), placeholder_(placeholder), delegate_(delegate) {}

std::unique_ptr<HXPlaylistItemViewController> HXPlaylistItemViewController::createPlaceholder(
    HXPlaylistItemDelegate* delegate, QWidget* parent) {
  // The constructor is private, so std::make_unique cannot reach it and the row is built with new
  // here.
  std::unique_ptr<HXPlaylistItemViewController> item(new HXPlaylistItemViewController(true, delegate, parent));
  item->loadView();
  return item;
}

std::unique_ptr<HXPlaylistItemViewController> HXPlaylistItemViewController::create(const std::string& url,
                                                                                   HXPlaylistItemDelegate* delegate,
                                                                                   QWidget* parent) {
  const auto reader = HXClipReader::open(url);
  // An unreadable file gives a null reader and 0 s. A duration that is not numeric also gives 0 s.
  const double seconds = reader && reader->duration().isNumeric() ? reader->duration().seconds() : 0.0;
  // `!(seconds > 0.0)` rejects zero, negative and NaN durations alike, so no row is made for them.
  if (!(seconds > 0.0)) return nullptr;
  std::unique_ptr<HXPlaylistItemViewController> item(new HXPlaylistItemViewController(false, delegate, parent));
  item->url_ = url;
  // stem() drops the folders and the last extension, so ".../Goal 1.mov" is shown as "Goal 1".
  item->filename_ = std::filesystem::path(url).stem().string();
  item->durationSeconds_ = seconds;
  item->numBytes_ = HXAVUtils::numBytesForAsset(url);
  item->formattedDuration_ = HXSharedUtils::formattedTimeStringFromCMTime(reader->duration());
  item->sampleRate_ = HXAVUtils::sampleRateForAsset(url);
  item->channels_ = HXAVUtils::numChannelsForAsset(url);
  HXLogInfo("\nPlaylist item name: [{}]\nSample Rate: [{}]\nChannels: [{}]", item->filename_, item->sampleRate_,
            item->channels_);
  item->loadView();
  return item;
}

void HXPlaylistItemViewController::loadView() {
  setFixedSize(kRowWidth, kRowHeight);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  containerView_ = new HXBackgroundView(colorOf(kMainColor), this);
  containerView_->setObjectName("containerView");
  outer->addWidget(containerView_);
  auto* row = new QHBoxLayout(containerView_);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(8);
  const QString text = "color: rgb(230,230,230);";
  // The add row returns early. numberLabel_, thumbnailView_ and the other clip widgets stay unset,
  // which is why setIndex and setImage test them before use.
  if (placeholder_) {
    addBtn_ = new QPushButton("+  Add video(s)", containerView_);
    addBtn_->setObjectName("addBtn");
    addBtn_->setToolTip(kAddTip);
    addBtn_->setFlat(true);
    addBtn_->setStyleSheet("QPushButton { color: rgb(120,200,120); font-weight: bold; text-align: left; }");
    connect(addBtn_, &QPushButton::clicked, this, [this] { showDialog(); });
    row->addWidget(addBtn_, 1);
    return;
  }
  numberLabel_ = new QLabel(containerView_);
  numberLabel_->setObjectName("displayIndex");
  numberLabel_->setFixedWidth(22);
  numberLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  numberLabel_->setStyleSheet(text + "font-weight: bold;");
  thumbnailView_ = new QLabel(containerView_);
  thumbnailView_->setObjectName("image");
  thumbnailView_->setFixedSize(46, 26);
  thumbnailView_->setScaledContents(true);
  thumbnailView_->setStyleSheet("background: black;");
  nameLabel_ = new QLabel(QString::fromStdString(filename_), containerView_);
  nameLabel_->setObjectName("filename");
  nameLabel_->setStyleSheet(text);
  nameLabel_->setToolTip(QString::fromStdString(url_));
  nameLabel_->setMinimumWidth(60);
  infoLabel_ = new QLabel(containerView_);
  infoLabel_->setObjectName("formattedDuration");
  infoLabel_->setStyleSheet("color: rgb(170,170,170);");
  // formattedDataSize with DataSizeSIFormat counts in powers of 1000 with one decimal, so
  // 12,345,678 bytes shows as "12.3 MB". QLocale::c() keeps the decimal point independent of the
  // user's locale.
  infoLabel_->setText(QString::fromStdString(formattedDuration_) + "  " +
                      QLocale::c().formattedDataSize(static_cast<qint64>(numBytes_), 1, QLocale::DataSizeSIFormat));
  removeBtn_ = new QPushButton(QString::fromUtf8("\u2715"), containerView_);
  removeBtn_->setObjectName("removeBtn");
  removeBtn_->setToolTip("Remove this video from the playlist");
  removeBtn_->setFixedSize(22, 22);
  removeBtn_->setFlat(true);
  removeBtn_->setStyleSheet("QPushButton { color: rgb(220,120,120); }");
  connect(removeBtn_, &QPushButton::clicked, this, [this] { remove(); });
  row->addWidget(numberLabel_);
  row->addWidget(thumbnailView_);
  row->addWidget(nameLabel_, 1);
  row->addWidget(infoLabel_);
  row->addWidget(removeBtn_);
  // Reordering is by dragging and by the builder's keys; no up/down/info buttons.
  setIndex(index_);
  // This call may decode a frame from the file on the GUI thread the first time it runs.
  if (const auto picture = image()) thumbnailView_->setPixmap(QPixmap::fromImage(*picture));
}

void HXPlaylistItemViewController::setIndex(int64_t index) {
  index_ = index;
  if (numberLabel_) numberLabel_->setText(QString::number(displayIndex()));
}

// The add row never grabs a frame. A grab that yields a null image leaves image_ empty, so the
// next call tries again.
std::optional<QImage> HXPlaylistItemViewController::image() {
  if (!image_ && !placeholder_) {
    QImage picture = imageOf(HXAVUtils::imageForAsset(url_, MediaTime::make(2, 1), 160, 90));
    if (!picture.isNull()) image_ = std::move(picture);
  }
  return image_;
}

// Any image passed here fills image_, even a null one, and image() then returns it without
// grabbing. The pixmap is set only when the thumbnail label exists, which is clip rows only.
void HXPlaylistItemViewController::setImage(QImage image) {
  image_ = std::move(image);
  if (thumbnailView_ && image_) thumbnailView_->setPixmap(QPixmap::fromImage(*image_));
}

// containerView_ is created in loadView for both row kinds, so selecting works on the add row too.
void HXPlaylistItemViewController::select() {
  selected_ = true;
  containerView_->setBackgroundColor(colorOf(kSelectColor));
}

void HXPlaylistItemViewController::unselect() {
  selected_ = false;
  containerView_->setBackgroundColor(colorOf(kMainColor));
}

// Each button action reaches the strip only through the delegate. Nothing in the row runs after
// the delegate call returns.
void HXPlaylistItemViewController::remove() {
  if (delegate_) delegate_->removeVideoRequest(this);
}
void HXPlaylistItemViewController::moveUp() {
  if (delegate_) delegate_->moveUpVideoRequest(this);
}
void HXPlaylistItemViewController::moveDown() {
  if (delegate_) delegate_->moveDownVideoRequest(this);
}
void HXPlaylistItemViewController::showDialog() {
  if (delegate_) delegate_->showFileDialogRequest(this);
}
