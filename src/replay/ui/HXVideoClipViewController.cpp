/*
 * Builds one clip panel in one of three kinds: video clips, replay clips or local ads. The kinds
 * differ in names, cache key, default audio override, source ID, and side panel (transition
 * controls or ad view). The constructor lays out the widgets and defers setupPlayer to the main
 * queue; until that runs, playerController_ is null and the handlers return early or skip the
 * player. The player reports on its own threads through PlayerBridge, which reposts to the main
 * queue and is detached in the destructor. The strip tells the panel which asset is selected and
 * the panel hands it to the player. onPlayerStateChange and onPlayerTimeChange then fill the trim
 * bar, times, picture, audio options and border colour.
 */
#include "replay/ui/HXVideoClipViewController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "audio/HXAudioMixer.h"
#include "audio/ui/HXAudioViewController.h"
#include "capture/HXCameraConstants.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXSharedUtils.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/ui/HXAlertUtils.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXClipTransitionViewController.h"
#include "overlays/HXOverlayManager.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "platform/UserDefaults.h"
#include "replay/HXAVPlayerController.h"
#include "replay/HXAVPlayerViewDelegate.h"
#include "replay/HXClipReader.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoExporter.h"
#include "replay/ui/HXAdViewProvider.h"
#include "replay/ui/HXSocialSharingProvider.h"
#include "replay/ui/RangeSlider.h"

// The player's reports come on its threads; the panel is reached on the main queue
// only, and may be gone by then.
class HXVideoClipViewController::PlayerBridge : public HXAVPlayerViewDelegate {
 public:
  // The bridge holds a plain pointer to the panel. It is valid only until detach(), which the
  // panel's destructor calls on the main thread.
  explicit PlayerBridge(HXVideoClipViewController* panel) : panel_(panel) {}
  void detach() { panel_ = nullptr; }  // main thread
  void onPlayerTimeChange() override {
    onMain([](HXVideoClipViewController& p) { p.onPlayerTimeChange(); });
  }
  void onPlayerStateChange() override {
    onMain([](HXVideoClipViewController& p) { p.onPlayerStateChange(); });
  }
  void onPlayerReset() override {
    onMain([](HXVideoClipViewController& p) { p.onPlayerReset(); });
  }
  // Set right after make_shared in the panel's constructor. onMain locks it, so every queued task
  // keeps the bridge alive even if the panel has already dropped it.
  std::weak_ptr<PlayerBridge> self;

 private:
  // Only a plain function pointer is captured, never the panel. panel_ is read on the main thread
  // when the task runs, after detach() if the panel is gone, so such tasks do nothing.
  void onMain(void (*work)(HXVideoClipViewController&)) {
    auto keep = self.lock();
    if (!keep) return;
    DispatchQueue::main()->async([keep, work] {
      if (keep->panel_) work(*keep->panel_);
    });
  }
  HXVideoClipViewController* panel_;
};

namespace {

QString timeText(double seconds) {
  return QString::fromStdString(HXSharedUtils::formattedTimeStringFromSeconds(seconds, true));
}

// The caption goes in grid row 0 and the value in row 1 of the given column. Only the value label
// is returned, because callers update only that one.
QLabel* timeField(const QString& caption, QWidget* parent, QGridLayout* grid, int column) {
  auto* title = new QLabel(caption, parent);
  title->setStyleSheet("color: #8a8a8a; font-size: 10px;");
  auto* field = new QLabel(timeText(0), parent);
  field->setStyleSheet("color: #e0e0e0; font-family: monospace; font-size: 13px;");
  grid->addWidget(title, 0, column, Qt::AlignHCenter);
  grid->addWidget(field, 1, column, Qt::AlignHCenter);
  return field;
}

// The view's size for a picture: 16:9 inside the border.
constexpr int kViewPictureWidth = 320;
constexpr int kViewPictureHeight = 180;

// Compares the calling thread with the application object's thread, which is the GUI thread.
bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// The application's playlist builder (GUI thread).
std::function<void()>& playlistBuilderOpener() {
  // A function-local static holds one opener per process, shared by every panel.
  // setPlaylistBuilderOpener fills it, and it is used only when a panel's Environment has none.
  static std::function<void()> opener;
  return opener;
}

}  // namespace

// Each factory returns a raw pointer. With a parent given, the Qt parent deletes the panel.
HXVideoClipViewController* HXVideoClipViewController::initAsVideoController(Environment environment, QWidget* parent) {
  return new HXVideoClipViewController(Kind::videoClip, std::move(environment), parent);
}
HXVideoClipViewController* HXVideoClipViewController::initAsReplayController(Environment environment,
                                                                             QWidget* parent) {
  return new HXVideoClipViewController(Kind::replayClip, std::move(environment), parent);
}
HXVideoClipViewController* HXVideoClipViewController::initAsAdController(Environment environment, QWidget* parent) {
  return new HXVideoClipViewController(Kind::localAd, std::move(environment), parent);
}

