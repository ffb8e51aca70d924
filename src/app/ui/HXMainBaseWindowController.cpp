/*
 * Builds and drives the main streaming window: it creates the engine and its audio and video
 * mixers, lays out the program view, the camera preview and a status line with the TEST and GO
 * LIVE buttons, and reacts to status changes from the streaming service manager. A button press
 * goes through checkStreamStatus, then preStartCheck, then a confirmation sheet before the
 * selected streaming service is started or stopped, and the answer handlers re-read the streaming
 * status when they run. Notifications, property observers and timers hand their work to the main
 * queue and guard it with a QPointer to the window, so a late callback after destruction does
 * nothing. Banner text and clock text are mirrored into the shared HXStreamStatusModel. Closing
 * runs a staged sequence: it refuses while streaming or exporting, then waits for both mixers to
 * finish shutting down before the window may close.
 */
#include "app/ui/HXMainBaseWindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "app/HXMainWindowLayout.h"
#include "app/HXStatusLineFormat.h"
#include "app/HXStreamButtonTable.h"
#include "app/ui/HXDiskCleanupWindowController.h"
#include "app/ui/HXStreamStatusView.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "destinations/HXStreamStatusModel.h"
#include "destinations/HXStreamingStatusManager.h"
#include "audio/HXAudioMixer.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXDiskUtils.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStreamStats.h"
#include "foundation/HXUtils.h"
#include "replay/HXVideoClips.h"
#include "foundation/ui/HXAlertPopover.h"
#include "foundation/ui/HXAlertUtils.h"
#include "foundation/ui/HXTopContentView.h"
#include "mixer/HXRenderController.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXRenderWidget.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "replay/HXVideoExporter.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/Recorder.h"

namespace {

// Title and body of the alert that windowShouldClose shows when the stream state is active.
constexpr const char* kStreamingInProgress = "Streaming in progress";
constexpr const char* kStopStreamFirst = "Please stop the stream prior to closing the application.";

// Banner text restored by dismissErrorBanner and dismissMessageBanner.
constexpr const char* kReady = "Ready";
// Default colour of the performance and render figures; updatePerformanceBanner also uses it for
// the LightGrey performance case.
constexpr const char* kLightGrey = "#bdbdbd";

// The style of the go-live and test buttons: a clear colour for each state.
constexpr const char* kControlButtonStyle =
    "QPushButton { color: white; font-weight: bold; font-size: 15px; padding: 8px 18px; border-radius: 5px;"
    " border: 1px solid rgb(20,20,20); background: %1; }"
    "QPushButton:checked { background: %2; }"
    "QPushButton:disabled { background: rgb(60,60,60); color: rgb(125,125,125); }";

// Yields an empty string both for a null broadcast and for one whose title is unset, so the
// confirmation texts can always be built.
std::string titleOf(const std::shared_ptr<HXBaseBroadcast>& broadcast) {
  return broadcast ? broadcast->title().value_or("") : std::string();
}

}  // namespace

// Maps a banner level to its text colour; any level other than error, warning and progress,
// including info, gets the last colour. The stream info button reuses the same error and warning
// values.
const char* HXMainBaseWindowController::bannerColour(int32_t level) {
  switch (level) {
    case HXMainWindowProtocol::kLevelError: return "#e0453a";
    case HXMainWindowProtocol::kLevelWarning: return "#f0962e";
    case HXMainWindowProtocol::kLevelProgress: return "#f2d23c";
    default: return "#4cc35a";
  }
}

// The warning manager's view of the window: the stream info button and its popover.
class HXMainBaseWindowController::StatusManagerDelegate : public HXStreamingStatusManagerDelegate {
 public:
  // Holds the window through a QPointer, so every callback becomes a no-op once the window is
  // destroyed, even if the status manager outlives it.
  explicit StatusManagerDelegate(HXMainBaseWindowController* window) : window_(window) {}
  void setStreamSettingsInfoHidden(bool hidden) override {
    if (window_ && window_->btnStreamSettingsInfo_) window_->btnStreamSettingsInfo_->setVisible(!hidden);
  }
  // The image name is stored as a property and also picks the button colour: a name starting with
  // stream_warning gets the error colour, and any other name gets the warning colour.
  void setStreamSettingsInfoImage(const std::string& imageName) override {
    if (!window_ || !window_->btnStreamSettingsInfo_) return;
    auto* button = window_->btnStreamSettingsInfo_;
    button->setProperty("imageName", QString::fromStdString(imageName));
    // rfind from position 0 is a prefix test: "stream_warning_x" matches, but "x_stream_warning"
    // does not.
    const bool warning = imageName.rfind("stream_warning", 0) == 0;
    button->setStyleSheet(QString("QPushButton { color: black; font-weight: bold; border-radius: 4px; padding: 3px 8px;"
                                  " background: %1; }")
                              .arg(warning ? "#e0453a" : "#f0962e"));
  }
  // Anchors the popover to the info button. The response index is dropped and ended is called
  // whatever the user picks, so the status manager learns only that the popover finished.
  void showStreamInfoPopover(const Alert& alert, float delaySec, std::function<void()> ended) override {
    if (!window_) return;
    HXAlertPopover::runAsPopoverForView(window_->btnStreamSettingsInfo_, {alert.title, alert.details, {}},
                                        [ended = std::move(ended)](int) { ended(); }, delaySec);
  }
  // Dismisses whatever popover is current, not only one opened here, and so needs no window.
  void closeStreamInfoPopover() override { HXAlertPopover::dismissCurrent(); }

 private:
  QPointer<HXMainBaseWindowController> window_;
};

// What the streaming destinations ask of the window, handed to the main queue.
class HXMainBaseWindowController::DestinationsWindow : public HXMainWindowProtocol {
 public:
  // Holds a raw pointer rather than a QPointer. The window's destructor calls detach, so later
  // calls from the service manager, which shares ownership of this object, become no-ops.
  explicit DestinationsWindow(HXMainBaseWindowController* window) : window_(window) {}
  void updateStreamAndPreTestButtons() override {
    if (window_) window_->updateStreamAndPreTestButtons();
  }
  void startStreamingTimer() override {
    if (window_) window_->startStreamingTimer();
  }
  void killStreamingTimer() override {
    if (window_) window_->killStreamingTimer();
  }
  // Only logs; no window is opened.
  void showUploadWindow() override { HXLogInfo("Upload window requested; uploads have no window yet"); }
  void updateMessageBanner(const std::string& text, int32_t eventLevel, bool withProgress) override {
    if (window_) window_->updateMessageBanner(text, eventLevel, withProgress);
  }
  // Called from the window's destructor; after it, every forwarding method returns without
  // touching the window.
  void detach() { window_ = nullptr; }

 private:
  HXMainBaseWindowController* window_;
};

