// A clip panel of the clips window: video clips (source 17), replay clips (18) or
// local ads (19). It owns the kind's clip strip and clip player (registered with both
// mixers), and shows what the player does: the clip's name, trim bar, time fields,
// playback rate, AV sync and the border that says selected (green) or on program (red).
// The player view shows the clip's thumbnail until the player hands out pictures, then
// the picture the player last gave the mixer, refreshed with the player's time reports.
// The operator trims and seeks with the trim bar, changes the rate with the slider or
// the arrow keys, and takes the clip to program. GUI thread only; the player's reports
// arrive on its own threads and are moved to the main queue.
#pragma once

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "foundation/ui/HXViewController.h"
#include "mixer/ui/HXClipTransitionViewControllerDelegate.h"
#include "platform/NotificationCenter.h"
#include "replay/ui/HXVideoScrollViewController.h"
#include "replay/ui/HXVideoScrollViewProtocol.h"

class HXAVPlayerController;
class HXAdViewProvider;
class HXAudioViewController;
class HXClipReader;
class HXClipTransitionViewController;
class HXSocialSharingProvider;
class HXTransitionControl;
class HXVideoExporter;
class HXVideoAsset;
class PixelBuffer;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class RangeSlider;
class UserDefaults;

class HXVideoClipViewController : public HXViewController,
                                  public HXVideoScrollViewProtocol,
                                  public HXClipTransitionViewControllerDelegate {
  Q_OBJECT

 public:
  enum class Kind { videoClip, replayClip, localAd };
  // What `sourceID` answers before the player exists.
  static constexpr int32_t kNoPlayerSourceID = 26;
  static constexpr double kSeekThresholdSeconds = 0.03f;  // the single-precision 0.03
  // Clip audio is held back this much more than the AV sync shown.
  static constexpr float kAudioDelayOffsetMs = 400.0f;

  struct Environment {
    UserDefaults* defaults = nullptr;      // the standard user defaults
    NotificationCenter* center = nullptr;  // the default centre
    // Makes the kind's player; empty: a clip player on the shared clock and mixers.
    std::function<std::shared_ptr<HXAVPlayerController>(const std::string& name, int32_t sourceID)> makePlayer;
    // Registers the player with the video and audio mixers; empty: the shared mixers.
    std::function<void(const std::shared_ptr<HXAVPlayerController>&)> registerPlayer;
    // Applies (or clears) the selected overlays on a clip source; empty: the shared
    // overlay manager.
    std::function<void(int32_t sourceID, bool apply)> applyGraphics;
    // The ad buttons panel of the local-ad kind; null: none yet.
    std::shared_ptr<HXAdViewProvider> adViews;
    // The switcher the transition bar drives; null: the shared one.
    std::shared_ptr<HXTransitionControl> transitionControl;
    // The exporter whose window exports the selected clip; null: the shared one.
    HXVideoExporter* exporter = nullptr;
    // Opens the playlist builder; empty: the application's (setPlaylistBuilderOpener).
    std::function<void()> openPlaylistBuilder;
    // The social media sharing popover; null: none yet (the share button stays off).
    std::shared_ptr<HXSocialSharingProvider> social;
    HXVideoScrollViewController::Environment strip;
  };

  HXVideoClipViewController(Kind kind, Environment environment, QWidget* parent = nullptr);
  ~HXVideoClipViewController() override;
  static HXVideoClipViewController* initAsVideoController(Environment environment, QWidget* parent = nullptr);
  static HXVideoClipViewController* initAsReplayController(Environment environment, QWidget* parent = nullptr);
  static HXVideoClipViewController* initAsAdController(Environment environment, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& pluralName() const { return pluralName_; }
  // The player's source ID, or 26 before the player set-up has run.
  int32_t sourceID() const override;
  // How the application opens its playlist builder, for panels given no opener of their
  // own. GUI thread.
  static void setPlaylistBuilderOpener(std::function<void()> opener);
  std::shared_ptr<HXAVPlayerController> playerController() const { return playerController_; }
  HXVideoScrollViewController* scrollController() const { return scrollController_; }
  RangeSlider* rangeSlider() const { return rangeSlider_; }
  // The audio strip of the clip's sound; none until the player set-up has run.
  HXAudioViewController* clipAudioViewController() const { return clipAudioViewController_; }
  // The transition bar of the video and replay clip kinds; none for local ads.
  HXClipTransitionViewController* transitionVC() const { return transitionVC_; }

  // --- The strip's owner
  bool allowVideoSelection() override;
  void selectedVideoAssetChanged(const std::shared_ptr<HXVideoAsset>& asset) override;
  void showError(const std::string& title, const std::string& message) override;
  bool isReplayController() const override { return kind_ == Kind::replayClip; }
  bool isLocalAdController() const override { return kind_ == Kind::localAd; }
  bool enableVideoCache() const override { return enableVideoCache_; }
  void setEnableVideoCache(bool enable);
  std::string videoCacheKey() const override;
  std::string enableCacheKey() const override;

  // --- Settings with effects
  float audioDelaySeconds() const { return audioDelaySeconds_; }
  void setAudioDelaySeconds(float seconds);
  bool overrideMainAudioWhenVideoClipIsLive() const { return overrideMainAudio_; }
  void setOverrideMainAudioWhenVideoClipIsLive(bool flag);
  bool supportAudioOverride() const { return supportAudioOverride_; }
  bool applyGraphics() const { return applyGraphics_; }
  void setApplyGraphics(bool flag);
  bool graphicsSelectorEnabled() const { return graphicsSelectorEnabled_; }

  // --- Buttons
  void playPauseButtonPressed();
  void resetButtonPressed();
  // Asks "Remove all <plural>?"; Confirm empties the strip.
  void removeAllClips();
  // Cuts the program to this panel's clip.
  void takeButtonPressed();
  // Opens the video exporter window with the selected clip; nothing without a
  // selection or with a failed one. Answers whether the window was asked for.
  bool openVideoExporterWindow();
  // Opens the social media popover for the selected clip; false while there is none.
  bool openSocialMediaPopover();
  bool openPlaylistBuilder();

  // --- Playback display
  void onPlayerTimeChange();
  void onPlayerStateChange();
  void onPlayerReset();
  void updateUIForNewVideoAsset();
  bool mainPlayerSelected() const { return mainPlayerSelected_; }
  void setMainPlayerSelected(bool selected);
  // Red on program, else green when selected, else none.
  QString playerBorderColor() const { return borderColor_; }
  // The rate rule: clamped to 0..2 (no reverse play), whole percent, down to a multiple
  // of 5 %, at least 15 %.
  static float snappedPlaybackRate(float requested);
  void updatePlaybackRate(float rate);
  void playbackSliderChanged();
  double lastSeekTime() const { return lastSeekTime_; }

  // Controls (tests and the window's layout).
  QSlider* playbackSlider() const { return playbackSlider_; }
  QLineEdit* tfPlaybackRate() const { return tfPlaybackRate_; }
  QLineEdit* audioDelayTF() const { return audioDelayTF_; }
  QLabel* tfFilename() const { return tfFilename_; }
  QLabel* tfStartTime() const { return tfStartTime_; }
  QLabel* tfEndTime() const { return tfEndTime_; }
  QLabel* tfCurrentTime() const { return tfCurrentTime_; }
  QLabel* tfRemainingTime() const { return tfRemainingTime_; }
  QLabel* playerView() const { return playerView_; }
  QPushButton* clearButton() const { return clearButton_; }
  QPushButton* playButton() const { return playButton_; }
  QPushButton* takeButton() const { return takeButton_; }
  QCheckBox* loopVideoCheckbox() const { return loopVideoCheckbox_; }
  QPushButton* exportButton() const { return exportButton_; }
  QPushButton* shareButton() const { return shareButton_; }
  QPushButton* playlistButton() const { return playlistButton_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class PlayerBridge;

  void setupPlayer();
  void setupAudioControl();
  // The selected clip's picture at `seconds` in the player view, for a scrub of a clip
  // the player hands no pictures for.
  void showPictureAt(double seconds);
  // With the override the clip plays at 1.00x with its audio; without, at its own rate
  // and silent.
  void applyAudioOverride();
  void loadNewClip(const Notification& notification);
  void adBreakStart();
  void adBreakEnd();
  // A knob moved by the operator: seek and trim.
  void trimBarChanged(const char* key, double value);
  // False when within the seek threshold of the last one.
  bool seekTo(double seconds);
  void configureSliderObservers();
  void removeSliderObservers();
  void updateMainPlayerBorderColors();
  // The player's current picture in the player view when it is a new one; without one
  // the view keeps what it shows.
  void showPlayerPicture();
  // Shows `picture` scaled into the view; false when it cannot be drawn.
  bool showPicture(const std::shared_ptr<PixelBuffer>& picture);
  void postCountdown(bool visible, double remaining);
  NotificationCenter& center() const;
  UserDefaults& defaults() const;

  const Kind kind_;
  const Environment env_;
  std::string name_;
  std::string pluralName_;
  std::string cacheName_;
  bool enableVideoCache_ = true;
  bool overrideMainAudio_ = false;
  bool supportAudioOverride_ = false;
  bool applyGraphics_ = false;
  bool graphicsSelectorEnabled_ = false;
  float audioDelaySeconds_ = 0.0f;
  bool mainPlayerSelected_ = false;
  std::atomic<bool> isSeeking_{false};
  std::atomic<double> lastSeekTime_{0.0};
  QString borderColor_;
  // The player's picture in the view, kept to skip redrawing the same one.
  std::shared_ptr<PixelBuffer> shownPicture_;

  std::shared_ptr<HXAVPlayerController> playerController_;
  std::shared_ptr<PlayerBridge> bridge_;
  HXVideoScrollViewController* scrollController_ = nullptr;
  RangeSlider* rangeSlider_ = nullptr;
  QMetaObject::Connection sliderConnections_[3];

  QLabel* playerView_ = nullptr;
  QLabel* tfFilename_ = nullptr;
  QLabel* tfStartTime_ = nullptr;
  QLabel* tfEndTime_ = nullptr;
  QLabel* tfCurrentTime_ = nullptr;
  QLabel* tfRemainingTime_ = nullptr;
  QSlider* playbackSlider_ = nullptr;
  QLineEdit* tfPlaybackRate_ = nullptr;
  QLineEdit* audioDelayTF_ = nullptr;
  QCheckBox* loopVideoCheckbox_ = nullptr;
  QCheckBox* overrideCheckbox_ = nullptr;
  QCheckBox* graphicsCheckbox_ = nullptr;
  QCheckBox* cacheCheckbox_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QPushButton* playButton_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QPushButton* takeButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* shareButton_ = nullptr;
  QPushButton* playlistButton_ = nullptr;
  QWidget* transitionView_ = nullptr;
  QWidget* audioMeterView_ = nullptr;
  HXAudioViewController* clipAudioViewController_ = nullptr;
  HXClipTransitionViewController* transitionVC_ = nullptr;
  // Reads scrub pictures of the clip in the player; reopened for another clip.
  std::unique_ptr<HXClipReader> scrubReader_;
  std::string scrubReaderPath_;
  QWidget* adView_ = nullptr;
  ScopedObserver loadObserver_;
  ScopedObserver adStartObserver_;
  ScopedObserver adEndObserver_;
};