HXVideoClipViewController::HXVideoClipViewController(Kind kind, Environment environment, QWidget* parent)
    : HXViewController("HXVideoClipViewController", parent), kind_(kind), env_(std::move(environment)) {
  // The kind fixes the display names, the cache file name and the starting audio override; only
  // replay clips start with the override off.
  switch (kind_) {
    case Kind::videoClip:
      name_ = "Video Clip", pluralName_ = "Clips", cacheName_ = "video_clip_cache", overrideMainAudio_ = true;
      break;
    case Kind::replayClip:
      name_ = "Replay Clip", pluralName_ = "Replays", cacheName_ = "replay_clip_cache", overrideMainAudio_ = false;
      break;
    case Kind::localAd:
      name_ = "Local Ad", pluralName_ = "Ads", cacheName_ = "local_ad_cache", overrideMainAudio_ = true;
      break;
  }
  // The bridge's weak self is set right away, before any player can call it, because onMain needs
  // it to keep itself alive.
  bridge_ = std::make_shared<PlayerBridge>(this);
  bridge_->self = bridge_;
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet("HXVideoClipViewController { background: #1d1d1d; } QLabel { color: #d0d0d0; } "
                "QCheckBox { color: #d0d0d0; } QPushButton { color: #f0f0f0; background: #3a3a3a; "
                "border: 1px solid #555; border-radius: 3px; padding: 4px 10px; } "
                "QPushButton:disabled { color: #777; } QLineEdit { color: #e0e0e0; background: #262626; "
                "border: 1px solid #444; }");

  // The cache switch: on unless the operator turned it off; saved again at once.
  const auto stored = HXCacheUtils::loadFromCache(defaults(), enableCacheKey());
  // A stored value that is not a boolean, including none at all, counts as on. setEnableVideoCache
  // writes it back at once; the checkbox made below is set from enableVideoCache_ instead.
  setEnableVideoCache(stored.is_boolean() ? stored.get<bool>() : true);
  HXLogInfo("Load Video Clip View");

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(6);

  // Player view, name and the kind's side panel.
  auto* top = new QHBoxLayout;
  playerView_ = new QLabel(this);
  playerView_->setFixedSize(324, 186);
  playerView_->setAlignment(Qt::AlignCenter);
  playerView_->setObjectName("playerView");
  top->addWidget(playerView_);

  auto* side = new QVBoxLayout;
  tfFilename_ = new QLabel(this);
  tfFilename_->setStyleSheet("color: #ffffff; font-size: 15px; font-weight: bold;");
  tfFilename_->setWordWrap(true);
  side->addWidget(tfFilename_);
  transitionView_ = new QWidget(this);
  auto* transitions = new QHBoxLayout(transitionView_);
  transitions->setContentsMargins(0, 0, 0, 0);
  takeButton_ = new QPushButton("TAKE", transitionView_);
  takeButton_->setToolTip("Cut the program to this clip; it plays from its trim start.");
  takeButton_->setStyleSheet("QPushButton { background: #b02020; font-weight: bold; padding: 8px 22px; } "
                             "QPushButton:disabled { background: #4a2a2a; color: #888; }");
  connect(takeButton_, &QPushButton::clicked, this, [this] { takeButtonPressed(); });
  transitions->addWidget(takeButton_);
  transitions->addStretch();
  side->addWidget(transitionView_);
  adView_ = new QWidget(this);
  auto* adLayout = new QVBoxLayout(adView_);
  adLayout->setContentsMargins(0, 0, 0, 0);
  side->addWidget(adView_);
  side->addStretch();

  auto* options = new QHBoxLayout;
  loopVideoCheckbox_ = new QCheckBox("Loop", this);
  loopVideoCheckbox_->setToolTip("Loop Video - toggle if a video should restart when playback is finished.");
  overrideCheckbox_ = new QCheckBox("Clip audio on program", this);
  graphicsCheckbox_ = new QCheckBox("Live graphics", this);
  cacheCheckbox_ = new QCheckBox("Keep list", this);
  cacheCheckbox_->setToolTip("Keep this list of clips for the next launch.");
  cacheCheckbox_->setChecked(enableVideoCache_);
  for (auto* c : {loopVideoCheckbox_, overrideCheckbox_, graphicsCheckbox_, cacheCheckbox_}) options->addWidget(c);
  options->addStretch();
  side->addLayout(options);
  connect(loopVideoCheckbox_, &QCheckBox::toggled, this, [this](bool on) {
    if (playerController_) playerController_->setLoopVideo(on);
  });
  // clicked, unlike toggled, fires only for user clicks. The setChecked calls in
  // setOverrideMainAudioWhenVideoClipIsLive therefore do not run this handler again.
  connect(overrideCheckbox_, &QCheckBox::clicked, this, [this](bool on) {
    setOverrideMainAudioWhenVideoClipIsLive(on);
    applyAudioOverride();
  });
  connect(graphicsCheckbox_, &QCheckBox::clicked, this, [this](bool on) { setApplyGraphics(on); });
  connect(cacheCheckbox_, &QCheckBox::clicked, this, [this](bool on) { setEnableVideoCache(on); });
  top->addLayout(side, 1);
  audioMeterView_ = new QWidget(this);
  audioMeterView_->setObjectName("audioMeterView");
  audioMeterView_->setFixedWidth(84);
  auto* meterLayout = new QVBoxLayout(audioMeterView_);
  meterLayout->setContentsMargins(0, 0, 0, 0);
  top->addWidget(audioMeterView_);
  root->addLayout(top);

  // Trim bar and time fields.
  auto* holder = new QWidget(this);
  holder->setFixedHeight(24);
  root->addWidget(holder);
  holder->setMinimumWidth(300);
  // Start, end and position on the slider are fractions of the clip's duration in 0..1. The slider
  // stays disabled until a clip is taken by the player.
  rangeSlider_ = new RangeSlider(QRect(0, 0, 600, 24), holder);
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  holderLayout->addWidget(rangeSlider_);
  HXLogInfo("Initialize range slider: {}x{}", rangeSlider_->width(), rangeSlider_->height());
  rangeSlider_->setMinValue(0);
  rangeSlider_->setMaxValue(1);
  rangeSlider_->setAlt_start(0);
  rangeSlider_->setAlt_end(1);
  rangeSlider_->setAlt_position(0);
  rangeSlider_->setEnabled(false);
  configureSliderObservers();

  auto* times = new QGridLayout;
  tfStartTime_ = timeField("START", this, times, 0);
  tfCurrentTime_ = timeField("ELAPSED", this, times, 1);
  tfRemainingTime_ = timeField("REMAINING", this, times, 2);
  tfEndTime_ = timeField("END", this, times, 3);
  root->addLayout(times);

  // Transport, rate and AV sync.
  auto* transport = new QHBoxLayout;
  playButton_ = new QPushButton("Play / Pause", this);
  resetButton_ = new QPushButton("Reset", this);
  clearButton_ = new QPushButton(QString::fromStdString("Clear " + pluralName_), this);
  connect(playButton_, &QPushButton::clicked, this, [this] { playPauseButtonPressed(); });
  connect(resetButton_, &QPushButton::clicked, this, [this] { resetButtonPressed(); });
  connect(clearButton_, &QPushButton::clicked, this, [this] { removeAllClips(); });
  transport->addWidget(playButton_);
  transport->addWidget(resetButton_);
  auto* rateLabel = new QLabel("Speed", this);
  transport->addWidget(rateLabel);
  playbackSlider_ = new QSlider(Qt::Horizontal, this);
  playbackSlider_->setRange(0, 200);  // hundredths of the normal rate
  // 0 here is temporary: the onPlayerReset call below moves the slider to 100, which is 1.0x.
  playbackSlider_->setValue(0);
  playbackSlider_->setFixedWidth(160);
  playbackSlider_->setToolTip(
      "Adjust playback speed from +0.25 to +2x.\nSelect 'Live Audio' to enable.\nReverse playback not yet supported.");
  connect(playbackSlider_, &QSlider::valueChanged, this, [this] { playbackSliderChanged(); });
  transport->addWidget(playbackSlider_);
  tfPlaybackRate_ = new QLineEdit(QString::asprintf("%.2fx", 0.0), this);
  tfPlaybackRate_->setReadOnly(true);
  tfPlaybackRate_->setFixedWidth(56);
  transport->addWidget(tfPlaybackRate_);
  audioDelayTF_ = new QLineEdit(this);
  audioDelayTF_->setFixedWidth(110);
  audioDelayTF_->setToolTip("Seconds the clip's audio is held back against its picture.");
  // Both "AV Sync: 1.5" and "1.5" are accepted. mid(8) drops the eight characters of "AV Sync:"
  // before parsing.
  connect(audioDelayTF_, &QLineEdit::editingFinished, this, [this] {
    QString text = audioDelayTF_->text().trimmed();
    if (text.startsWith("AV Sync:")) text = text.mid(8).trimmed();
    bool ok = false;
    const float seconds = text.toFloat(&ok);
    // Anything else keeps the value as it was.
    setAudioDelaySeconds(ok && std::isfinite(seconds) ? seconds : audioDelaySeconds_);
  });
  transport->addWidget(audioDelayTF_);
  transport->addStretch();
  root->addLayout(transport);

  // What is done with the clips.
  auto* actions = new QHBoxLayout;
  exportButton_ = new QPushButton("Export", this);
  exportButton_->setToolTip("Save the selected clip as an MP4 file.");
  shareButton_ = new QPushButton("Share", this);
  if (env_.social) {
    shareButton_->setToolTip("Share the selected clip to your social media accounts.");
  } else {
    // Social media sharing is not available yet: the button says so and stays off.
    shareButton_->setEnabled(false);
    shareButton_->setToolTip("Sharing to social media waits for the social media accounts; not available yet.");
  }
  playlistButton_ = new QPushButton("Playlist Builder", this);
  playlistButton_->setToolTip("Build playlists of clips.");
  connect(exportButton_, &QPushButton::clicked, this, [this] { openVideoExporterWindow(); });
  connect(shareButton_, &QPushButton::clicked, this, [this] { openSocialMediaPopover(); });
  connect(playlistButton_, &QPushButton::clicked, this, [this] { openPlaylistBuilder(); });
  for (auto* b : {exportButton_, shareButton_, playlistButton_}) actions->addWidget(b);
  actions->addStretch();
  actions->addWidget(clearButton_);
  root->addLayout(actions);

  // The strip.
  scrollController_ = new HXVideoScrollViewController(this, env_.strip, this);
  root->addWidget(scrollController_);

  // The notification reference is valid only during this call, so a copy is queued to the main
  // queue. The QPointer lets the task find a destroyed panel.
  loadObserver_ = ScopedObserver(center(), center().addObserver("LoadNewVideClip", nullptr, [this](const Notification& n) {
    // Posted from any thread.
    QPointer<HXVideoClipViewController> self(this);
    auto copy = std::make_shared<Notification>(n);
    DispatchQueue::main()->async([self, copy] {
      if (self) self->loadNewClip(*copy);
    });
  }));

  // Ad panels show the ad provider's view, or a note when there is none, in place of the
  // transition controls. They follow ad breaks through the two observers below.
  if (kind_ == Kind::localAd) {
    QWidget* ads = env_.adViews ? env_.adViews->makeAdView(adView_) : nullptr;
    if (!ads) {
      auto* note = new QLabel("Ad break buttons appear here once ad breaks are set up.", adView_);
      note->setStyleSheet("color: #8a8a8a;");
      note->setWordWrap(true);
      ads = note;
    }
    adLayout->addWidget(ads);
    transitionView_->hide();
    adView_->show();
    QPointer<HXVideoClipViewController> self(this);
    adStartObserver_ = ScopedObserver(center(), center().addObserver("AdBreakStart", nullptr, [self](const Notification&) {
      DispatchQueue::main()->async([self] {
        if (self) self->adBreakStart();
      });
    }));
    adEndObserver_ = ScopedObserver(center(), center().addObserver("AdBreakEnd", nullptr, [self](const Notification&) {
      DispatchQueue::main()->async([self] {
        if (self) self->adBreakEnd();
      });
    }));
    // Posted once, when the ad panel is built.
    center().post("LocalAdSelect");
  } else {
    // The Environment's transition control takes precedence over the shared one, and the same
    // choice is made again in onPlayerStateChange.
    auto control = env_.transitionControl ? env_.transitionControl : HXTransitionControl::sharedInstance();
    transitionVC_ = new HXClipTransitionViewController(control, transitionView_);
    transitionVC_->setDelegate(this);
    transitions->insertWidget(1, transitionVC_);
    transitionView_->show();
    adView_->hide();
  }
  // This puts the widgets into the empty state before any player exists. Its player-dependent
  // steps are skipped because playerController_ is still unset.
  onPlayerReset();
  setMainPlayerSelected(false);

  QPointer<HXVideoClipViewController> self(this);
  // The player is created after the constructor has returned. The QPointer skips creation if the
  // panel is destroyed first.
  DispatchQueue::main()->async([self] {
    if (self) self->setupPlayer();
  });
  HXLogInfo("Video Clip View Loaded");
}

