// One tile of a clip strip: the clip's thumbnail as a button, its title below (the
// operator may rename it) and a "Remove" menu; without a clip it is the strip's add
// tile, whose button opens a menu to open files. GUI thread only.
#pragma once

#include <QWidget>

#include <memory>

class HXVideoAsset;
class QLineEdit;
class QMenu;
class QToolButton;

class HXVideoPreViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTileWidth = 170;
  static constexpr int kTileHeight = 128;

  // What a tile tells its strip.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void selectView(HXVideoPreViewController* tile) = 0;
    virtual void removeView(HXVideoPreViewController* tile, bool trySelect) = 0;
    virtual void showFileDialog(HXVideoPreViewController* tile, bool playlist) = 0;
    virtual void titleEdited(HXVideoPreViewController* tile, const std::string& title) = 0;
  };

  HXVideoPreViewController(unsigned positionIndex, Delegate* delegate, QWidget* parent = nullptr);

  unsigned positionIndex() const { return positionIndex_; }
  // Moves the tile to its place in the strip.
  void setPositionIndex(unsigned index);
  std::shared_ptr<HXVideoAsset> asset() const { return asset_.lock(); }
  // Takes a clip that has a file; the add tile keeps its look.
  void setAsset(const std::shared_ptr<HXVideoAsset>& asset);
  void clearAsset();
  // Shows the clip's thumbnail again (after it changed).
  void refreshImage();
  // Orange border when selected.
  void updateBorder(bool selected);
  bool isSelectedTile() const { return selected_; }

  QToolButton* button() const { return button_; }
  QLineEdit* titleTextField() const { return title_; }
  QMenu* optionsMenu() const { return optionsMenu_; }

 private:
  void clipButtonClicked();

  unsigned positionIndex_;
  Delegate* delegate_;
  std::weak_ptr<HXVideoAsset> asset_;
  bool selected_ = false;
  QToolButton* button_ = nullptr;
  QLineEdit* title_ = nullptr;
  QMenu* optionsMenu_ = nullptr;
};
