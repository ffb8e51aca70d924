// One table of the overlay library window ("Open", "Download" or "Update"): the
// library entries of the window's type that meet the tab's condition and the window's
// filters, in the window's order, each row with its metadata, thumbnail, select box
// and (Open, Download) delete button; below it the buttons to mark all or none, to
// clear the current transition, to refresh from the cloud and to run the tab's action.
// Marks, busy flags and progress live in the library's store. GUI thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ui/HXViewController.h"
#include "overlays/HXOverlayTableFilter.h"
#include "overlays/Overlay.h"
#include "overlays/ui/HXOverlayCellViewDelegate.h"
#include "platform/NotificationCenter.h"

class HXOverlayDownloadManager;
class HXOverlayTabItemViewControllerDelegate;
class NZAPI;
class QListWidget;
class QPushButton;

class HXOverlayTabItemViewController : public HXViewController, public HXOverlayCellViewDelegate {
  Q_OBJECT

 public:
  struct Environment {
    HXOverlayDownloadManager* odm = nullptr;  // required
    NZAPI* api = nullptr;                     // thumbnails; null: the shared client
    NotificationCenter* center = nullptr;     // null: the default center
  };

  HXOverlayTabItemViewController(HXOverlayTabItemViewControllerDelegate* delegate, int32_t tabType,
                                 Environment environment, QWidget* parent = nullptr);
  ~HXOverlayTabItemViewController() override;

  int32_t tabType() const { return tabType_; }
  bool isSingleSelect() const { return isSingleSelect_; }
  void setIsSingleSelect(bool single) { isSingleSelect_ = single; }
  HXOverlayTableFilter::Predicate tabPredicate() const { return HXOverlayTableFilter::tabPredicate(tabType_); }
  const std::vector<Overlay>& filteredOverlays() const { return filteredOverlays_; }
  const std::optional<Overlay>& overlayPendingDeletion() const { return overlayPendingDeletion_; }

  // Refetches the entries and redraws the table.
  void refreshViews();
  // A window filter changed: "delegate.selectedSortType", "delegate.selectedSectionType",
  // "delegate.selectedAccessType" or "delegate.searchQuery".
  void observeValueForKeyPath(const std::string& keyPath);

  void selectAllButtonPress();
  void selectNoneButtonPress();
  void clearCurrentPressed();
  void refreshButtonPress();
  void actionButtonPress();
  void overlaySelectedAtRow(int64_t row) override;
  void deleteButtonPressedAtRow(int64_t row) override;

  // Views.
  QListWidget* overlaysTableView() const { return table_; }
  QWidget* rowView(int row) const;
  QPushButton* selectAllButton() const { return selectAllButton_; }
  QPushButton* selectNoneButton() const { return selectNoneButton_; }
  QPushButton* clearCurrentButton() const { return clearCurrentButton_; }
  QPushButton* refreshButton() const { return refreshButton_; }
  QPushButton* actionButton() const { return actionButton_; }

 private:
  void reloadData();
  QWidget* viewForRow(int row);
  void showThumbnail(QWidget* cell, Overlay& overlay);
  void updateProgress(const std::shared_ptr<void>& object);
  bool& selectionMark(Overlay& overlay) const;
  const char* selectionMarkName() const;
  bool newMark(const Overlay& overlay) const;
  std::string rowText(const Overlay& overlay, const char* field) const;

  HXOverlayTabItemViewControllerDelegate* delegate_;
  int32_t tabType_;
  Environment env_;
  bool isSingleSelect_ = false;
  HXOverlayTableFilter::SortDescriptors overlaySortDescriptors_;
  std::vector<Overlay> filteredOverlays_;
  std::optional<Overlay> overlayPendingDeletion_;
  QListWidget* table_ = nullptr;
  QPushButton* selectAllButton_ = nullptr;
  QPushButton* selectNoneButton_ = nullptr;
  QPushButton* clearCurrentButton_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QPushButton* actionButton_ = nullptr;
  std::vector<ScopedObserver> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