HXVideoClipViewController::~HXVideoClipViewController() {
  HXLogInfo("HXVideoClipViewController: Dealloc");
  // Detaching first makes player reports that are already queued do nothing. The player is also
  // told to stop reporting to this bridge.
  bridge_->detach();
  if (playerController_) playerController_->setViewDelegate({});
}

NotificationCenter& HXVideoClipViewController::center() const {
  return env_.center ? *env_.center : NotificationCenter::defaultCenter();
}

UserDefaults& HXVideoClipViewController::defaults() const {
  return env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults();
}

std::string HXVideoClipViewController::videoCacheKey() const { return "com.corvanetech.stv." + cacheName_; }
// The enable flag lives under the list's own key plus ".enable", so each kind keeps its setting
// apart; for example "...replay_clip_cache.enable".
std::string HXVideoClipViewController::enableCacheKey() const { return videoCacheKey() + ".enable"; }

int32_t HXVideoClipViewController::sourceID() const {
  // Before setupPlayer has run, the panel reports kNoPlayerSourceID.
  return playerController_ ? playerController_->sourceID() : kNoPlayerSourceID;
}

void HXVideoClipViewController::setupPlayer() {
  const int32_t source = kind_ == Kind::localAd      ? HXCameraConstants::kLocalAd
                         : kind_ == Kind::replayClip ? HXCameraConstants::kReplayClip
                                                     : HXCameraConstants::kVideoClip;
  // A test or host can supply the player through makePlayer. A null result is logged and leaves
  // the panel playerless, and every handler then returns early.
  playerController_ = env_.makePlayer ? env_.makePlayer(name_, source) : HXAVPlayerController::create(name_, source);
  if (!playerController_) {
    HXLogError("Failed to create the clip player for {}", name_);
    return;
  }
  playerController_->setSourceID(source);
  playerController_->setViewDelegate(bridge_);
  // registerPlayer replaces both mixer registrations. Without it, each mixer that exists gets the
  // player.
  if (env_.registerPlayer) {
    env_.registerPlayer(playerController_);
  } else {
    if (auto video = HXVideoMixer::sharedManager()) video->registerAVObject(playerController_);
    if (auto audio = HXAudioMixer::sharedManager()) audio->registerAVObject(playerController_);
  }
  // By now onPlayerReset has set the slider to 100, so the new player starts at 1.0x.
  updatePlaybackRate(playbackSlider_->value() / 100.0f);
  setupAudioControl();
  // Zero seconds hands the configuration exactly kAudioDelayOffsetMs.
  setAudioDelaySeconds(0.0f);
}

