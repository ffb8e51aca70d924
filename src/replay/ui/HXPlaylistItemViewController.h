// One row of the playlist strip: a clip (running number, thumbnail, file name,
// duration, size, audio format read once) or the strip's add row at the end, whose
// button asks for the file dialog. The row shows itself, changes colour on selection
// and forwards its buttons to the strip. GUI thread only.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/ui/HXViewController.h"

class HXBackgroundView;
class HXPlaylistItemDelegate;
class QLabel;
class QPushButton;

class HXPlaylistItemViewController : public HXViewController {
  Q_OBJECT

 public:
  static constexpr int kRowWidth = 350;
  static constexpr int kRowHeight = 30;
  static constexpr const char* kMainColor = "#292A2B";
  static constexpr const char* kSelectColor = "3C3E3F";
  static constexpr const char* kAddTip = "Add video(s) to the playlist (you can also drag-and-drop)";

  // initPlaceholderWithDelegate: the add row.
  static std::unique_ptr<HXPlaylistItemViewController> createPlaceholder(HXPlaylistItemDelegate* delegate,
                                                                         QWidget* parent = nullptr);
  // initWithURL:delegate: a clip row; null when the file's duration is 0 s (also when
  // it cannot be read as media).
  static std::unique_ptr<HXPlaylistItemViewController> create(const std::string& url, HXPlaylistItemDelegate* delegate,
                                                              QWidget* parent = nullptr);

  bool placeholder() const { return placeholder_; }
  const std::string& URL() const { return url_; }
  const std::string& filename() const { return filename_; }
  double durationSeconds() const { return durationSeconds_; }
  float numBytes() const { return numBytes_; }
  int64_t sampleRate() const { return sampleRate_; }
  int64_t channels() const { return channels_; }
  const std::string& formattedDuration() const { return formattedDuration_; }
  bool containsIssues() const { return false; }

  int64_t index() const { return index_; }
  int64_t displayIndex() const { return index_ + 1; }
  // Stores the position and shows index + 1.
  void setIndex(int64_t index);

  // The frame at 2 s, 160 x 90, grabbed on first use; a failed grab is tried again.
  std::optional<QImage> image();
  void setImage(QImage image);

  void select();
  void unselect();
  bool isSelected() const { return selected_; }

  // Button actions, forwarded to the delegate.
  void remove();
  void moveUp();
  void moveDown();
  void showDialog();

  QPushButton* removeBtn() const { return removeBtn_; }
  QPushButton* addBtn() const { return addBtn_; }
  QLabel* numberLabel() const { return numberLabel_; }

 private:
  HXPlaylistItemViewController(bool placeholder, HXPlaylistItemDelegate* delegate, QWidget* parent);
  void loadView();

  bool placeholder_;
  HXPlaylistItemDelegate* delegate_;
  std::string url_;
  std::string filename_;
  double durationSeconds_ = 0;
  float numBytes_ = 0;
  int64_t sampleRate_ = 0;
  int64_t channels_ = 0;
  std::string formattedDuration_;
  int64_t index_ = -1;
  bool selected_ = false;
  std::optional<QImage> image_;

  HXBackgroundView* containerView_ = nullptr;
  QLabel* numberLabel_ = nullptr;
  QLabel* thumbnailView_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QLabel* infoLabel_ = nullptr;
  QPushButton* removeBtn_ = nullptr;
  QPushButton* addBtn_ = nullptr;
};
