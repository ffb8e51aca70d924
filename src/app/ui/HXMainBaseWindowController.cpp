#include "app/ui/HXMainBaseWindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

#include "app/HXMainWindowLayout.h"
#include "audio/HXAudioMixer.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXDiskUtils.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStreamStats.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "foundation/ui/HXTopContentView.h"
#include "mixer/HXRenderController.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXRenderWidget.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "replay/HXVideoExporter.h"

namespace {

constexpr const char* kStreamingInProgress = "Streaming in progress";
constexpr const char* kStopStreamFirst = "Please stop the stream prior to closing the application.";

// Banner colours by event level: error, warning, in progress, information.
const char* bannerColour(int32_t level) {
  switch (level) {
    case HXMainWindowProtocol::kLevelError: return "#d0342c";
    case HXMainWindowProtocol::kLevelWarning: return "#e8912d";
    case HXMainWindowProtocol::kLevelProgress: return "#e8c72d";
    default: return "#3fae49";
  }
}

}  // namespace

// What the streaming destinations ask of the window, handed to the main queue.
class HXMainBaseWindowController::DestinationsWindow : public HXMainWindowProtocol {
 public:
  explicit DestinationsWindow(HXMainBaseWindowController* window) : window_(window) {}
  void updateStreamAndPreTestButtons() override {}
  void startStreamingTimer() override {}
  void killStreamingTimer() override {}
  void showUploadWindow() override { HXLogInfo("Upload window requested; uploads have no window yet"); }
  void updateMessageBanner(const std::string& text, int32_t eventLevel, bool) override {
    if (window_) window_->showMessageBanner(text, eventLevel);
  }
  void detach() { window_ = nullptr; }

 private:
  HXMainBaseWindowController* window_;
};

HXMainBaseWindowController::HXMainBaseWindowController(Environment environment, QWidget* parent)
    : HXWindowController("HXGoLiveWindowController", parent), env_(std::move(environment)) {
  if (!env_.makeEngine) env_.makeEngine = [](HXEngine::Options o) { return HXEngine::create(std::move(o)); };
  if (!env_.fatalAlert) {
    env_.fatalAlert = [](const std::string& title, const std::string& body, std::function<void()> done) {
      HXAlertUtils::alertFinish(nullptr, title, body, std::move(done));
    };
  }
  if (!env_.terminate) env_.terminate = [] { QCoreApplication::exit(0); };
  setWindowTitle("Strevio");
  setAttribute(Qt::WA_DeleteOnClose, false);
}

HXMainBaseWindowController::~HXMainBaseWindowController() {
  if (auto d = std::dynamic_pointer_cast<DestinationsWindow>(destinationsWindow_)) d->detach();
}