void HXVideoClipViewController::setupAudioControl() {
  // The meter view is built even when the player has no audio configuration, and is then given a
  // null model.
  auto config = playerController_->audioConfiguration();
  if (config) config->setAudioOverride(overrideMainAudio_);
  clipAudioViewController_ = new HXAudioViewController(audioMeterView_);
  clipAudioViewController_->setConfigurationModel(config);
  clipAudioViewController_->setIsSelected(true);
  clipAudioViewController_->setShowAFV(false);
  audioMeterView_->layout()->addWidget(clipAudioViewController_);
}

void HXVideoClipViewController::setPlaylistBuilderOpener(std::function<void()> opener) {
  playlistBuilderOpener() = std::move(opener);
}

// --- Strip owner

bool HXVideoClipViewController::allowVideoSelection() {
  // The strip may change the selection only while there is no player or nothing is playing.
  return !playerController_ || !playerController_->isPlaybackActive();
}

void HXVideoClipViewController::selectedVideoAssetChanged(const std::shared_ptr<HXVideoAsset>& asset) {
  if (!playerController_) return;
  if (auto held = playerController_->videoAsset()) HXLogInfo("Remove video asset {}", held->title());
  if (asset) HXLogInfo("Selected video asset changed to {}", asset->title());
  playerController_->setVideoAsset(asset);
}

