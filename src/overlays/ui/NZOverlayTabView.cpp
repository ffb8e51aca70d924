/*
 * Builds and runs a tab's handle: a background picture, a title field and a close button stacked
 * in one view, plus a Save menu when asked for. A click, the close button, Save and a finished
 * rename are passed on to the content view it points at, while that still exists. The title field
 * stays read-only and lets the mouse through until a double click starts a rename. Ending the
 * rename stores the text as the title and tells the content view.
 */
#include "overlays/ui/NZOverlayTabView.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>

#include "overlays/ui/NZOverlayHoverButton.h"
#include "overlays/ui/NZOverlayTabArtwork.h"
#include "overlays/ui/NZOverlayTabContentView.h"

namespace {

const QString kFocusedTitle = QStringLiteral("QLineEdit { color: white; background: transparent; border: none; }");
const QString kIdleTitle = QStringLiteral("QLineEdit { color: #bfbfbf; background: transparent; border: none; }");

}  // namespace

NZOverlayTabView::NZOverlayTabView(const QRect& frame, bool addSaveMenu, QWidget* parent)
    : HXCustomView(parent), addSaveMenu_(addSaveMenu) {
  setGeometry(frame);
  // Covers the whole handle and lets the mouse through, so presses reach the handle itself.
  backgroundImageView_ = new QLabel(this);
  backgroundImageView_->setGeometry(0, 0, kWidth, kHeight);
  backgroundImageView_->setScaledContents(true);
  backgroundImageView_->setAttribute(Qt::WA_TransparentForMouseEvents, true);

  titleLabel_ = new QLineEdit(this);
  titleLabel_->setGeometry(4, 2, 65, 20);
  titleLabel_->setFrame(false);
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setReadOnly(true);
  titleLabel_->setFocusPolicy(Qt::NoFocus);
  // Read-only, the title lets clicks through to the tab.
  titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  // Return, or the field losing focus, ends a rename through this connection.
  connect(titleLabel_, &QLineEdit::editingFinished, this, &NZOverlayTabView::controlTextDidEndEditing);

  // 12 x 12, placed 20 points in from the right edge, so at x 65 for an 85-wide frame; resizeEvent
  // keeps that offset.
  closeButton_ = new NZOverlayHoverButton(QRect(frame.width() - 20, 6, 12, 12), this);
  closeButton_->setIdleImage(NZOverlayTabArtwork::imageNamed("close_tab.png"));
  closeButton_->setHoverImage(NZOverlayTabArtwork::imageNamed("close_tab_hover.png"));
  connect(closeButton_, &QPushButton::clicked, this, &NZOverlayTabView::closeClicked);

  if (addSaveMenu_) {
    menu_ = new QMenu(QStringLiteral("Tab Menu"), this);
    QAction* save = menu_->addAction(QStringLiteral("Save"));
    save->setEnabled(true);
    connect(save, &QAction::triggered, this, &NZOverlayTabView::saveClicked);
  }
  // Sets the idle picture and shows the starting title.
  applyLook();
  showTitle();
}

NZOverlayTabView::~NZOverlayTabView() = default;

NZOverlayTabContentView* NZOverlayTabView::tab() const { return tab_.data(); }

void NZOverlayTabView::setTab(NZOverlayTabContentView* tab) { tab_ = tab; }

int NZOverlayTabView::tabIndexForPosition(QPointF point) {
  // Beyond this there is no upper bound: x 170 gives 2 and x 169.9 gives 1, and a point past the
  // last tab gives an index past it.
  if (point.x() < 0) return 0;
  return static_cast<int>(std::floor(point.x() / kWidth));
}

void NZOverlayTabView::setIsFocused(bool focused) {
  isFocused_ = focused;
  applyLook();
  // Only the focused tab's content view stays visible.
  if (tab_) tab_->setHidden(!focused);
}

void NZOverlayTabView::setIsBeingDragged(bool dragged) {
  isBeingDragged_ = dragged;
  setAttribute(Qt::WA_TransparentForMouseEvents, dragged);
}

void NZOverlayTabView::applyLook() {
  backgroundImageView_->setPixmap(NZOverlayTabArtwork::imageNamed(isFocused_ ? "tab_focused" : "tab"));
  // While renaming, the title is bright even on an idle tab.
  titleLabel_->setStyleSheet(isFocused_ || editing_ ? kFocusedTitle : kIdleTitle);
}

void NZOverlayTabView::setTitle(const QString& title) {
  title_ = title;
  showTitle();
}

// Read-only, a long title is cut at its tail; while renaming the whole text is edited.
void NZOverlayTabView::showTitle() {
  if (editing_) {
    titleLabel_->setText(title_);  // setText also drops the field's undo history
    return;
  }
  // Cut to 4 points less than the field's width, 61 for 65, and shown from its start.
  titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title_, Qt::ElideRight, titleLabel_->width() - 4));
  titleLabel_->setCursorPosition(0);
}

void NZOverlayTabView::toggleTitleEditing() {
  // Ending: the field's text becomes the title, and the field goes back to read-only, unfocusable
  // and mouse-transparent. The content view is told only after the title is stored.
  if (editing_) {
    editing_ = false;
    title_ = titleLabel_->text();
    titleLabel_->setReadOnly(true);
    titleLabel_->setFocusPolicy(Qt::NoFocus);
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    titleLabel_->clearFocus();
    applyLook();
    showTitle();
    if (tab_) tab_->tabDidChangeTitle(this);
    return;
  }
  // Starting: showTitle puts in the full title before the field takes focus, so selectAll selects
  // all of it for replacing.
  editing_ = true;
  titleLabel_->setReadOnly(false);
  titleLabel_->setFocusPolicy(Qt::StrongFocus);
  titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  applyLook();
  showTitle();
  titleLabel_->setFocus();
  titleLabel_->selectAll();
}

void NZOverlayTabView::controlTextDidEndEditing() {
  // Only while renaming; without this check a late editingFinished would start a new rename.
  if (editing_) toggleTitleEditing();
}

void NZOverlayTabView::saveClicked() {
  if (tab_) tab_->tabViewDidReceiveSave(this);
}

void NZOverlayTabView::closeClicked() {
  if (tab_) tab_->tabViewDidReceiveClose(this);
}

void NZOverlayTabView::mousePressEvent(QMouseEvent* event) {
  if (tab_) tab_->tabViewDidReceiveFocus(this);
  // Any press focuses the tab first. A right click, or a left click with Control, also opens the
  // menu at the pointer, but only when the menu was made.
  const bool menuClick = event->button() == Qt::RightButton ||
                         (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
  if (menuClick && menu_) {
    menu_->popup(event->globalPosition().toPoint());
  }
  // Accepted so the press does not go on to the parent widget.
  event->accept();
}

void NZOverlayTabView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (tab_) tab_->tabViewDidReceiveFocus(this);
  // Only a left double click toggles renaming.
  if (event->button() == Qt::LeftButton) toggleTitleEditing();
  event->accept();
}

void NZOverlayTabView::resizeEvent(QResizeEvent* event) {
  HXCustomView::resizeEvent(event);
  // Keeps the close button 20 points in from the right edge at any width.
  closeButton_->move(width() - 20, 6);
}