// Fills each Environment hook left empty with the production default: engine creation, the fatal
// alert, termination and the clock text. Hooks supplied by the caller are kept as given.
HXMainBaseWindowController::HXMainBaseWindowController(Environment environment, QWidget* parent)
    : HXWindowController("HXGoLiveWindowController", parent), env_(std::move(environment)) {
  if (!env_.makeEngine) env_.makeEngine = [](HXEngine::Options o) { return HXEngine::create(std::move(o)); };
  if (!env_.fatalAlert) {
    env_.fatalAlert = [](const std::string& title, const std::string& body, std::function<void()> done) {
      HXAlertUtils::alertFinish(nullptr, title, body, std::move(done));
    };
  }
  // Exit code 0 is used even when termination follows the fatal mixer alert in windowDidLoad.
  if (!env_.terminate) env_.terminate = [] { QCoreApplication::exit(0); };
  if (!env_.liveTimeText) env_.liveTimeText = [] { return HXUtils::formattedTimeStringForCurrentLiveVideoTime(); };
  setWindowTitle("Strevio");
  // With delete-on-close off, closing only hides the window; the controller and its engine stay
  // alive until their owner destroys them.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

// Tears down in reverse of windowDidLoad: it detaches the destinations adapter first, then drops
// the registry and model observers, so no callback reaches a destroyed window.
HXMainBaseWindowController::~HXMainBaseWindowController() {
  if (auto d = std::dynamic_pointer_cast<DestinationsWindow>(destinationsWindow_)) d->detach();
  if (engine_) {
    // Registry observers exist only when an engine was made, so they are removed only then.
    for (auto token : registryObservers_) engine_->serviceManager().removePropertyObserver(token);
  }
  if (modelObserver_) HXStreamStatusModel::sharedModel().observers().remove(*modelObserver_);
}

// Builds the engine, the window and every observer, and returns false after a fatal alert when
// either mixer is missing. The layout must exist before the observers and the first
// streamingStatusChanged call, which read the labels and buttons it creates.
bool HXMainBaseWindowController::windowDidLoad() {
  // Every deferred callback below captures this guard instead of this, so one that runs after
  // destruction sees a null pointer and stops.
  QPointer<HXMainBaseWindowController> self(this);
  engine_ = env_.makeEngine(env_.engineOptions);
  if (engine_) {
    audioMixer_ = engine_->audioMixer();
    videoMixer_ = engine_->videoMixer();
    // The local-ad player of source 20 joins the mixers with the engine.
    if (audioMixer_ && videoMixer_) HXVideoClips::sharedManager();
  }
  // With no engine, both mixers are null and the message names the audio mixer; with only the
  // audio mixer present, it names the video mixer.
  if (!audioMixer_ || !videoMixer_) {
    const std::string body = std::string("Strevio failed to initialize ") +
                             (audioMixer_ ? "video mixer" : "audio mixer") + ".  Please restart application.";
    HXLogError("{}", body);
    // The alert's completion is env_.terminate, so the application exits once the user dismisses
    // it.
    env_.fatalAlert("Fatal Error", body, env_.terminate);
    return false;
  }
  // The current streaming service, if any, is activated here and deactivated again in
  // cleanupOnClose.
  if (auto service = engine_->serviceManager().streamingService()) service->activateStreamingService();

  // The window: a top band with the banner, the program view, the preview container.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  topBar_ = new HXTopContentView(this);
  // The fixed height keeps the top band from growing on resize; the body takes all extra height
  // through its stretch of 1 below.
  topBar_->setFixedHeight(44);
  auto* topLayout = new QHBoxLayout(topBar_);
  topLayout->setContentsMargins(14, 0, 14, 0);
  auto* brand = new QLabel("STREVIO", topBar_);
  brand->setStyleSheet("color: rgb(0,153,220); font-weight: bold; font-size: 16px; letter-spacing: 2px;");
  topLayout->addWidget(brand);
  topLayout->addStretch(1);
  root->addWidget(topBar_);

  auto* body = new QWidget(this);
  body->setStyleSheet("background: rgb(26,26,26);");
  auto* bodyLayout = new QHBoxLayout(body);
  bodyLayout->setContentsMargins(12, 12, 12, 12);
  bodyLayout->setSpacing(12);
  auto* programColumn = new QVBoxLayout();
  programColumn->setSpacing(6);
  auto* programCaption = new QLabel("PROGRAM", body);
  programCaption->setStyleSheet("color: rgb(160,160,160); font-size: 11px; font-weight: bold; letter-spacing: 1px;");
  programColumn->addWidget(programCaption);
  programView_ = new QWidget(body);
  programView_->setObjectName("programView");
  programView_->setMinimumSize(480, 270);
  programColumn->addWidget(programView_, 1);
  programColumn->addWidget(buildStatusLine(body));
  // A child of the program view, so updateSubviewsForView sizes it together with the render widget
  // added later.
  liveViewImageLayer_ = new QLabel(programView_);
  liveViewImageLayer_->setStyleSheet("background: black;");
  // A stretch of 3 against 1 gives the program column three quarters of the spare width; for
  // example, 800 spare pixels split into 600 and 200.
  bodyLayout->addLayout(programColumn, 3);
  cameraPreviewContainer_ = new QWidget(body);
  cameraPreviewContainer_->setObjectName("cameraPreviewContainer");
  bodyLayout->addWidget(cameraPreviewContainer_, 1);
  root->addWidget(body, 1);

  // Resizes of these containers re-run the layout of their children through eventFilter, not only
  // resizes of the window.
  programView_->installEventFilter(this);
  cameraPreviewContainer_->installEventFilter(this);
  setupCustomControls();

  // Notifications of the other subsystems.
  auto& center = NotificationCenter::defaultCenter();
  // Every observer below delivers on this queue, so the handlers may touch widgets directly.
  auto main = DispatchQueue::main();
  // When kApplicationCloseComplete arrives, completeClose allows the pending close to go through.
  observers_.emplace_back(center, center.addObserver(kApplicationCloseComplete, nullptr,
                                                     [self](const Notification&) {
                                                       if (self) self->completeClose();
                                                     },
                                                     main));
  // The test result arrives as userInfo; streamTestComplete reads its result object to choose the
  // pass or the fail path.
  observers_.emplace_back(center, center.addObserver("StreamTestComplete", nullptr,
                                                     [self](const Notification& n) {
                                                       if (self) self->streamTestComplete(n.userInfo());
                                                     },
                                                     main));
  observers_.emplace_back(center, center.addObserver("StreamTestStarted", nullptr,
                                                     [self](const Notification&) {
                                                       if (self) self->streamTestStarted();
                                                     },
                                                     main));
  observers_.emplace_back(center, center.addObserver("BroadcastInfoUpdate", nullptr,
                                                     [self](const Notification& n) {
                                                       if (self) self->broadcastInfoUpdate(n.userInfo());
                                                     },
                                                     main));
  // Computed on the render path's thread; the texts are applied on the main queue.
  observers_.emplace_back(center, center.addObserver("UpdatePerformanceBanner", nullptr,
                                                     [self](const Notification& n) {
                                                       if (self) self->updatePerformanceBanner(n.userInfo());
                                                     },
                                                     main));
  observers_.emplace_back(center, center.addObserver("audioOnlyBroadcast", nullptr,
                                                     [self](const Notification&) {
                                                       if (!self) return;
                                                       // Style 1 gives an information icon; the empty
                                                       // answer means the response is ignored.
                                                       self->showSheet(
                                                           {"Audio Only Broadcast.",
                                                            "Event is configured as an audio only broadcast."
                                                            "\n\nIf this is not correct please update "
                                                            "broadcast configuration.",
                                                            {"OK"},
                                                            1},
                                                           {});
                                                     },
                                                     main));
  // Raises and activates this window on request from elsewhere in the application.
  observers_.emplace_back(center, center.addObserver("MainWindowFront", nullptr,
                                                     [self](const Notification&) {
                                                       if (!self) return;
                                                       self->raise();
                                                       self->activateWindow();
                                                     },
                                                     main));
  observers_.emplace_back(center, center.addObserver(
                                      "SHOW_DISK_CLEANUP", nullptr,
                                      [self](const Notification&) {
                                        if (self) self->showDiskCleanupWindow();
                                      },
                                      main));
  observers_.emplace_back(center, center.addObserver("appleHDDetected", nullptr,
                                                     [self](const Notification&) {
                                                       if (!self) return;
                                                       // Only warns; the camera settings are not changed.
                                                       HXAlertUtils::alert(
                                                           self,
                                                           "Camera resolution is greater than 720p.\n\nFor optimal "
                                                           "performance and reliability please change camera "
                                                           "settings to 720p or lower resolution.");
                                                     },
                                                     main));

  // The mixer makes its renderer on the main queue when it is created; show it here.
  DispatchQueue::main()->async([self] {
    // Runs later on the main queue, so the window may already be gone; a null renderer also adds
    // nothing.
    if (!self) return;
    if (auto renderer = self->engine_->videoMixer()->renderer())
      self->addRenderSubview(renderer);
  });

  // Kept as a shared_ptr member so the destructor can detach it even while the service manager
  // still holds it.
  destinationsWindow_ = std::make_shared<DestinationsWindow>(this);
  engine_->serviceManager().setMainWindow(destinationsWindow_);

  // Every status change re-applies the buttons, the banner and the status light; the
  // handler reads the status when it runs.
  auto& registry = engine_->serviceManager();
  // Observers fire on whatever thread changes the property, so each one hops to the main queue
  // before touching widgets.
  registryObservers_.push_back(registry.addPropertyObserver("streamingStatus", [self] {
    DispatchQueue::main()->async([self] {
      if (self) self->streamingStatusChanged();
    });
  }));
  // A change of service can switch the stream button between live and record wording, and it
  // changes the button table inputs.
  registryObservers_.push_back(registry.addPropertyObserver("streamingService", [self] {
    DispatchQueue::main()->async([self] {
      if (self) self->updateStreamAndPreTestButtons();
    });
  }));
  // The stream clock's label follows the model (a broadcast change resets it).
  modelObserver_ = HXStreamStatusModel::sharedModel().observers().add("streamingTimeString", [self] {
    DispatchQueue::main()->async([self] {
      if (self && self->tfStreamingTime_)
        self->tfStreamingTime_->setText(
            QString::fromStdString(HXStreamStatusModel::sharedModel().streamingTimeString()));
    });
  });
  // The delegate is created first because the manager receives it at creation.
  statusManagerDelegate_ = std::make_shared<StatusManagerDelegate>(this);
  statusManager_ = HXStreamingStatusManager::create(statusManagerDelegate_);
  // Paints the buttons and the banner for the status already current at start-up, since the
  // property observer fires only on later changes.
  streamingStatusChanged();

  // The slots rebuild their device menus once the first devices are in.
  main->after(std::chrono::seconds(2), [] { NotificationCenter::defaultCenter().post("DeviceEnumeratorRefresh"); });
  return true;
}

// Re-lays out both containers after the base class has shown the window.
void HXMainBaseWindowController::showWindow() {
  HXWindowController::showWindow();
  viewDidChange();
}

void HXMainBaseWindowController::setEndpoints(const std::string&, const std::string&) {}

// The render widget is made once and reused; a later renderer is attached to the same widget's
// display.
void HXMainBaseWindowController::addRenderSubview(const std::shared_ptr<HXRenderController>& renderer) {
  if (!programView_ || !liveViewImageLayer_ || !renderer) return;
  if (!renderWidget_) {
    renderWidget_ = new HXRenderWidget(programView_);
    renderWidget_->setObjectName("programRenderView");
  }
  renderer->renderView()->setDisplay(renderWidget_->display());
  renderWidget_->raise();  // above the still-image layer
  renderWidget_->show();
  // Positions the new widget at once rather than waiting for the next resize.
  viewDidChange();
}

// A missing result defaults to an empty object, whose didPass reads as false, so a malformed
// notification takes the failure path.
void HXMainBaseWindowController::streamTestComplete(const nlohmann::json& userInfo) {
  if (!engine_) return;
  const auto result = userInfo.value("result", nlohmann::json::object());
  if (result.value("didPass", false))
    speedTestDidFinishTestingWithResult(result);
  else
    speedTestDidFailTestingWithError(result);
}

// Keeps the shared model, the label and currentLevel_ in step; dismissErrorBanner later reads
// currentLevel_.
void HXMainBaseWindowController::showMessageBanner(const std::string& text, int32_t level) {
  HXStreamStatusModel::sharedModel().setStatusLabelString(text);
  if (bannerLabel_) bannerLabel_->setText(QString::fromStdString(text));
  currentLevel_ = level;
  applyStatusLabelColour(level);
}

void HXMainBaseWindowController::applyStatusLabelColour(int32_t level) {
  // An out-of-range level returns early and leaves the previous colour in place, while the text
  // set by showMessageBanner still changes.
  if (!bannerLabel_ || level < HXMainWindowProtocol::kLevelError || level > HXMainWindowProtocol::kLevelInfo) return;
  bannerLabel_->setStyleSheet(
      QString("color: %1; font-weight: bold; font-size: 14px; background: transparent;").arg(bannerColour(level)));
}

// ---------------------------------------------------------------- status line

QWidget* HXMainBaseWindowController::buildStatusLine(QWidget* parent) {
  // Builds the row under the program view and stores each widget it creates in a member. Both
  // buttons start disabled until updateStreamAndPreTestButtons applies the button table.
  auto* line = new QWidget(parent);
  line->setObjectName("statusLine");
  line->setStyleSheet("QWidget#statusLine { background: rgb(18,18,18); border-radius: 6px; }"
                      "QLabel { background: transparent; }");
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(12);

  statusView_ = new HXStreamStatusView(line);
  layout->addWidget(statusView_);
  bannerLabel_ = new QLabel(line);  // the status handler fills it
  bannerLabel_->setObjectName("messageBanner");
  bannerLabel_->setMinimumWidth(260);
  layout->addWidget(bannerLabel_, 1);
  // Applies the colour of whatever level was current before the label existed.
  applyStatusLabelColour(currentLevel_);

  // Hidden until the status manager delegate makes it visible; a click asks the status manager for
  // its popover.
  btnStreamSettingsInfo_ = new QPushButton("!", line);
  btnStreamSettingsInfo_->setObjectName("btnStreamSettingsInfo");
  btnStreamSettingsInfo_->setToolTip("Stream warning: show details");
  btnStreamSettingsInfo_->setVisible(false);
  connect(btnStreamSettingsInfo_, &QPushButton::clicked, this, [this] { btnStreamSettingsInfoPressed(); });
  layout->addWidget(btnStreamSettingsInfo_);

  // Both figure labels get their object name, tooltip and style through this helper;
  // updatePerformanceBanner later rewrites the colour of the performance label.
  auto figures = [line](const char* name, const char* tip) {
    auto* label = new QLabel(line);
    label->setObjectName(name);
    label->setToolTip(tip);
    label->setStyleSheet(QString("color: %1; font-size: 11px;").arg(kLightGrey));
    return label;
  };
  performanceLabel_ = figures("performanceString", "Render / display frame rate");
  renderLabel_ = figures("renderString", "Render size and quality");
  layout->addWidget(performanceLabel_);
  layout->addWidget(renderLabel_);

  // Starts with the model's current clock text, so a window built mid-stream shows the running
  // time.
  tfStreamingTime_ = new QLabel(QString::fromStdString(HXStreamStatusModel::sharedModel().streamingTimeString()), line);
  tfStreamingTime_->setObjectName("tfStreamingTime");
  tfStreamingTime_->setToolTip("Time on air");
  tfStreamingTime_->setStyleSheet(
      "color: white; font-family: monospace; font-size: 20px; font-weight: bold; padding: 0 8px;"
      " background: rgb(32,32,32); border-radius: 4px;");
  layout->addWidget(tfStreamingTime_);

  preTestButton_ = new QPushButton("TEST", line);
  preTestButton_->setObjectName("preTestButton");
  preTestButton_->setCheckable(true);
  preTestButton_->setToolTip("Start or stop a pre-broadcast test stream");
  // The first argument fills the normal background of kControlButtonStyle, the second the checked
  // background.
  preTestButton_->setStyleSheet(QString(kControlButtonStyle).arg("rgb(70,70,70)", "rgb(196,160,20)"));
  preTestButton_->setEnabled(false);
  // Qt emits toggled before clicked, so the text already reads STOP TEST when preTestButtonPressed
  // runs.
  connect(preTestButton_, &QPushButton::toggled, this,
          [this](bool on) { preTestButton_->setText(on ? "STOP TEST" : "TEST"); });
  connect(preTestButton_, &QPushButton::clicked, this, [this] { preTestButtonPressed(); });
  layout->addWidget(preTestButton_);

  streamButton_ = new QPushButton("GO LIVE", line);
  streamButton_->setObjectName("streamButton");
  streamButton_->setCheckable(true);
  streamButton_->setMinimumWidth(150);
  streamButton_->setStyleSheet(QString(kControlButtonStyle).arg("rgb(0,140,60)", "rgb(200,30,30)"));
  streamButton_->setEnabled(false);
  // The checked state drives the text, so any setChecked from the button table or a confirmation
  // handler also refreshes the wording.
  connect(streamButton_, &QPushButton::toggled, this, [this](bool) { updateStreamButtonImage(); });
  connect(streamButton_, &QPushButton::clicked, this, [this] { streamButtonPressed(); });
  layout->addWidget(streamButton_);
  updateStreamButtonImage();
  return line;
}

// Chooses record or live wording from the selected service's type and the button's checked state;
// for a record-to-file service, checked reads STOP RECORDING and unchecked reads RECORD.
void HXMainBaseWindowController::updateStreamButtonImage() {
  if (!streamButton_) return;
  auto service = engine_ ? engine_->serviceManager().streamingService() : nullptr;
  const bool record = service && service->type() == StreamingServiceProtocol::kTypeRecordToFile;
  // The image names are only stored as properties; the visible text below carries the state.
  streamButton_->setProperty("imageName", record ? "Record_Off" : "Live_Off");
  streamButton_->setProperty("alternateImageName", record ? "Record_On" : "Live_On");
  const bool on = streamButton_->isChecked();
  streamButton_->setText(record ? (on ? "STOP RECORDING" : "RECORD") : (on ? "STOP" : "GO LIVE"));
  streamButton_->setToolTip(record ? "Start or stop recording the program to a file"
                                   : "Go live to the selected destination, or stop the stream");
}

// An injected env_.showSheet replaces the message box entirely and receives the same answer
// callback.
void HXMainBaseWindowController::showSheet(const Sheet& sheet, std::function<void(int)> answer) {
  if (env_.showSheet) return env_.showSheet(this, sheet, std::move(answer));
  // Style 1 is an information box; every other style, such as the 2 used by confirm and
  // showDropDownMessage, is critical.
  auto* box = new QMessageBox(sheet.style == 1 ? QMessageBox::Information : QMessageBox::Critical,
                              QString("Strevio"), QString::fromStdString(sheet.message), QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (!sheet.information.empty()) box->setInformativeText(QString::fromStdString(sheet.information));
  // An empty button list still yields one Dismiss button, so the box can be closed.
  std::vector<std::string> titles = sheet.buttons.empty() ? std::vector<std::string>{"Dismiss"} : sheet.buttons;
  std::vector<QAbstractButton*> buttons;
  // Only the first button has the accept role; every later one has the reject role.
  for (size_t i = 0; i < titles.size(); ++i)
    buttons.push_back(box->addButton(QString::fromStdString(titles[i]),
                                     i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  // The box is window-modal and opened asynchronously, so this method returns before the user
  // answers.
  box->setWindowModality(Qt::WindowModal);
  connect(box, &QMessageBox::finished, this, [box, buttons, answer = std::move(answer)](int) {
    // The response is kFirstButton plus the clicked button's index, and a close that matches no
    // button, such as Escape, answers kSecondButton. With {"Confirm","Cancel"}, Confirm answers
    // kFirstButton and Cancel answers kFirstButton + 1.
    int response = kSecondButton;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (box->clickedButton() == buttons[i]) response = kFirstButton + static_cast<int>(i);
    if (answer) answer(response);
  });
  box->open();
}

// Shows a two-button Confirm/Cancel sheet and routes the response to the given member function,
// skipping it if the window has gone.
void HXMainBaseWindowController::confirm(const std::string& text, void (HXMainBaseWindowController::*answer)(int)) {
  QPointer<HXMainBaseWindowController> self(this);
  showSheet({text, "", {"Confirm", "Cancel"}, 2}, [self, answer](int response) {
    if (self) (self.data()->*answer)(response);
  });
}

// ---------------------------------------------------------------- stream and test buttons

void HXMainBaseWindowController::streamButtonPressed() {
  // Runs after Qt has already toggled the button, so isChecked is the state the user asked for:
  // checked means start, unchecked means stop.
  auto& registry = engine_->serviceManager();
  const bool on = streamButton_->isChecked();
  HXLogInfo("streamButton pressed - current streaming status: {}, streamButton state: {}",
            HXStreamingServiceManager::statusName(registry.streamingStatus()), on ? "ON" : "OFF");
  // A refused status check undoes the toggle, so the button does not show a state that was never
  // entered.
  if (!checkStreamStatus()) {
    streamButton_->setChecked(false);
    return;
  }
  // Unchecking always goes through stopStream, which then decides from the status whether anything
  // is running.
  on ? startStream() : stopStream();
}

void HXMainBaseWindowController::preTestButtonPressed() {
  auto& registry = engine_->serviceManager();
  const bool on = preTestButton_->isChecked();
  HXLogInfo("preTestButton pressed - current streaming status: {}, preTestButton state: {}",
            HXStreamingServiceManager::statusName(registry.streamingStatus()), on ? "ON" : "OFF");
  if (!checkStreamStatus()) {
    preTestButton_->setChecked(false);
    return;
  }
  // Both stop paths share stopStream, which picks the test or the live wording from the current
  // status.
  on ? startTest() : stopStream();
}

// Returns false only for the error status while the recorder is not stopped. The two recoverable
// error statuses are reset to Ready, and the press continues.
bool HXMainBaseWindowController::checkStreamStatus() {
  auto& registry = engine_->serviceManager();
  const int32_t status = registry.streamingStatus();
  const auto recorderState = engine_->recorder().recorderState();
  // An error with a stopped recorder falls through to the reset below without showing a sheet.
  if (status == HXStreamingStatusError) {
    if (recorderState != Recorder::kStopped) {
      HXLogInfo("Invalid state.  CurrentStreamingStatus = {}, RecorderState = {}",
                HXStreamingServiceManager::statusName(status), static_cast<int32_t>(recorderState));
      showSheet({"Strevio has reached an invalid state.  Please restart.", "", {"OK"}, 2}, {});
      return false;
    }
  } else if (status == HXStreamingStatusTestingBandwidthError) {
    // A failed bandwidth test is reported; then the status is reset and the press is still
    // allowed.
    showSheet({"Stream verification test failed.\n\nPlease check network connection and settings.\n\nOpen Preferences "
               "menu for more information concerning the failure.",
               "",
               {"OK"},
               2},
              {});
  } else {
    return true;
  }
  // Applied now, on the main thread, so that this same press starts from Ready.
  registry.setStreamingStatus(HXStreamingStatusReady);
  return true;
}

// The success path re-checks the status when preStartCheck calls it, because a prompt may have
// been answered after the status changed.
void HXMainBaseWindowController::startTest() {
  QPointer<HXMainBaseWindowController> self(this);
  preStartCheck(
      [self] {
        if (!self) return;
        auto& registry = self->engine_->serviceManager();
        // A test starts only from Ready with a stopped recorder; otherwise the callback returns
        // and nothing is confirmed.
        if (registry.streamingStatus() != HXStreamingStatusReady) return;
        const auto recorderState = self->engine_->recorder().recorderState();
        if (recorderState != Recorder::kStopped) {
          HXLogInfo("streamButtonPressed: Streaming status is 'Ready' but recorder state is not 'Stopped'. Recorder "
                    "state = {}",
                    static_cast<int32_t>(recorderState));
          return;
        }
        auto service = registry.streamingService();
        auto broadcast = service ? service->selectedBroadcast() : nullptr;
        if (!broadcast) return;
        const std::string text = fmt::format(
            "Starting prebroadcast test stream to event:\n{}\nPlease confirm this request.", titleOf(broadcast));
        // When the broadcast's caption setting and the detected caption data disagree, a warning
        // sheet opens before the confirmation sheet.
        if (broadcast->configuredForCC() != self->engine_->settings().closedCaptionDataDetected())
          self->warnIfClosedCaptionNotProperlyConfigured();
        // The answer goes to testConfirmationAlert, which starts test mode on the first button.
        self->confirm(text, &HXMainBaseWindowController::testConfirmationAlert);
      },
      [self] {
        // The failure callback re-applies the button table, so the toggled button returns to the
        // state the table gives.
        if (self) self->updateStreamAndPreTestButtons();
      });
}

// Going live is allowed from two statuses: a running prebroadcast test, which needs a running
// recorder, and Ready, which needs a stopped recorder. Any other status returns without a prompt.
void HXMainBaseWindowController::startStream() {
  QPointer<HXMainBaseWindowController> self(this);
  preStartCheck(
      [self] {
        if (!self) return;
        auto& registry = self->engine_->serviceManager();
        auto service = registry.streamingService();
        auto broadcast = service ? service->selectedBroadcast() : nullptr;
        if (!broadcast) return;
        const auto recorderState = self->engine_->recorder().recorderState();
        const std::string title = titleOf(broadcast);
        std::string text;
        switch (registry.streamingStatus()) {
          case HXStreamingStatusPrebroadcastTest: {
            if (recorderState != Recorder::kRunning) {
              HXLogInfo("streamButtonPressed: Streaming status is 'Prebroadcast Test' but recorder state is not "
                        "'Playing'. Recorder state = {}",
                        static_cast<int32_t>(recorderState));
              return;
            }
            // A countdown under 1 leaves the delay out of the text; a countdown of 10 appends
            // HXStatusLineFormat::countdownText(10) after "go live in".
            const int32_t countdown = self->engine_->settings().countdownToLiveDuration();
            text =
                countdown < 1
                    ? fmt::format("Starting live stream to event:\n{}\nPlease confirm this request.", title)
                    : fmt::format("Starting live stream to event:\n{}\nPlease confirm this request to go live in {}.",
                                  title, HXStatusLineFormat::countdownText(countdown));
            break;
          }
          case HXStreamingStatusReady: {
            if (recorderState != Recorder::kStopped) {
              HXLogInfo("streamButtonPressed: Streaming status is 'Ready' but recorder state is not 'Stopped'. "
                        "Recorder state = {}",
                        static_cast<int32_t>(recorderState));
              return;
            }
            // A record-to-file service is worded as an offline stream.
            const bool offline = service->type() == StreamingServiceProtocol::kTypeRecordToFile;
            text = fmt::format("Starting {} stream to event:\n{}\nPlease confirm this request.",
                               offline ? "offline" : "live", title);
            if (broadcast->configuredForCC() != self->engine_->settings().closedCaptionDataDetected())
              self->warnIfClosedCaptionNotProperlyConfigured();
            break;
          }
          default:
            return;
        }
        self->confirm(text, &HXMainBaseWindowController::streamConfirmationAlert);
      },
      [self] {
        if (self) self->updateStreamAndPreTestButtons();
      });
}

// Runs no pre-start checks. It confirms a stop only when a live or test stream is running with the
// recorder running, and otherwise returns silently.
void HXMainBaseWindowController::stopStream() {
  auto& registry = engine_->serviceManager();
  auto service = registry.streamingService();
  // The title is empty when no service or broadcast is selected; the text is still built.
  const std::string title = titleOf(service ? service->selectedBroadcast() : nullptr);
  const auto recorderState = engine_->recorder().recorderState();
  std::string text;
  switch (registry.streamingStatus()) {
    case HXStreamingStatusVerifyingLive:
    case HXStreamingStatusStreamingToEvent:
      if (recorderState != Recorder::kRunning) {
        HXLogInfo("streamButtonPressed: Streaming status is 'Streaming to Event' but recorder state is not 'Playing'. "
                  "Recorder state = {}",
                  static_cast<int32_t>(recorderState));
        return;
      }
      text = fmt::format("Stopping stream to event:\n{}\nPlease confirm this request.", title);
      break;
    case HXStreamingStatusPrebroadcastTest:
      if (recorderState != Recorder::kRunning) {
        HXLogInfo("streamButtonPressed: Streaming status is 'Prebroadcast Test' but recorder state is not 'Playing'. "
                  "Recorder state = {}",
                  static_cast<int32_t>(recorderState));
        return;
      }
      text = fmt::format("Stopping prebroadcast test to event:\n{}\nPlease confirm this request.", title);
      break;
    default:
      return;
  }
  confirm(text, &HXMainBaseWindowController::stopConfirmationAlert);
}

// Runs the start checks in a fixed order and stops at the first failure, which logs, shows a sheet
// and calls fail. When every check passes, it either calls success at once or asks first and lets
// the answer pick success or fail.
void HXMainBaseWindowController::preStartCheck(std::function<void()> success, std::function<void()> fail) {
  // Clears a stale error or warning banner before the new attempt.
  dismissErrorBanner();
  QPointer<HXMainBaseWindowController> self(this);
  // The window is posted as a shared_ptr with a no-op deleter, so receivers can use it without
  // ever deleting the window.
  auto showAVSettings = [self](int) {
    if (self)
      NotificationCenter::defaultCenter().post("ShowAVSettings", std::shared_ptr<void>(self.data(), [](void*) {}));
  };
  // Captures by reference; it is called only within this function, while fail is still in scope.
  auto refuse = [&](const std::string& log, const std::string& message, const std::string& information,
                    std::function<void(int)> closed) {
    HXLogInfo("{}", log);
    showDropDownMessage(message, information, {}, std::move(closed));
    fail();
  };
  auto service = engine_->serviceManager().streamingService();
  if (!service)
    return refuse("No streaming service selected at broadcast start.", "Start Error",
                  "Please select a streaming service to begin streaming.", {});
  auto broadcast = service->selectedBroadcast();
  if (!broadcast)
    return refuse("No broadcast selected at broadcast start.", "Start Error",
                  "Please select a broadcast to begin streaming.", {});
  // The audio source check comes before the audio signal check, so a missing device is reported as
  // such rather than as silent audio.
  if (!audioMixer_->hasActiveSource())
    return refuse("No audio device selected at broadcast start.", "Start Error",
                  "Please select an audio device to begin streaming.", showAVSettings);
  if (!engine_->settings().streamStats()->foundAudio())
    return refuse("No audio detected at broadcast start.", "Start Error",
                  "Selected audio device is not outputting valid audio. Please check device configuration.", {});
  // An active input of 0 blocks only video broadcasts; an audio-only broadcast passes this check
  // without a camera.
  if (videoMixer_->activeInput() == 0 && !broadcast->isAudioOnly())
    return refuse("Video broadcast must start with an active camera",
                  "No cameras selected.  Event is configured as a video broadcast.\n\nIf an audio only broadcast is "
                  "desired please edit event settings.",
                  "Active Video Input Required.", showAVSettings);
  // The first button continues to success; any other answer, including a close without a button,
  // calls fail.
  auto okOrCancel = [success, fail](int response) { response == kFirstButton ? success() : fail(); };
  if (broadcast->isAudioOnly() && broadcast->promptAudioOnlyWarning()) {
    // The flag is cleared before the prompt, so the audio-only warning shows once per broadcast
    // even if the user cancels.
    broadcast->setPromptAudioOnlyWarning(false);
    return showDropDownMessage("Audio Only Broadcast",
                               "Event is configured as an audio only broadcast.\n\nIf this is not correct please "
                               "update broadcast configuration.",
                               {"Ok", "Cancel"}, okOrCancel);
  }
  // Each prompt returns, so when both apply, the audio-only prompt shows on this press and the
  // interlace warning on the next.
  if (engine_->videoMixer()->jaggiesEnabled()) {
    HXLogInfo("Warn producer of jaggies");
    return showDropDownMessage("Video Configuration Warning",
                               "Mixing an interlaced video format (1080i) with progressive output will result in lower "
                               "video quality.\nIt is recommended to change your camera to output 720p or 1080p.",
                               {"Ok", "Cancel"}, okOrCancel);
  }
  success();
}

// Defers the sheet to the main queue, so it can be called from any thread; the sheet uses style 2,
// the critical icon.
void HXMainBaseWindowController::showDropDownMessage(const std::string& message, const std::string& information,
                                                     std::vector<std::string> buttons,
                                                     std::function<void(int)> completion) {
  QPointer<HXMainBaseWindowController> self(this);
  DispatchQueue::main()->async([self, sheet = Sheet{message, information, std::move(buttons), 2},
                                completion = std::move(completion)]() mutable {
    if (self) self->showSheet(sheet, std::move(completion));
  });
}

// Cancelling unchecks both buttons; a response that is neither button does nothing.
void HXMainBaseWindowController::testConfirmationAlert(int response) {
  if (response == kSecondButton) {
    HXLogInfo("Test request cancelled");
    preTestButton_->setChecked(false);
    streamButton_->setChecked(false);
  } else if (response == kFirstButton) {
    HXLogInfo("Test request confirmed");
    if (auto service = engine_->serviceManager().streamingService()) service->startTestMode();
  }
}

// Re-reads the status at answer time. From a test, confirming starts the stream and clears the
// test button; from Ready, it starts the stream; in any other status the answer is ignored.
void HXMainBaseWindowController::streamConfirmationAlert(int response) {
  auto& registry = engine_->serviceManager();
  auto service = registry.streamingService();
  const int32_t status = registry.streamingStatus();
  if (status == HXStreamingStatusPrebroadcastTest) {
    if (response == kSecondButton) {
      HXLogInfo("Go Live request cancelled");
      streamButton_->setChecked(false);
    } else if (response == kFirstButton) {
      HXLogInfo("Go Live request confirmed");
      if (service) service->startStream();
      // Posted after startStream is called on the service, and only when the user confirmed.
      NotificationCenter::defaultCenter().post(kStreamStartNotification);
      preTestButton_->setChecked(false);
    }
  } else if (status == HXStreamingStatusReady) {
    if (response == kSecondButton) {
      HXLogInfo("Start request cancelled");
      streamButton_->setChecked(false);
      preTestButton_->setChecked(false);
    } else if (response == kFirstButton) {
      HXLogInfo("Start request confirmed");
      if (service) service->startStream();
      NotificationCenter::defaultCenter().post(kStreamStartNotification);
    }
  }
}

// A cancelled stop re-checks the button, because the click that opened this prompt had already
// unchecked it.
void HXMainBaseWindowController::stopConfirmationAlert(int response) {
  auto& registry = engine_->serviceManager();
  auto service = registry.streamingService();
  const int32_t status = registry.streamingStatus();
  if (status == HXStreamingStatusVerifyingLive || status == HXStreamingStatusStreamingToEvent) {
    if (response == kSecondButton) {
      HXLogInfo("Stop cancelled");
      streamButton_->setChecked(true);
    } else if (response == kFirstButton) {
      HXLogInfo("Stop confirmed");
      if (service) service->stopStream();
    }
  } else if (status == HXStreamingStatusPrebroadcastTest) {
    if (response == kSecondButton) {
      HXLogInfo("Prebroadcast stop cancelled");
      preTestButton_->setChecked(true);
    } else if (response == kFirstButton) {
      HXLogInfo("Prebroadcast stop confirmed");
      if (service) service->stopStream();
    }
  }
}

// Picks the message from the detected caption data: with data detected, the broadcast is reported
// as lacking caption configuration; without it, as lacking a caption source. The callers reach
// this only when the two settings disagree.
void HXMainBaseWindowController::warnIfClosedCaptionNotProperlyConfigured() {
  const std::string message =
      engine_->settings().closedCaptionDataDetected()
          ? "This broadcast has not been configured for closed captions but Strevio detects closed caption data.  If "
            "you would like closed caption data in your broadcast please reconfigure as needed."
          : "This broadcast has been configured for closed caption but Strevio does not detect any closed caption "
            "sources. Please configure a closed caption source before starting stream.";
  showSheet({message, "", {"Dismiss"}, 2}, {});
}

// Turns the current status, the recorder state and the broadcast into HXStreamButtonTable inputs
// and applies the returned row to both buttons; the text refresh is deferred to the main queue.
void HXMainBaseWindowController::updateStreamAndPreTestButtons() {
  if (!engine_ || !streamButton_ || !preTestButton_) return;
  QPointer<HXMainBaseWindowController> self(this);
  DispatchQueue::main()->async([self] {
    if (self) self->updateStreamButtonImage();
  });
  auto& registry = engine_->serviceManager();
  auto service = registry.streamingService();
  auto broadcast = service ? service->selectedBroadcast() : nullptr;
  HXStreamButtonTable::Inputs in;
  in.status = registry.streamingStatus();
  in.recorderState = static_cast<int32_t>(engine_->recorder().recorderState());
  in.updatingBroadcast = service && service->updatingBroadcast();
  in.hasBroadcast = broadcast != nullptr;
  in.testMode = broadcast ? broadcast->testMode() : 0;
  // -1 is passed as the service type when no service is selected.
  in.serviceType = service ? service->type() : -1;
  // Only an NZBroadcast with details contributes a cloud status, and only when that status is a
  // JSON string.
  if (auto cloud = std::dynamic_pointer_cast<NZBroadcast>(broadcast); cloud && cloud->details()) {
    const auto status = cloud->details()->status();
    if (status.is_string()) in.cloudDetailsStatus = status.get<std::string>();
  }
  const auto row = HXStreamButtonTable::rowFor(in);
  if (row.disabledWhileBusy)
    HXLogInfo("Broadcast in '{}' state: Test and Live Disabled", HXStreamingServiceManager::statusName(in.status));
  // Disabled and Enabled apply at once. EnabledAfterDelay leaves the current enabled state and
  // schedules the enable call, so a button that is disabled now turns on after the delay.
  auto apply = [self](QPushButton* button, const HXStreamButtonTable::Button& b,
                      void (HXMainBaseWindowController::*enable)()) {
    using E = HXStreamButtonTable::Enable;
    using S = HXStreamButtonTable::State;
    if (b.enable == E::Disabled) button->setEnabled(false);
    if (b.enable == E::Enabled) button->setEnabled(true);
    if (b.state != S::Unchanged) button->setChecked(b.state == S::On);
    if (b.enable == E::EnabledAfterDelay) {
      // The delay is kEnableDelaySec converted to milliseconds; a value of 1.5 would become 1500.
      DispatchQueue::main()->after(
          std::chrono::milliseconds(static_cast<int>(HXStreamButtonTable::kEnableDelaySec * 1000)), [self, enable] {
            if (self) (self.data()->*enable)();
          });
    }
  };
  apply(preTestButton_, row.test, &HXMainBaseWindowController::enablePreTestButton);
  apply(streamButton_, row.stream, &HXMainBaseWindowController::enableStreamButton);
}

void HXMainBaseWindowController::enableStreamButton() {
  if (streamButton_) streamButton_->setEnabled(true);
}

void HXMainBaseWindowController::enablePreTestButton() {
  if (preTestButton_) preTestButton_->setEnabled(true);
}

// ---------------------------------------------------------------- banner

void HXMainBaseWindowController::updateMessageBanner(const std::string& text, int32_t level,
                                                     bool withProgressIndicator) {
  // The work runs on the main queue, so callers on any thread may use this. The previous progress
  // timer is stopped first, so at most one ticks.
  QPointer<HXMainBaseWindowController> self(this);
  DispatchQueue::main()->async([self, text, level, withProgressIndicator] {
    if (!self) return;
    if (self->messageBannerTimer_) {
      self->messageBannerTimer_->stop();
      self->messageBannerTimer_->deleteLater();
      self->messageBannerTimer_ = nullptr;
    }
    if (withProgressIndicator) {
      self->messageBannerTimer_ = new QTimer(self.data());
      // Every 250 ms, updateMessageProgress advances the progress text by one step.
      self->messageBannerTimer_->setInterval(250);
      QObject::connect(self->messageBannerTimer_, &QTimer::timeout, self.data(),
                       [w = self.data()] { w->updateMessageProgress(); });
      self->messageBannerTimer_->start();
    }
    self->showMessageBanner(text, level);
  });
}

// Reads the text back from the shared model rather than the label, so each tick builds on the
// previous tick's output.
void HXMainBaseWindowController::updateMessageProgress() {
  auto& model = HXStreamStatusModel::sharedModel();
  const std::string text = HXStatusLineFormat::progressTick(model.statusLabelString());
  model.setStatusLabelString(text);
  if (bannerLabel_) bannerLabel_->setText(QString::fromStdString(text));
}

// True only while a progress timer exists and is running.
bool HXMainBaseWindowController::messageProgressRunning() const {
  return messageBannerTimer_ && messageBannerTimer_->isActive();
}

// Only error and warning banners are reset; progress and info banners stay.
void HXMainBaseWindowController::dismissErrorBanner() {
  if (currentLevel_ == HXMainWindowProtocol::kLevelError || currentLevel_ == HXMainWindowProtocol::kLevelWarning)
    updateMessageBanner(kReady, HXMainWindowProtocol::kLevelInfo, false);
}

void HXMainBaseWindowController::dismissMessageBanner() {
  updateMessageBanner(kReady, HXMainWindowProtocol::kLevelInfo, false);
}

// Maps each streaming status to a banner level and a status view state. Error and Ready clear the
// view; test and streaming start it; stopping clears it under a progress banner; the starting
// statuses show progress without touching the view.
void HXMainBaseWindowController::streamingStatusChanged() {
  if (!engine_) return;
  updateStreamAndPreTestButtons();
  auto& registry = engine_->serviceManager();
  const int32_t status = registry.streamingStatus();
  const std::string text = registry.streamingStatusString().value_or("");
  // Clears the status view and hides the stream info button for statuses with no active stream.
  auto idle = [this] {
    if (statusView_) statusView_->clearStatus();
    if (btnStreamSettingsInfo_) btnStreamSettingsInfo_->setVisible(false);
  };
  switch (status) {
    case HXStreamingStatusError:
      updateMessageBanner(text, HXMainWindowProtocol::kLevelError, false);
      idle();
      break;
    case HXStreamingStatusReady:
      updateMessageBanner(text, HXMainWindowProtocol::kLevelInfo, false);
      idle();
      break;
    case HXStreamingStatusPrebroadcastTest:
      updateMessageBanner(text, HXMainWindowProtocol::kLevelInfo, false);
      if (statusView_) statusView_->startPrebroadcastStatus();
      break;
    case HXStreamingStatusStreamingToEvent:
      updateMessageBanner(text, HXMainWindowProtocol::kLevelInfo, false);
      if (statusView_) statusView_->startReadyStatus();
      break;
    case HXStreamingStatusStopping:
      updateMessageBanner(text, HXMainWindowProtocol::kLevelProgress, true);
      idle();
      break;
    // These progress statuses keep the status view and the info button as they were.
    case HXStreamingStatusStarting:
    case HXStreamingStatusCountdownToStreaming:
    case HXStreamingStatusStartingGoLive:
    case HXStreamingStatusVerifyingLive:
      updateMessageBanner(text, HXMainWindowProtocol::kLevelProgress, true);
      break;
    default:
      break;  // 0, 1, 2: the banner stays
  }
}

// Writes the encoder description straight into the banner label without changing the level or the
// shared model; a missing or non-string field clears the label.
void HXMainBaseWindowController::broadcastInfoUpdate(const nlohmann::json& userInfo) {
  std::string text;
  if (userInfo.is_object() && userInfo.contains("encoderDescription") && userInfo["encoderDescription"].is_string())
    text = userInfo["encoderDescription"].get<std::string>();
  if (bannerLabel_) bannerLabel_->setText(QString::fromStdString(text));
}

void HXMainBaseWindowController::updatePerformanceBanner(const nlohmann::json& userInfo) {
  // Missing or non-numeric fields read as 0, so a partial dictionary yields zero rates and a 0 by
  // 0 render size.
  auto number = [&](const char* key) {
    if (!userInfo.is_object() || !userInfo.contains(key) || !userInfo[key].is_number()) return 0.0;
    return userInfo[key].get<double>();
  };
  const float display = static_cast<float>(number("displayRate"));
  const float render = static_cast<float>(number("renderRate"));
  const int width = static_cast<int>(number("renderWidth"));
  const int height = static_cast<int>(number("renderHeight"));
  std::string quality;
  if (userInfo.is_object() && userInfo.contains("renderQuality") && userInfo["renderQuality"].is_string())
    quality = userInfo["renderQuality"].get<std::string>();
  // Without a configured maximum, performanceColor compares the display rate against 30.
  const float maxRate = static_cast<float>(engine_->settings().configuredMaxFrameRate().value_or(30.0));
  const char* colour = kLightGrey;
  // LightGrey, Yellow, Orange and Red map to the default grey and to the progress, warning and
  // error banner colours.
  switch (HXStatusLineFormat::performanceColor(display, maxRate)) {
    case HXStatusLineFormat::PerformanceColor::LightGrey: colour = kLightGrey; break;
    case HXStatusLineFormat::PerformanceColor::Yellow: colour = "#f2d23c"; break;
    case HXStatusLineFormat::PerformanceColor::Orange: colour = "#f0962e"; break;
    case HXStatusLineFormat::PerformanceColor::Red: colour = "#e0453a"; break;
  }
  const std::string performance = HXStatusLineFormat::performanceString(render, display);
  const std::string renderText = HXStatusLineFormat::renderString(width, height, quality);
  QPointer<HXMainBaseWindowController> self(this);
  // The model strings are updated even if the window is gone; the labels are updated only while it
  // still exists.
  DispatchQueue::main()->async([self, performance, renderText, colour] {
    auto& model = HXStreamStatusModel::sharedModel();
    model.setPerformanceString(performance);
    model.setRenderString(renderText);
    if (!self || !self->performanceLabel_) return;
    self->performanceLabel_->setText(QString::fromStdString(performance));
    self->performanceLabel_->setStyleSheet(QString("color: %1; font-size: 11px;").arg(colour));
    self->renderLabel_->setText(QString::fromStdString(renderText));
  });
}

// Marks the status as testing bandwidth and runs a progress banner until streamTestComplete
// reports.
void HXMainBaseWindowController::streamTestStarted() {
  engine_->serviceManager().updateStreamingStatus(HXStreamingStatusTestingBandwidth);
  updateMessageBanner("Running Bandwidth Test", HXMainWindowProtocol::kLevelProgress, true);
  if (statusView_) statusView_->clearStatus();
}

// Returns the status to Ready before storing the results; a missing or mistyped bandwidth,
// protocol or port is stored as 0, an empty string or 0.
void HXMainBaseWindowController::speedTestDidFinishTestingWithResult(const nlohmann::json& result) {
  auto& registry = engine_->serviceManager();
  registry.updateStreamingStatus(HXStreamingStatusReady);
  auto stats = engine_->settings().streamStats();
  const auto bandwidth = result.value("bandwidth", nlohmann::json(0));
  stats->setDetectedNetworkUploadSpeed(bandwidth.is_number() ? bandwidth.get<int64_t>() : 0);
  const auto protocol = result.value("protocol", nlohmann::json(""));
  stats->setDetectedNetworkProtocol(protocol.is_string() ? protocol.get<std::string>() : "");
  const auto port = result.value("port", nlohmann::json(0));
  stats->setDetectedNetworkPort(port.is_number() ? port.get<int>() : 0);
  // bandwidthResult turns the stored upload speed into banner text and a level; a warning level is
  // also logged.
  const auto banner = HXStatusLineFormat::bandwidthResult(stats->detectedNetworkUploadSpeed());
  if (banner.level == HXMainWindowProtocol::kLevelWarning) HXLogInfo("Low Bandwidth shown to user: {}", banner.text);
  updateMessageBanner(banner.text, banner.level, false);
}

// Publishes the bandwidth error status and clears the stored network results, then reports the
// failure and finally returns the status to Ready.
void HXMainBaseWindowController::speedTestDidFailTestingWithError(const nlohmann::json& result) {
  auto& registry = engine_->serviceManager();
  registry.updateStreamingStatus(HXStreamingStatusTestingBandwidthError);
  auto stats = engine_->settings().streamStats();
  stats->setDetectedNetworkUploadSpeed(0);
  stats->setDetectedNetworkProtocol("");
  stats->setDetectedNetworkPort(0);
  const auto failures = result.value("failureArray", nlohmann::json::array());
  std::string message = "Unknown error occurred";
  // The sheet shows the first failure when it is a string; the log dumps the whole array whenever
  // it is non-empty.
  if (failures.is_array() && !failures.empty() && failures[0].is_string()) message = failures[0].get<std::string>();
  HXLogError("Bandwidth test got an error: {}", failures.is_array() && !failures.empty() ? failures.dump() : message);
  QPointer<HXMainBaseWindowController> self(this);
  DispatchQueue::main()->async([self, message] {
    if (self) self->showSheet({"Stream verification test failed", message, {"OK"}, 2}, {});
  });
  updateMessageBanner("Network test failed", HXMainWindowProtocol::kLevelError, false);
  // Ready is set last, after the error status was published at the start, so observers see both
  // changes.
  registry.updateStreamingStatus(HXStreamingStatusReady);
}

// ---------------------------------------------------------------- stream clock

void HXMainBaseWindowController::startStreamingTimer() {
  // A second start while the clock runs keeps the existing timer.
  if (timer_) return;
  timer_ = new QTimer(this);
  // Ticks every 500 ms on a coarse timer.
  timer_->setInterval(500);
  timer_->setTimerType(Qt::CoarseTimer);
  connect(timer_, &QTimer::timeout, this, [this] { streamTimeUpdate(); });
  timer_->start();
}

// Uses env_.liveTimeText, which defaults to the live-video time, and writes the result to both the
// model and the label.
void HXMainBaseWindowController::streamTimeUpdate() {
  const std::string text = env_.liveTimeText();
  HXStreamStatusModel::sharedModel().setStreamingTimeString(text);
  if (tfStreamingTime_) tfStreamingTime_->setText(QString::fromStdString(text));
}

// Resets the clock text to 00:00:00 on the main queue even when no timer was running.
void HXMainBaseWindowController::killStreamingTimer() {
  if (timer_) {
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
  }
  QPointer<HXMainBaseWindowController> self(this);
  DispatchQueue::main()->async([self] {
    HXStreamStatusModel::sharedModel().setStreamingTimeString("00:00:00");
    if (self && self->tfStreamingTime_) self->tfStreamingTime_->setText("00:00:00");
  });
}

// killStreamingTimer nulls timer_, so a non-null pointer means the clock is running.
bool HXMainBaseWindowController::streamingTimerRunning() const { return timer_ != nullptr; }

// The status manager answers through the delegate's showStreamInfoPopover, anchored to this
// button.
void HXMainBaseWindowController::btnStreamSettingsInfoPressed() {
  if (statusManager_) statusManager_->showStreamInfoPopover();
}

// ---------------------------------------------------------------- layout

void HXMainBaseWindowController::resizeEvent(QResizeEvent* event) {
  HXWindowController::resizeEvent(event);
  viewDidChange();
}

// Only resizes of the two containers re-run the layout; the program view keeps its aspect ratio
// and the preview does not. The event is always passed on.
bool HXMainBaseWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == programView_ || watched == cameraPreviewContainer_))
    updateSubviewsForView(static_cast<QWidget*>(watched), watched == programView_);
  return HXWindowController::eventFilter(watched, event);
}

void HXMainBaseWindowController::viewDidChange() {
  updateSubviewsForView(programView_, true);
  updateSubviewsForView(cameraPreviewContainer_, false);
}

// Sizes every direct child to one frame computed from the container size and the first child's
// size, so all children overlap exactly.
void HXMainBaseWindowController::updateSubviewsForView(QWidget* container, bool enforceAspect) {
  if (!container) return;
  QList<QWidget*> subviews = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  if (subviews.isEmpty()) return;
  const double cw = container->width();
  const double ch = container->height();
  const QSize first = subviews.front()->size();
  const auto result = HXMainWindowLayout::layout(cw, ch, first.width(), first.height(), enforceAspect);
  // The layout's y grows upwards; Qt's downwards.
  const int x = static_cast<int>(result.frame.x);
  // Converts the layout's upward y to Qt's downward y: for a container 300 high and a frame at y
  // 20 that is 200 high, the widget's top is 300 - 20 - 200 = 80.
  const int y = static_cast<int>(ch - result.frame.y - result.frame.height);
  for (QWidget* v : subviews)
    v->setGeometry(x, y, static_cast<int>(result.frame.width), static_cast<int>(result.frame.height));
}

// ---------------------------------------------------------------- close sequence

void HXMainBaseWindowController::closeEvent(QCloseEvent* event) {
  // Once closeAllowed_ is set, every later close is accepted without asking windowShouldClose
  // again.
  if (closeAllowed_ || windowShouldClose()) {
    closeAllowed_ = true;
    event->accept();
    return;
  }
  event->ignore();
}

// Either way the base class handles the call; when the close sequence has started, this window
// first allows its own close.
void HXMainBaseWindowController::applicationWillClose() {
  // The close sequence posted it: this window closes with the others.
  if (!closeSequenceStarted_) return HXWindowController::applicationWillClose();
  closeAllowed_ = true;
  HXWindowController::applicationWillClose();
}

// Refuses while streaming or exporting. Otherwise it starts the close sequence, which succeeds at
// once only if both mixers have finished shutting down; if not, the window waits for
// completeClose.
bool HXMainBaseWindowController::windowShouldClose() {
  if (closeSequenceStarted_) return false;  // the mixers are stopping; completeClose ends it
  if (engine_ && engine_->serviceManager().streamStateActive()) {
    HXLogInfo("Attempted window close while streaming.  Prompting user.");
    HXAlertUtils::alert(this, kStreamingInProgress, kStopStreamFirst);
    return false;
  }
  if (HXVideoExporter::sharedManager().exporting()) {
    HXLogInfo("Attempted window close while exporting.  Prompting user.");
    // Dismissing the alert opens the exporter window, where the export can be stopped.
    HXAlertUtils::alertFinish(this, "Video exporting in progress",
                              "Please stop exporting prior to closing the application.",
                              [] { HXVideoExporter::sharedManager().openWindow(); });
    return false;
  }
  HXLogInfo("Closing main window");
  cleanupOnClose();
  HXLogInfo("Stopping live view");
  // Set before the post, so any close request during shutdown is refused by the check at the top.
  closeSequenceStarted_ = true;
  NotificationCenter::defaultCenter().post(kApplicationWillClose);
  HXLogInfo("Finished window close");
  // If a mixer is still stopping, this returns false; the close then waits for completeClose,
  // which sets closeAllowed_ and closes again.
  if (!tryMixerShutdown()) return false;
  HXLogInfo("APP CLOSE COMPLETE");
  return true;
}

// Removes overlays, prunes both temp folders and deactivates the current streaming service.
void HXMainBaseWindowController::cleanupOnClose() {
  cleanupOverlaysOnClose();
  HXLogInfo("Clearing tmp folder");
  const auto now = std::filesystem::file_time_type::clock::now();
  const std::string supportTmp = HXUtils::applicationTempPath();
  // The application temp folder keeps entries from the last 48 hours; the user temp folder uses
  // the current time as its cutoff.
  if (!supportTmp.empty()) HXDiskUtils::emptyFolderAtPathOlderThan(supportTmp, now - std::chrono::hours(48));
  const std::string userTmp = HXUtils::userTempPath();
  if (!userTmp.empty()) HXDiskUtils::emptyFolderAtPathOlderThan(userTmp, now);
  if (engine_) {
    if (auto service = engine_->serviceManager().streamingService()) service->deactivateStreamingService();
  }
}

// Both mixers are asked even when the first refuses, so each starts shutting down in the same
// pass; a missing mixer counts as done.
bool HXMainBaseWindowController::tryMixerShutdown() {
  HXLogInfo("Stopping audio/video mixers");
  bool done = true;
  if (audioMixer_ && !audioMixer_->tryShutdown()) {
    HXLogInfo("Audio Mixer stopping");
    done = false;
  }
  if (videoMixer_ && !videoMixer_->tryShutdown()) {
    HXLogInfo("Video Mixer stopping");
    done = false;
  }
  return done;
}

// Reached through the kApplicationCloseComplete observer. close() now passes closeEvent because
// closeAllowed_ is set; a hidden window is left as it is.
void HXMainBaseWindowController::completeClose() {
  HXLogInfo("APP CLOSE COMPLETE");
  closeAllowed_ = true;
  if (isVisible()) close();
}

// The cleanup window is made on the first request and reused; without an engine it is made without
// a service manager.
void HXMainBaseWindowController::showDiskCleanupWindow() {
  if (!diskCleanupWindow_) {
    HXDiskCleanupWindowController::Environment environment;
    if (engine_) environment.serviceManager = &engine_->serviceManager();
    diskCleanupWindow_ = std::make_unique<HXDiskCleanupWindowController>(std::move(environment));
  }
  diskCleanupWindow_->showWindow();
}