void HXVideoClipViewController::showError(const std::string& title, const std::string& message) {
  HXLogError("Video Clip Error: {}\n{}", title, message);
  // A failed clip carries its own error flag; other errors (a full strip, an ad without
  // audio) say nothing about the clip in the player, which keeps playing.
  HXAlertUtils::alert(window(), title, message);
}

void HXVideoClipViewController::setEnableVideoCache(bool enable) {
  enableVideoCache_ = enable;
  // The flag is saved on each call, and the strip is told so it can save or drop its list.
  HXCacheUtils::save(defaults(), nlohmann::json(enable), enableCacheKey());
  if (cacheCheckbox_) cacheCheckbox_->setChecked(enable);
  if (scrollController_) scrollController_->updateCache();
}

// --- Settings

void HXVideoClipViewController::setAudioDelaySeconds(float seconds) {
  // Below -0.4 s the clip's audio would have to come before it was decoded.
  seconds = std::clamp(seconds, -kAudioDelayOffsetMs / 1000.0f, 10.0f);
  audioDelaySeconds_ = seconds;
  audioDelayTF_->setText(QString::asprintf("AV Sync: %0.02f", seconds));
  if (playerController_)
    if (auto config = playerController_->audioConfiguration())
      config->setAudioDelay(seconds * 1000.0f + kAudioDelayOffsetMs);
}

void HXVideoClipViewController::setOverrideMainAudioWhenVideoClipIsLive(bool flag) {
  if (playerController_)
    if (auto config = playerController_->audioConfiguration()) config->setAudioOverride(flag);
  // The flag is kept even without a player. applyAudioOverride and setupAudioControl read it
  // later.
  overrideMainAudio_ = flag;
  overrideCheckbox_->setChecked(flag);
}

void HXVideoClipViewController::setApplyGraphics(bool flag) {
  applyGraphics_ = flag;
  graphicsCheckbox_->setChecked(flag);
  if (!playerController_) return;
  // The graphics switch goes to the Environment's hook if set, else to the shared overlay manager,
  // always keyed by the player's source ID.
  if (env_.applyGraphics) {
    env_.applyGraphics(playerController_->sourceID(), flag);
  } else if (auto overlays = HXOverlayManager::sharedManager()) {
    if (flag)
      overlays->enableSourceForOverlay(playerController_->sourceID());
    else
      overlays->disableSourceForOverlay(playerController_->sourceID());
  }
}

// --- Buttons

void HXVideoClipViewController::playPauseButtonPressed() {
  if (!playerController_) return;
  // Three cases: playing and not paused pauses; playing but paused resumes with play(false); not
  // active starts with play(true).
  if (playerController_->isPlaybackActive()) {
    if (!playerController_->isPlaybackPaused())
      playerController_->pause();
    else
      playerController_->play(false);
  } else {
    playerController_->play(true);
  }
}

void HXVideoClipViewController::resetButtonPressed() {
  if (playerController_) playerController_->resetPlayer();
}

void HXVideoClipViewController::removeAllClips() {
  // "Replays" becomes "replays" for the question "Remove all replays?". Cancelling does nothing.
  std::string lower = pluralName_;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  QPointer<HXVideoClipViewController> self(this);
  HXAlertUtils::alert(
      window(), "Remove all " + lower + "?", "",
      [self] {
        if (self) self->scrollController_->removeAllAssets();
      },
      [] {});
}

void HXVideoClipViewController::takeButtonPressed() {
  if (!playerController_ || !playerController_->videoAsset()) return;
  // The transition request carries this panel's source ID and type 0. It is posted only when the
  // player holds a clip.
  center().post("TriggerTransition", nullptr,
                nlohmann::json{{"HXSourceEnum", static_cast<uint32_t>(playerController_->sourceID())},
                               {"HXTransitionType", 0}});
}

bool HXVideoClipViewController::openVideoExporterWindow() {
  auto selected = scrollController_->selectedClipAsset();
  // No export window opens without a selection or for a clip flagged as failed. The return value
  // tells whether it opened.
  if (!selected || selected->clipHasError()) return false;
  (env_.exporter ? *env_.exporter : HXVideoExporter::sharedManager()).openWindowWithVideoAsset(selected);
  return true;
}

bool HXVideoClipViewController::openSocialMediaPopover() {
  if (!env_.social) {
    HXLogInfo("{}: social media sharing is not available yet", name_);
    return false;
  }
  env_.social->openPopover(HXSocialSharingProvider::kKindVideoClip, shareButton_,
                           scrollController_->selectedClipAsset());
  return true;
}

bool HXVideoClipViewController::openPlaylistBuilder() {
  // The Environment's opener wins. Otherwise the process-wide one set through
  // setPlaylistBuilderOpener is used, and with neither the press is only logged.
  const auto& opener = env_.openPlaylistBuilder ? env_.openPlaylistBuilder : playlistBuilderOpener();
  if (!opener) {
    HXLogError("{}: no playlist builder to open", name_);
    return false;
  }
  opener();
  return true;
}

void HXVideoClipViewController::loadNewClip(const Notification& notification) {
  const auto& info = notification.userInfo();
  if (!info.is_object() || !info.contains("sourceURLs") || !playerController_) return;
  const auto id = info.value("sourceID", nlohmann::json());
  // Each panel takes only notifications whose integer sourceID equals its player's, so a load
  // meant for replay clips is ignored by the video clip panel.
  if (!id.is_number_integer() || id.get<int64_t>() != playerController_->sourceID()) return;
  scrollController_->loadAssetsFromUrls(info["sourceURLs"]);
}

