/*
 * Builds the cameras window: a caption above two side-by-side boxes, each filled by a camera
 * preview grid. A tile's click and double click both reach selectPreview, which forwards to the
 * transition control when there is one. A single click sets the target camera; a double click
 * cuts. The constructor calls windowDidLoad itself.
 */
#include "app/ui/HX8CameraWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "capture/HXCameraConstants.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/ui/HXCameraPreviewViewController.h"
#include "platform/Log.h"

HX8CameraWindowController::HX8CameraWindowController(std::weak_ptr<HXVideoMixer> videoMixer,
                                                     std::shared_ptr<HXTransitionControl> transitionControl,
                                                     QWidget* parent)
    : HXWindowController(kWindowNibName, parent), transitionControl_(transitionControl) {
  setWindowTitle("Cameras");
  resize(1180, 430);
  windowDidLoad(videoMixer);
}

HX8CameraWindowController::~HX8CameraWindowController() = default;

void HX8CameraWindowController::windowDidLoad(const std::weak_ptr<HXVideoMixer>& videoMixer) {
  setStyleSheet("HX8CameraWindowController { background: rgb(26,26,26); }"
                "QLabel { color: rgb(230,230,230); background: transparent; }");
  // Widgets and layouts are parented to this window, so Qt deletes them with it.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(14, 10, 14, 14);
  root->setSpacing(8);
  auto* caption = new QLabel("CAMERAS  ·  click: target  ·  double click: cut to program", this);
  caption->setStyleSheet("color: rgb(160,160,160); font-size: 11px; font-weight: bold; letter-spacing: 1px;");
  root->addWidget(caption);
  auto* row = new QHBoxLayout();
  row->setSpacing(18);
  previewBox1_ = new QWidget(this);
  previewBox1_->setObjectName("previewBox1");
  previewBox2_ = new QWidget(this);
  previewBox2_->setObjectName("previewBox2");
  row->addWidget(previewBox1_, 1);
  row->addWidget(previewBox2_, 1);
  root->addLayout(row, 1);

  // The callback captures `this`. The grids are children of the window's boxes, so they cannot
  // outlive it.
  auto select = [this](int32_t source, bool doubleClick) { selectPreview(source, doubleClick); };
  viewController1_ = new HXCameraPreviewViewController(HXCameraConstants::kCamera1, videoMixer, select, previewBox1_);
  // The second grid's first source is four after the first grid's, kCamera1.
  viewController2_ =
      new HXCameraPreviewViewController(HXCameraConstants::kCamera1 + 4, videoMixer, select, previewBox2_);
  for (auto [box, grid] : {std::pair{previewBox1_, viewController1_}, std::pair{previewBox2_, viewController2_}}) {
    // A zero-margin layout lets each grid fill its whole box.
    auto* fill = new QVBoxLayout(box);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(grid);
  }
  // The switcher's full announcement brings the new tiles' borders in line.
  if (auto control = transitionControl()) control->updatePreviewColors();
}

void HX8CameraWindowController::selectPreview(int32_t sourceID, bool doubleClick) {
  auto control = transitionControl();
  // Without a transition control, clicks do nothing.
  if (!control) return;
  // A double click's first click has already made the tile's camera the target.
  if (doubleClick) control->cutTransition();
  else control->setTargetCameraSource(sourceID);
}

// Both arguments are ignored; the call only logs.
void HX8CameraWindowController::updatePreviewForSelectedCamera(int32_t, int32_t) {
  HXLogInfo("update preview colors");
}
