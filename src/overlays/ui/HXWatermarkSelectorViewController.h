// The small view of the sharing preferences that chooses the operator's own watermark
// file, previews it, removes it and opens the editor. It restores the stored watermark
// when made and hands every change to the owner and to the watermark manager as the
// program's and the clips' user watermark. GUI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/ui/HXViewController.h"
#include "overlays/ui/HXWatermarkEditorWindowController.h"

class HXWatermark;
class HXWatermarkManager;
class QLabel;
class QPushButton;
class UserDefaults;

class HXWatermarkSelectorViewController : public HXViewController {
  Q_OBJECT

 public:
  struct Environment {
    std::shared_ptr<HXWatermarkManager> watermarkManager;  // required
    UserDefaults* defaults = nullptr;                      // null: the user's
    // The watermark's owner (the social media services) takes each new one; the
    // selector keeps it alive as well.
    std::function<void(const std::shared_ptr<HXWatermark>&)> setOwnerWatermark;
    // Asks for an image file ("jpg", "png", "gif"); empty: a file dialog.
    std::function<std::optional<std::filesystem::path>()> chooseFile;
    HXWatermarkEditorWindowController::Environment editor;
  };

  explicit HXWatermarkSelectorViewController(Environment environment, QWidget* parent = nullptr);
  ~HXWatermarkSelectorViewController() override;

  void selectWatermark();
  void removeWatermark();
  void editWatermark();
  // Sets (or with null clears) the watermark everywhere, stores its form and closes an
  // open editor.
  void updateWithWatermark(const std::shared_ptr<HXWatermark>& watermark);

  const std::shared_ptr<HXWatermark>& watermark() const { return watermark_; }
  HXWatermarkEditorWindowController* watermarkEditor() const { return watermarkEditor_.get(); }

 private:
  void showWatermark();

  Environment env_;
  std::shared_ptr<HXWatermark> watermark_;
  std::unique_ptr<HXWatermarkEditorWindowController> watermarkEditor_;
  QLabel* preview_ = nullptr;
  QLabel* fileName_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* remove_ = nullptr;
};