void HXVideoClipViewController::adBreakStart() {
  // An ad break pauses a playing clip and blocks TAKE until it ends.
  if (playerController_ && playerController_->isPlaybackActive()) playerController_->pause();
  takeButton_->setEnabled(false);
}

// TAKE comes back only if a clip is still selected in the player.
void HXVideoClipViewController::adBreakEnd() { takeButton_->setEnabled(mainPlayerSelected_); }

// --- Playback display

void HXVideoClipViewController::onPlayerTimeChange() {
  if (!playerController_) return;
  const double duration = playerController_->durationTimeSeconds();
  const double current = playerController_->currentTimeSeconds();
  // The playhead is a fraction: 30 s into a 120 s clip puts it at 0.25.
  if (rangeSlider_ && duration > 0) rangeSlider_->setAlt_position(current / duration);
  double elapsed = current - playerController_->startTimeSeconds();
  // Elapsed time is counted from the trim start, and anything under 10 ms shows as zero.
  if (elapsed < 0.01f) elapsed = 0;
  const double remaining = playerController_->remainingTimeSeconds();
  tfCurrentTime_->setText(timeText(elapsed));
  tfRemainingTime_->setText(timeText(remaining));
  tfStartTime_->setText(timeText(playerController_->startTimeSeconds()));
  tfEndTime_->setText(timeText(playerController_->endTimeSeconds()));
  // The countdown is posted on each time report while the clip is live, except for ads, and never
  // goes below zero.
  if (playerController_->isPlaybackLive() && kind_ != Kind::localAd) postCountdown(true, std::max(0.0, remaining));
  // Once the border is red, later reports skip the stylesheet rebuild.
  if (borderColor_ != "red" && playerController_->isPlaybackLive()) updateMainPlayerBorderColors();
  showPlayerPicture();
}

void HXVideoClipViewController::showPlayerPicture() {
  if (!playerController_ || !mainPlayerSelected_) return;
  auto frame = playerController_->currentFrame();
  // The pointer comparison skips a frame whose buffer is already on screen.
  if (!frame || !frame->pixelBufferRef || frame->pixelBufferRef == shownPicture_) return;
  if (showPicture(frame->pixelBufferRef)) shownPicture_ = frame->pixelBufferRef;
}

