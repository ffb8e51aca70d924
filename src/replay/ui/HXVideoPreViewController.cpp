/*
 * Shows one clip strip tile. The tool button shows the clip's thumbnail, and the line edit below
 * shows the title and becomes editable once a clip is set. The tile holds only a weak reference to
 * its clip, so the strip's list decides the clip's lifetime. Every user action goes to the
 * Delegate. A click selects when the clip is still alive, and otherwise pops up the menu that
 * opens a video or a playlist. A right-click on a clip tile offers Remove.
 */
#include "replay/ui/HXVideoPreViewController.h"

#include <QAction>
#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/PixelBuffer.h"
#include "replay/HXVideoAsset.h"

namespace {

// The locked pixel data is wrapped in a QImage without copying, read as 32-bit ARGB rows of
// bytesPerRow bytes. copy() then detaches it, so the pixmap does not depend on the buffer once the
// lock is released. A missing image or a failed lock gives a null pixmap.
QPixmap thumbnailOf(const HXVideoAsset& asset) {
  auto image = asset.image();
  if (!image) return {};
  PixelBufferLock lock(image.get());
  if (!lock.locked()) return {};
  QImage view(static_cast<const uchar*>(image->baseAddress()), image->width(), image->height(),
              static_cast<qsizetype>(image->bytesPerRow()), QImage::Format_ARGB32);
  return QPixmap::fromImage(view.copy());
}

}  // namespace

HXVideoPreViewController::HXVideoPreViewController(unsigned positionIndex, Delegate* delegate, QWidget* parent)
    : QWidget(parent), positionIndex_(positionIndex), delegate_(delegate) {
  setObjectName("HXVideoPreViewController");
  // The fixed width matches the step setPositionIndex moves by, so tiles sit edge to edge.
  setFixedSize(kTileWidth, kTileHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 4, 5, 0);
  layout->setSpacing(2);
  button_ = new QToolButton(this);
  button_->setFixedSize(160, 90);
  button_->setIconSize(QSize(156, 86));
  button_->setText("+");
  button_->setToolTip("Add video clips");
  button_->setStyleSheet(
      "QToolButton { background: #202020; color: #9a9a9a; font-size: 28px; border: 2px solid transparent; "
      "border-radius: 2px; }");
  connect(button_, &QToolButton::clicked, this, [this] { clipButtonClicked(); });
  layout->addWidget(button_, 0, Qt::AlignHCenter);
  title_ = new QLineEdit(this);
  title_->setReadOnly(true);
  title_->setFrame(false);
  title_->setAlignment(Qt::AlignCenter);
  title_->setStyleSheet("QLineEdit { background: transparent; color: gray; font-size: 11px; }");
  // editingFinished can fire while the field is still read-only, so only a tile made editable by
  // setAsset reports a rename.
  connect(title_, &QLineEdit::editingFinished, this, [this] {
    if (!title_->isReadOnly() && delegate_) delegate_->titleEdited(this, title_->text().toStdString());
  });
  title_->setText("Add clips");  // the add tile's caption until a clip arrives
  layout->addWidget(title_);

  // The menu is shown only by clipButtonClicked, when the tile has no live clip.
  optionsMenu_ = new QMenu(this);
  optionsMenu_->addAction("Open Video...", this, [this] {
    if (delegate_) delegate_->showFileDialog(this, false);
  });
  optionsMenu_->addAction("Open Playlist...", this, [this] {
    if (delegate_) delegate_->showFileDialog(this, true);
  });
  setPositionIndex(positionIndex);
}

void HXVideoPreViewController::setPositionIndex(unsigned index) {
  positionIndex_ = index;
  // The tile sits at x = index × 170 + 10 (index 2 gives 350), always at y = 0 of its parent.
  move(static_cast<int>(index) * kTileWidth + 10, 0);
}

void HXVideoPreViewController::setAsset(const std::shared_ptr<HXVideoAsset>& asset) {
  // A null clip or one with an empty URL (the add tile's placeholder) is ignored.
  if (!asset || asset->url().empty()) return;
  asset_ = asset;
  // With this policy a right-click on the button shows the button's own actions, here Remove.
  // Remove passes trySelect = true so the strip can move the selection to a neighbour.
  button_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* remove = new QAction("Remove", button_);
  connect(remove, &QAction::triggered, this, [this] {
    if (delegate_) delegate_->removeView(this, true);
  });
  button_->addAction(remove);
  button_->setText({});
  button_->setToolTip(QString::fromStdString(asset->url()));
  refreshImage();
  // The title shows the cached title or "name\nmm:ss"; a line edit shows it on one line.
  QString title = QString::fromStdString(asset->title());
  title.replace('\n', "  ");
  title_->setText(title);
  // The cursor goes to position 0 so the start of a long title shows.
  title_->setCursorPosition(0);
  title_->setReadOnly(false);
}

void HXVideoPreViewController::clearAsset() {
  asset_.reset();
  // Removing the actions takes away the Remove entry, so a cleared tile cannot ask to be removed
  // again.
  for (QAction* a : button_->actions()) button_->removeAction(a);
}

void HXVideoPreViewController::refreshImage() {
  // Nothing happens once the clip has expired.
  auto asset = asset_.lock();
  if (!asset) return;
  const QPixmap pixmap = thumbnailOf(*asset);
  // A failed thumbnail keeps the previous icon.
  if (!pixmap.isNull()) button_->setIcon(QIcon(pixmap));
}

void HXVideoPreViewController::updateBorder(bool selected) {
  selected_ = selected;
  // The whole style sheet is rebuilt. Only the border colour differs from the constructor's.
  button_->setStyleSheet(QString("QToolButton { background: #202020; color: #9a9a9a; font-size: 28px; "
                                 "border: 2px solid %1; border-radius: 2px; }")
                             .arg(selected ? "orange" : "transparent"));
}

void HXVideoPreViewController::clipButtonClicked() {
  // A clip that has expired counts as no clip, so the click opens the menu.
  if (asset_.lock()) {
    if (delegate_) delegate_->selectView(this);
    return;
  }
  optionsMenu_->popup(QCursor::pos());
}