bool HXMainBaseWindowController::windowDidLoad() {
  QPointer<HXMainBaseWindowController> self(this);
  engine_ = env_.makeEngine(env_.engineOptions);
  if (engine_) {
    audioMixer_ = engine_->audioMixer();
    videoMixer_ = engine_->videoMixer();
  }
  if (!audioMixer_ || !videoMixer_) {
    const std::string body = std::string("Strevio failed to initialize ") +
                             (audioMixer_ ? "video mixer" : "audio mixer") + ".  Please restart application.";
    HXLogError("{}", body);
    env_.fatalAlert("Fatal Error", body, env_.terminate);
    return false;
  }
  if (auto service = engine_->serviceManager().streamingService()) service->activateStreamingService();

  // The window: a top band with the banner, the program view, the preview container.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  topBar_ = new HXTopContentView(this);
  topBar_->setFixedHeight(44);
  auto* topLayout = new QHBoxLayout(topBar_);
  topLayout->setContentsMargins(14, 0, 14, 0);
  auto* brand = new QLabel("STREVIO", topBar_);
  brand->setStyleSheet("color: rgb(0,153,220); font-weight: bold; font-size: 16px; letter-spacing: 2px;");
  topLayout->addWidget(brand);
  topLayout->addStretch(1);
  bannerLabel_ = new QLabel(topBar_);
  bannerLabel_->setObjectName("messageBanner");
  bannerLabel_->setStyleSheet("color: white;");
  topLayout->addWidget(bannerLabel_);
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
  liveViewImageLayer_ = new QLabel(programView_);
  liveViewImageLayer_->setStyleSheet("background: black;");
  bodyLayout->addLayout(programColumn, 3);
  cameraPreviewContainer_ = new QWidget(body);
  cameraPreviewContainer_->setObjectName("cameraPreviewContainer");
  bodyLayout->addWidget(cameraPreviewContainer_, 1);
  root->addWidget(body, 1);

  programView_->installEventFilter(this);
  cameraPreviewContainer_->installEventFilter(this);
  setupCustomControls();

  // Notifications of the other subsystems.
  auto& center = NotificationCenter::defaultCenter();
  auto main = DispatchQueue::main();
  observers_.emplace_back(center, center.addObserver(kApplicationCloseComplete, nullptr,
                                                     [self](const Notification&) {
                                                       if (self) self->completeClose();
                                                     },
                                                     main));
  observers_.emplace_back(center, center.addObserver("StreamTestComplete", nullptr,
                                                     [self](const Notification& n) {
                                                       if (self) self->streamTestComplete(n.userInfo());
                                                     },
                                                     main));
  observers_.emplace_back(center, center.addObserver("MainWindowFront", nullptr,
                                                     [self](const Notification&) {
                                                       if (!self) return;
                                                       self->raise();
                                                       self->activateWindow();
                                                     },
                                                     main));
  observers_.emplace_back(center, center.addObserver("SHOW_DISK_CLEANUP", nullptr,
                                                     [](const Notification&) {
                                                       HXLogInfo("Disk clean-up requested; the window comes with the preferences");
                                                     },
                                                     main));
  observers_.emplace_back(center, center.addObserver("appleHDDetected", nullptr,
                                                     [self](const Notification&) {
                                                       if (!self) return;
                                                       HXAlertUtils::alert(
                                                           self, "Camera resolution is greater than 720p.\n\nFor optimal "
                                                                 "performance and reliability please change camera "
                                                                 "settings to 720p or lower resolution.");
                                                     },
                                                     main));

  // The mixer makes its renderer on the main queue when it is created; show it here.
  DispatchQueue::main()->async([self] {
    if (!self) return;
    if (auto renderer = self->engine_->videoMixer()->renderer())
      self->addRenderSubview(renderer);
  });

  destinationsWindow_ = std::make_shared<DestinationsWindow>(this);
  engine_->serviceManager().setMainWindow(destinationsWindow_);

  // The slots rebuild their device menus once the first devices are in.
  main->after(std::chrono::seconds(2), [] { NotificationCenter::defaultCenter().post("DeviceEnumeratorRefresh"); });
  return true;
}

void HXMainBaseWindowController::showWindow() {
  HXWindowController::showWindow();
  viewDidChange();
}

void HXMainBaseWindowController::setEndpoints(const std::string&, const std::string&) {}

void HXMainBaseWindowController::addRenderSubview(const std::shared_ptr<HXRenderController>& renderer) {
  if (!programView_ || !liveViewImageLayer_ || !renderer) return;
  if (!renderWidget_) {
    renderWidget_ = new HXRenderWidget(programView_);
    renderWidget_->setObjectName("programRenderView");
  }
  renderer->renderView()->setDisplay(renderWidget_->display());
  renderWidget_->raise();  // above the still-image layer
  renderWidget_->show();
  viewDidChange();
}

void HXMainBaseWindowController::streamTestComplete(const nlohmann::json& userInfo) {
  if (!engine_) return;
  const auto result = userInfo.value("result", nlohmann::json::object());
  auto stats = engine_->settings().streamStats();
  if (result.value("didPass", false)) {
    stats->setDetectedNetworkUploadSpeed(static_cast<int64_t>(result.value("bandwidth", 0.0)));
    stats->setDetectedNetworkProtocol(result.value("protocol", std::string()));
    stats->setDetectedNetworkPort(result.value("port", 0));
    engine_->serviceManager().updateStreamingStatus(HXStreamingStatusReady);
    return;
  }
  stats->setDetectedNetworkUploadSpeed(0);
  stats->setDetectedNetworkProtocol("");
  stats->setDetectedNetworkPort(0);
  engine_->serviceManager().updateStreamingStatus(HXStreamingStatusTestingBandwidthError);
  HXLogError("Bandwidth test got an error: {}", result.value("failureArray", nlohmann::json::array()).dump());
}