// QImage's ARGB32 matches BGRA byte order on little-endian hosts. The unscaled view borrows the
// buffer's memory only while the lock is held.
bool HXVideoClipViewController::showPicture(const std::shared_ptr<PixelBuffer>& picture) {
  // Clip pictures and thumbnails are BGRA; anything else is not read as if it were.
  if (!picture || picture->pixelFormat() != kPixelFormatBGRA || picture->width() <= 0 || picture->height() <= 0)
    return false;
  PixelBufferLock lock(picture.get());
  if (!lock.locked()) return false;
  const QImage view(static_cast<const uchar*>(picture->baseAddress()), picture->width(), picture->height(),
                    picture->bytesPerRow(), QImage::Format_ARGB32);
  // The scaled copy owns its pixels; the buffer is let go with the lock.
  playerView_->setPixmap(QPixmap::fromImage(
      view.scaled(kViewPictureWidth, kViewPictureHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  playerView_->setText(QString());
  return true;
}

void HXVideoClipViewController::postCountdown(bool visible, double remaining) {
  nlohmann::json info = {{"counterVisible", visible}};
  if (visible) {
    info["counterMessage"] = "Video Ends In";
    // The colour is sent as RGBA components in 0..1.
    info["counterColor"] = {1.0, 0.0, 0.0, 1.0};  // red, as RGBA
    info["counterDuration"] = remaining;
  }
  center().post("CountdownNotification", nullptr, std::move(info));
}

void HXVideoClipViewController::onPlayerStateChange() {
  // Player reports arrive here through the bridge on the main queue. A call from another thread is
  // logged and dropped.
  if (!onGuiThread()) {
    HXLogError("{}: Must call from main thread", __func__);
    return;
  }
  if (!playerController_) return;
  auto asset = playerController_->videoAsset();
  // A clip without a URL counts as no clip and resets the panel. A failed clip resets it too. Only
  // the first good report after a reset fills the UI, because mainPlayerSelected_ is then true.
  if (asset && !asset->url().empty()) {
    if (asset->clipHasError()) {
      onPlayerReset();
    } else if (!mainPlayerSelected_) {
      setMainPlayerSelected(true);
      QString title = QString::fromStdString(asset->title());
      tfFilename_->setText(title.replace('\n', "  "));
      // The player view shows the clip's thumbnail until the player hands out pictures.
      shownPicture_.reset();
      playerView_->setPixmap(QPixmap());
      // Without a BGRA thumbnail, the clip's title is shown as text in the player view.
      if (!showPicture(asset->image())) playerView_->setText(title);
      takeButton_->setEnabled(true);
      if (transitionVC_) {
        // The switcher's clip bar flag is shared by the clip and replay panels: it is
        // only ever turned on here; each bar also needs its own panel's clip.
        if (auto control = env_.transitionControl ? env_.transitionControl : HXTransitionControl::sharedInstance())
          control->setClipTransitionsEnabled(true);
        transitionVC_->setEnableTransition(true);
      }
      updateUIForNewVideoAsset();
      onPlayerTimeChange();
      const double duration = playerController_->durationTimeSeconds();
      // Trim marks as fractions: start 10 s and end 70 s of a 120 s clip give 0.083 and 0.583. The
      // observers are reconnected after onPlayerReset removed them.
      if (rangeSlider_ && duration > 0) {
        rangeSlider_->setEnabled(true);
        rangeSlider_->setAlt_start(playerController_->startTimeSeconds() / duration);
        rangeSlider_->setAlt_end(playerController_->endTimeSeconds() / duration);
        rangeSlider_->setAlt_position(playerController_->currentTimeSeconds() / duration);
        configureSliderObservers();
      }
    }
  } else {
    onPlayerReset();
  }
  // When the clip is not live, the countdown is hidden on every state report.
  if (!playerController_->isPlaybackLive()) postCountdown(false, 0);
  updateMainPlayerBorderColors();
}

void HXVideoClipViewController::onPlayerReset() {
  if (!onGuiThread()) {
    HXLogError("{}: Must call from main thread", __func__);
    return;
  }
  if (rangeSlider_) {
    // The observers are removed first, so resetting the marks below is not taken as trim or seek
    // moves.
    removeSliderObservers();
    rangeSlider_->setEnabled(false);
    rangeSlider_->setAlt_start(0);
    rangeSlider_->setAlt_end(1);
    rangeSlider_->setAlt_position(0);
  }
  tfFilename_->setText("");
  for (auto* f : {tfCurrentTime_, tfRemainingTime_, tfStartTime_, tfEndTime_}) f->setText(timeText(0));
  shownPicture_.reset();
  scrubReader_.reset();
  scrubReaderPath_.clear();
  playerView_->setPixmap(QPixmap());
  playerView_->setText("No clip selected");
  takeButton_->setEnabled(false);
  if (transitionVC_) transitionVC_->setEnableTransition(false);
  setMainPlayerSelected(false);
  playbackSlider_->setEnabled(false);
  // This also moves the slider to 100 with its signals blocked.
  updatePlaybackRate(1.0f);
  if (playerController_)
    if (auto config = playerController_->audioConfiguration()) {
      config->setAudioFollowVideo(true);
      config->setAudioEnabled(false);
      config->setAudioPreviewEnabled(false);
      config->setAudioSolo(false);
    }
  // Turning graphics off here also tells the overlays to drop this source, when there is a player.
  setApplyGraphics(false);
  graphicsSelectorEnabled_ = false;
  graphicsCheckbox_->setEnabled(false);
  graphicsCheckbox_->setToolTip("Enable/Disable live graphics for video clip");
  if (kind_ != Kind::localAd) postCountdown(false, 0);
}

void HXVideoClipViewController::updateUIForNewVideoAsset() {
  auto asset = playerController_ ? playerController_->videoAsset() : nullptr;
  if (!asset) return;
  const bool hasAudio = asset->clipHasAudio();
  supportAudioOverride_ = hasAudio;
  overrideCheckbox_->setEnabled(hasAudio);
  // Ads always override the main audio, replays never do, and video clips do when they have audio.
  setOverrideMainAudioWhenVideoClipIsLive(kind_ == Kind::localAd || (hasAudio && kind_ != Kind::replayClip));
  overrideCheckbox_->setToolTip(hasAudio ? "Select to override main audio mix with video clip audio when video clip is live"
                                         : "Selected video has no audio track");
  // Ads never get live graphics. Other kinds may switch them once a clip is loaded.
  if (kind_ == Kind::localAd) {
    setApplyGraphics(false);
    graphicsSelectorEnabled_ = false;
  } else {
    graphicsSelectorEnabled_ = true;
  }
  graphicsCheckbox_->setEnabled(graphicsSelectorEnabled_);
  applyAudioOverride();
}

void HXVideoClipViewController::applyAudioOverride() {
  auto asset = playerController_ ? playerController_->videoAsset() : nullptr;
  if (!asset) return;
  auto config = playerController_->audioConfiguration();
  // With the override on, the clip plays at 1.0x with its audio enabled and the speed slider
  // locked. With it off, the slider comes back at the clip's own stored rate and the clip's audio
  // is switched off.
  if (overrideMainAudio_) {
    playbackSlider_->setEnabled(false);
    updatePlaybackRate(1.0f);
    if (config) config->setAudioEnabled(true);
  } else {
    playbackSlider_->setEnabled(true);
    updatePlaybackRate(asset->playbackRate());
    if (config) {
      config->setAudioEnabled(false);
      config->setAudioPreviewEnabled(false);
      config->setAudioSolo(false);
    }
  }
}

void HXVideoClipViewController::setMainPlayerSelected(bool selected) {
  mainPlayerSelected_ = selected;
  updateMainPlayerBorderColors();
}

void HXVideoClipViewController::updateMainPlayerBorderColors() {
  const bool live = playerController_ && playerController_->isPlaybackLive();
  // Red means live on program, green means a clip is loaded, and transparent means neither.
  borderColor_ = live ? "red" : mainPlayerSelected_ ? "green" : "transparent";
  playerView_->setStyleSheet(QString("QLabel#playerView { background: #000; color: #777; border: 2px solid %1; "
                                     "border-radius: 2px; }")
                                 .arg(borderColor_));
}

float HXVideoClipViewController::snappedPlaybackRate(float requested) {
  // Reverse play is not supported: nothing below the slowest forward rate.
  const float x = std::clamp(std::isfinite(requested) ? requested : 1.0f, 0.0f, 2.0f);
  int h = static_cast<int>(std::round(100.0f * x));
  // Hundredths are rounded down to a multiple of 5, with 15 as the floor. For example, 0.87 gives
  // 87, then 85, so 0.85; 0.10 gives 15, so 0.15; 2.5 is clamped to 2.0.
  h = 5 * (h / 5);
  if (h < 15) h = 15;
  return static_cast<float>(h) / 100.0f;
}

void HXVideoClipViewController::updatePlaybackRate(float rate) {
  const float clamped = std::clamp(std::isfinite(rate) ? rate : 1.0f, 0.0f, 2.0f);
  {
    // With signals blocked, moving the slider does not run playbackSliderChanged, which would
    // write the rate onto the selected asset again.
    QSignalBlocker quiet(playbackSlider_);
    playbackSlider_->setValue(static_cast<int>(std::round(clamped * 100.0f)));
  }
  // The slider shows the unsnapped value, while the player and the text field get the snapped one.
  const float snapped = snappedPlaybackRate(clamped);
  if (playerController_) playerController_->setPlaybackRate(snapped);
  tfPlaybackRate_->setText(QString::asprintf("%.2fx", snapped));
}

void HXVideoClipViewController::playbackSliderChanged() {
  const float value = playbackSlider_->value() / 100.0f;
  // The unsnapped slider value is kept on the selected clip. applyAudioOverride reads it back when
  // the override is off.
  if (auto selected = scrollController_->selectedClipAsset()) selected->setPlaybackRate(value);
  updatePlaybackRate(value);
}

void HXVideoClipViewController::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    if (playbackSlider_->isEnabled())
      updatePlaybackRate(playbackSlider_->value() / 100.0f + (event->key() == Qt::Key_Up ? 0.25f : -0.25f));
    return;
  }
  HXViewController::keyPressEvent(event);
}

// --- Trim and seek

void HXVideoClipViewController::configureSliderObservers() {
  if (!rangeSlider_) return;
  // Removing first ensures each signal is connected once, however often this runs.
  removeSliderObservers();
  sliderConnections_[0] =
      connect(rangeSlider_, &RangeSlider::startChanged, this, [this](double v) { trimBarChanged("start", v); });
  sliderConnections_[1] =
      connect(rangeSlider_, &RangeSlider::endChanged, this, [this](double v) { trimBarChanged("end", v); });
  sliderConnections_[2] =
      connect(rangeSlider_, &RangeSlider::positionChanged, this, [this](double v) { trimBarChanged("position", v); });
}

void HXVideoClipViewController::removeSliderObservers() {
  for (auto& c : sliderConnections_) {
    if (c) disconnect(c);
    c = {};
  }
}

bool HXVideoClipViewController::seekTo(double seconds) {
  // A seek within kSeekThresholdSeconds of the previous one is skipped and returns false, so
  // dragging does not flood the player.
  if (std::abs(lastSeekTime_.load() - seconds) <= kSeekThresholdSeconds) return false;
  lastSeekTime_.store(seconds);
  isSeeking_.store(true);
  // Seconds become microseconds, so 12.5 s is 12,500,000 / 1,000,000.
  playerController_->seek(MediaTime::make(static_cast<int64_t>(seconds * 1000000.0), 1000000));
  isSeeking_.store(false);
  // A clip that has not played yet has no picture of the player's to show.
  if (!playerController_->currentFrame()) showPictureAt(seconds);
  return true;
}

void HXVideoClipViewController::showPictureAt(double seconds) {
  auto asset = playerController_ ? playerController_->videoAsset() : nullptr;
  if (!asset || asset->url().empty() || !mainPlayerSelected_) return;
  // One reader is kept and reopened only when the clip's URL changes. onPlayerReset drops it.
  if (!scrubReader_ || scrubReaderPath_ != asset->url()) {
    scrubReader_ = HXClipReader::open(asset->url());
    scrubReaderPath_ = scrubReader_ ? asset->url() : std::string();
    if (!scrubReader_) return;
  }
  // The picture fitted into the view, keeping its shape.
  int width = kViewPictureWidth, height = kViewPictureHeight;
  if (scrubReader_->width() > 0 && scrubReader_->height() > 0) {
    // Fit inside 320 x 180: 1920 x 1080 scales by 1/6 to 320 x 180, and portrait 1080 x 1920
    // scales by 0.09375 to 101 x 180. Neither side goes below 2 pixels.
    const double scale = std::min(double(kViewPictureWidth) / scrubReader_->width(),
                                  double(kViewPictureHeight) / scrubReader_->height());
    width = std::max(2, int(std::lround(scrubReader_->width() * scale)));
    height = std::max(2, int(std::lround(scrubReader_->height() * scale)));
  }
  auto picture = scrubReader_->imageAt(MediaTime::make(static_cast<int64_t>(seconds * 1000000.0), 1000000), width,
                                       height);
  // The player's next picture is drawn whatever it was before.
  if (picture && showPicture(picture)) shownPicture_.reset();
}

void HXVideoClipViewController::trimBarChanged(const char* key, double value) {
  if (!playerController_) return;
  auto asset = playerController_->videoAsset();
  if (!asset) return;
  // The slider fraction times the clip duration gives seconds, so a start of 0.25 on an 80 s clip
  // is 20 s. A non-finite fraction counts as 0.
  const double t = (std::isfinite(value) ? value : 0.0) * asset->durationSeconds();
  const MediaTime at = MediaTime::make(static_cast<int64_t>(t * 1000000.0), 1000000);
  const std::string k = key;
  if (k == "start") {
    // Moving the start mark seeks to it and then stores it on the asset. A position move only
    // seeks.
    seekTo(t);
    asset->setStartTime(at);
  } else if (k == "end") {
    // The picture of a clip on program stays where it plays.
    if (!playerController_->isPlaybackLive()) seekTo(t);
    asset->setEndTime(at);
  } else {
    seekTo(t);
  }
}
