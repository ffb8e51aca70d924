// The main production window the application shows after login: the program view and,
// beside it, the sources panel: the camera preview grid with tally (a click makes a
// camera the target, a double click takes it), the camera transition bar, the device
// choosers with their CUT buttons, and the audio strips with level meters and faders.
// GUI thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/ui/HXMainBaseWindowController.h"

class HX8CameraWindowController;
class HXAudioObject;
class HXAVObject;
class HXAudioSourceConfiguration;
class HXBaseDevice;
class HXCameraPreviewViewController;
class HXCameraTransitionViewController;
class HXLevelIndicator2;
class HXVolumeFader;
class HXDestinationPanel;
class HXPreferencesWindowController;
class HXClipEditorWindowController;
class HXOCRWindowController;
class HXOverlayManagerWindowController;
class HXOverlayViewController;
class HXPipWindowController;
class HXRemoteHostWindowController;
class HXScoreboardTestWindowController;
class QComboBox;
class QProgressBar;
class QLabel;
class QPushButton;
class QTimer;

class HXGoLiveWindowController : public HXMainBaseWindowController {
  Q_OBJECT

 public:
  static constexpr int kCameraRows = 4;

  explicit HXGoLiveWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXGoLiveWindowController() override;

  QComboBox* cameraChooser(int index) const { return cameraChoosers_.at(index); }
  QPushButton* cutButton(int index) const { return cutButtons_.at(index); }
  QComboBox* audioChooser() const { return audioChooser_; }
  QLabel* sessionLabel() const { return sessionLabel_; }
  // The inline grid of cameras 1 to 4 (four camera slots), or null.
  HXCameraPreviewViewController* cameraPreviewGrid() const { return previewGrid_; }
  // The eight-camera window, made and shown at load with eight camera slots; else null.
  HX8CameraWindowController* previewWindow() const { return previewWindow_.get(); }
  HXCameraTransitionViewController* transitionBar() const { return transitionBar_; }
  // An audio strip: its two meters and its fader.
  struct AudioStrip {
    std::string name;
    HXLevelIndicator2* left = nullptr;
    HXLevelIndicator2* right = nullptr;
    HXVolumeFader* fader = nullptr;
  };
  const std::vector<AudioStrip>& audioStrips() const { return audioStrips_; }
  // A preview was clicked: once makes the source the transition target, twice cuts to it.
  void selectPreview(int32_t sourceID, bool doubleClick);
  // Feeds the strips' meters with the sources' latest levels (the meter timer's work).
  void updateAudioMeters();
  HXDestinationPanel* destinationPanel() const { return destinationPanel_; }
  // The one preferences window, made with this window.
  HXPreferencesWindowController* preferencesWindow() const { return preferencesWindow_.get(); }
  QPushButton* preferencesButton() const { return preferencesButton_; }
  void showPreferencesWindow();
  // The open dialog of the overlay area's form tabs (folders and overlay packages).
  void openOverlayFromFileSystem();
  void setEndpoints(const std::string& username, const std::string& domain) override;


  // Re-reads the devices each slot offers into the choosers.
  void reloadDeviceMenus();

  // --- Replay, clips and the audio panel
  QPushButton* replayButton() const { return replayButton_; }
  QPushButton* clipsButton() const { return clipsButton_; }
  // Spins while a replay is captured and while the window closes.
  QProgressBar* busyIndicator() const { return busyIndicator_; }
  // The audio panel: 127 points wide collapsed, 658 expanded ("AudioMixerResize").
  QWidget* audioMeterView() const { return audioMeterView_; }
  QPushButton* audioResizeButton() const { return audioResizeButton_; }
  // "Replay triggered."; posts "ReplayCapture" while a replay source is configured,
  // "ShowReplaySettings" otherwise (also the "CaptureReplay" hot key).
  void replayButtonPressed();
  void clipsButtonPressed();
  // "ReplayFinished": the busy state ends; an existing clips window comes to the front.
  void replayFinished();
  // "ReplayStatusUpdate": the clips window is made once, behind this window.
  void replayStatusUpdate();
  // "AudioMixerResize": toggles the audio panel, its right edge kept.
  void audioMixerResize();
  // "LoadNewVideClip" or "LocalAdEnable" before any clips window: the window is made and
  // shown, and the notification is posted again for its panels.
  void clipsRequestedWithoutWindow(const Notification& notification);

