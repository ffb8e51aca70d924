// A tab's handle in the overlay area's tab bar (85 x 28): background, title (renamed by a
// double click), close button and, for form tabs, a context menu with "Save". It reports
// to its tab's content view. Main thread.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>

#include "foundation/ui/HXCustomView.h"

class NZOverlayHoverButton;
class NZOverlayTabContentView;
class QLabel;
class QLineEdit;
class QMenu;

class NZOverlayTabView : public HXCustomView {
  Q_OBJECT

 public:
  static constexpr int kWidth = 85;
  static constexpr int kHeight = 28;

  NZOverlayTabView(const QRect& frame, bool addSaveMenu, QWidget* parent = nullptr);
  ~NZOverlayTabView() override;

  static QPoint positionForTabIndex(int index) { return {kWidth * index, 0}; }
  // Below 0 counts as the first tab.
  static int tabIndexForPosition(QPointF point);
  void updatePositionForIndex(int index) { move(positionForTabIndex(index)); }

  NZOverlayTabContentView* tab() const;
  void setTab(NZOverlayTabContentView* tab);
  bool isFocused() const { return isFocused_; }
  void setIsFocused(bool focused);
  bool isBeingDragged() const { return isBeingDragged_; }
  // A dragged tab lets the mouse through to what lies under it.
  void setIsBeingDragged(bool dragged);
  bool addSaveMenu() const { return addSaveMenu_; }

  QString title() const { return title_; }
  void setTitle(const QString& title);
  bool isEditingTitle() const { return editing_; }
  void toggleTitleEditing();

  NZOverlayHoverButton* closeButton() const { return closeButton_; }
  QLineEdit* titleLabel() const { return titleLabel_; }
  QMenu* menu() const { return menu_; }
  // What the context menu's "Save" does (also for tests).
  void saveClicked();
  void closeClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyLook();
  void showTitle();
  void controlTextDidEndEditing();

  QPointer<NZOverlayTabContentView> tab_;
  bool isFocused_ = false;
  bool isBeingDragged_ = false;
  bool addSaveMenu_ = false;
  bool editing_ = false;
  QString title_ = QStringLiteral("New");
  QLabel* backgroundImageView_ = nullptr;
  QLineEdit* titleLabel_ = nullptr;
  NZOverlayHoverButton* closeButton_ = nullptr;
  QMenu* menu_ = nullptr;
};