void HXMainBaseWindowController::showMessageBanner(const std::string& text, int32_t level) {
  if (!bannerLabel_) return;
  bannerLabel_->setText(QString::fromStdString(text));
  bannerLabel_->setStyleSheet(QString("color: white; background: %1; padding: 4px 10px; border-radius: 4px;")
                                  .arg(bannerColour(level)));
}

// ---------------------------------------------------------------- layout

void HXMainBaseWindowController::resizeEvent(QResizeEvent* event) {
  HXWindowController::resizeEvent(event);
  viewDidChange();
}

bool HXMainBaseWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == programView_ || watched == cameraPreviewContainer_))
    updateSubviewsForView(static_cast<QWidget*>(watched), watched == programView_);
  return HXWindowController::eventFilter(watched, event);
}

void HXMainBaseWindowController::viewDidChange() {
  updateSubviewsForView(programView_, true);
  updateSubviewsForView(cameraPreviewContainer_, false);
}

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
  const int y = static_cast<int>(ch - result.frame.y - result.frame.height);
  for (QWidget* v : subviews)
    v->setGeometry(x, y, static_cast<int>(result.frame.width), static_cast<int>(result.frame.height));
}

// ---------------------------------------------------------------- close sequence

void HXMainBaseWindowController::closeEvent(QCloseEvent* event) {
  if (closeAllowed_ || windowShouldClose()) {
    closeAllowed_ = true;
    event->accept();
    return;
  }
  event->ignore();
}

void HXMainBaseWindowController::applicationWillClose() {
  // The close sequence posted it: this window closes with the others.
  if (!closeSequenceStarted_) return HXWindowController::applicationWillClose();
  closeAllowed_ = true;
  HXWindowController::applicationWillClose();
}

bool HXMainBaseWindowController::windowShouldClose() {
  if (closeSequenceStarted_) return false;  // the mixers are stopping; completeClose ends it
  if (engine_ && engine_->serviceManager().streamStateActive()) {
    HXLogInfo("Attempted window close while streaming.  Prompting user.");
    HXAlertUtils::alert(this, kStreamingInProgress, kStopStreamFirst);
    return false;
  }
  if (HXVideoExporter::sharedManager().exporting()) {
    HXLogInfo("Attempted window close while exporting.  Prompting user.");
    HXAlertUtils::alertFinish(this, "Video exporting in progress", "Please stop exporting prior to closing the application.",
                              [] { HXVideoExporter::sharedManager().openWindow(); });
    return false;
  }
  HXLogInfo("Closing main window");
  cleanupOnClose();
  HXLogInfo("Stopping live view");
  closeSequenceStarted_ = true;
  NotificationCenter::defaultCenter().post(kApplicationWillClose);
  HXLogInfo("Finished window close");
  if (!tryMixerShutdown()) return false;
  HXLogInfo("APP CLOSE COMPLETE");
  return true;
}

void HXMainBaseWindowController::cleanupOnClose() {
  cleanupOverlaysOnClose();
  HXLogInfo("Clearing tmp folder");
  const auto now = std::filesystem::file_time_type::clock::now();
  const std::string supportTmp = HXUtils::applicationTempPath();
  if (!supportTmp.empty()) HXDiskUtils::emptyFolderAtPathOlderThan(supportTmp, now - std::chrono::hours(48));
  const std::string userTmp = HXUtils::userTempPath();
  if (!userTmp.empty()) HXDiskUtils::emptyFolderAtPathOlderThan(userTmp, now);
  if (engine_) {
    if (auto service = engine_->serviceManager().streamingService()) service->deactivateStreamingService();
  }
}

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

void HXMainBaseWindowController::completeClose() {
  HXLogInfo("APP CLOSE COMPLETE");
  closeAllowed_ = true;
  if (isVisible()) close();
}
