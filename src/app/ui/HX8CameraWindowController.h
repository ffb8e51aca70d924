// A window of its own with the live previews of cameras 1 to 8, for stations whose
// mixer has eight camera slots: two preview grids of four, each tile framed by the
// switcher's tally. A click makes the tile's camera the switcher's target; a double
// click cuts the target to program. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ui/HXWindowController.h"

class HXCameraPreviewViewController;
class HXTransitionControl;
class HXVideoMixer;

class HX8CameraWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr const char* kWindowNibName = "HX8CameraWindowController";

  // The grids show the mixer's slots; clicks go to the switcher (either may be null:
  // then the grids stay inert or the clicks do nothing).
  HX8CameraWindowController(std::weak_ptr<HXVideoMixer> videoMixer,
                            std::shared_ptr<HXTransitionControl> transitionControl, QWidget* parent = nullptr);
  ~HX8CameraWindowController() override;

  QWidget* previewBox1() const { return previewBox1_; }
  QWidget* previewBox2() const { return previewBox2_; }
  // Cameras 1 to 4, and 5 to 8.
  HXCameraPreviewViewController* viewController1() const { return viewController1_; }
  HXCameraPreviewViewController* viewController2() const { return viewController2_; }
  std::shared_ptr<HXTransitionControl> transitionControl() const { return transitionControl_.lock(); }

  // A tile was clicked: once sets the target, a double click cuts the target to program.
  void selectPreview(int32_t sourceID, bool doubleClick);
  // The tiles take their colours from the switcher's announcements; this only logs.
  void updatePreviewForSelectedCamera(int32_t selectedCamera, int32_t programCamera);

 private:
  void windowDidLoad(const std::weak_ptr<HXVideoMixer>& videoMixer);

  std::weak_ptr<HXTransitionControl> transitionControl_;
  QWidget* previewBox1_ = nullptr;
  QWidget* previewBox2_ = nullptr;
  HXCameraPreviewViewController* viewController1_ = nullptr;
  HXCameraPreviewViewController* viewController2_ = nullptr;
};