  // The overlay area below the program: form tabs, preview tabs, the pages on air.
  HXOverlayViewController* overlayViewController() const { return overlayViewController_; }

  // --- Windows of the other subsystems, each made on first use and kept
  HXOverlayManagerWindowController* overlayManagerWindowController();
  HXScoreboardTestWindowController* scoreboardTestWindowController();
  HXPipWindowController* pipWindowController();
  HXOCRWindowController* ocrWindowController();
  // Made at load; not shown until asked.
  HXRemoteHostWindowController* remoteHostWindowController() const { return remoteHostWindowController_.get(); }
  HXClipEditorWindowController* clipEditorWindowController() const { return clipEditorWindowController_.get(); }
  // The overlay library at a type ("Overlay", "Transition"), tab and item.
  void showOverlayManager(const std::string& overlayType, int32_t tabType, int32_t index);
  // The picture-in-picture and OCR windows, for a device when one is named.
  void showPipWindow(const std::shared_ptr<HXBaseDevice>& device = nullptr);
  void showOcrWindow(const std::shared_ptr<HXBaseDevice>& device = nullptr);
  void showScoreboardTestWindow();
  void showRemoteHostWindow();

 protected:
  void setupCustomControls() override;
  void cleanupOverlaysOnClose() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void chooseCameraDevice(int index);
  void chooseAudioDevice();
  void cutToCamera(int index);
  std::shared_ptr<HXAVObject> cameraSlot(int index) const;
  std::shared_ptr<HXAudioObject> audioSlot() const;
  // The devices that offer audio input.
  std::vector<std::shared_ptr<HXBaseDevice>> microphones() const;
  QWidget* buildAudioStrips(QWidget* parent);
  // The configuration a strip shows: the master mix (index 0) or Audio 1.
  std::shared_ptr<HXAudioSourceConfiguration> stripConfiguration(std::size_t index) const;

  std::vector<QComboBox*> cameraChoosers_;
  std::vector<QPushButton*> cutButtons_;
  QComboBox* audioChooser_ = nullptr;
  QLabel* sessionLabel_ = nullptr;
  HXCameraPreviewViewController* previewGrid_ = nullptr;
  HXCameraTransitionViewController* transitionBar_ = nullptr;
  std::vector<AudioStrip> audioStrips_;
  QTimer* meterTimer_ = nullptr;
  HXDestinationPanel* destinationPanel_ = nullptr;
  QPushButton* preferencesButton_ = nullptr;
  std::unique_ptr<HXPreferencesWindowController> preferencesWindow_;
  std::unique_ptr<HX8CameraWindowController> previewWindow_;
  QWidget* buildReplayRow(QWidget* parent);
  void setupWindowNotifications();
  // The registered device a notification names as its object, or null.
  std::shared_ptr<HXBaseDevice> deviceNamedBy(const std::shared_ptr<void>& object) const;
  QPushButton* replayButton_ = nullptr;
  QPushButton* clipsButton_ = nullptr;
  QProgressBar* busyIndicator_ = nullptr;
  QWidget* audioMeterView_ = nullptr;
  // The audio panel's place in the sources column (the collapsed width).
  QWidget* audioMeterSlot_ = nullptr;
  bool audioPanelExpanded_ = false;
  void placeAudioPanel();
  QPushButton* audioResizeButton_ = nullptr;
  std::unique_ptr<HXOverlayManagerWindowController> overlayManagerWindowController_;
  HXOverlayViewController* overlayViewController_ = nullptr;
  void setupOverlayArea();
  std::unique_ptr<HXScoreboardTestWindowController> scoreboardTestWindowController_;
  std::unique_ptr<HXPipWindowController> pipWindowController_;
  std::unique_ptr<HXOCRWindowController> ocrWindowController_;
  std::unique_ptr<HXRemoteHostWindowController> remoteHostWindowController_;
  std::unique_ptr<HXClipEditorWindowController> clipEditorWindowController_;
  std::vector<ScopedObserver> windowObservers_;
  std::vector<ScopedObserver> menuObservers_;
  bool reloading_ = false;
};
