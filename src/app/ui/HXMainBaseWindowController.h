// Base of the main production window: obtains the engine's video and audio mixers when
// it loads (a missing one ends the application with "Fatal Error"), keeps the program
// view at 16:9 and the preview container filled, answers what the streaming
// destinations ask of the main window, and runs the close sequence that refuses while
// streaming or exporting and otherwise shuts the mixers down.
// Under the program view sits the status line: the go-live and test buttons with their
// pre-flight checks and confirmations, the banner, the performance texts, the stream
// clock, the status light and the stream warning button. GUI thread only, except
// updateMessageBanner.
#pragma once

#include <QWidget>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/HXEngine.h"
#include "destinations/HXMainWindowProtocol.h"
#include "foundation/ui/HXWindowController.h"
#include "platform/NotificationCenter.h"

class HXDiskCleanupWindowController;
class HXMixerProtocol;
class HXRenderController;
class HXRenderWidget;
class HXStreamingStatusManager;
class HXStreamStatusView;
class QLabel;
class QPushButton;
class QTimer;

class HXMainBaseWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr const char* kApplicationCloseComplete = "ApplicationCloseComplete";

  // A sheet: message, informative text, button titles (none: "Dismiss"), style 1
  // informational or 2 critical.
  struct Sheet {
    std::string message;
    std::string information;
    std::vector<std::string> buttons;
    int style = 2;
  };

  struct Environment {
    // How the engine is made at load (its options get this window's renderer hook);
    // empty: HXEngine::create.
    std::function<std::shared_ptr<HXEngine>(HXEngine::Options)> makeEngine;
    HXEngine::Options engineOptions;
    // Modal "Fatal Error" alert, then `done`; empty: HXAlertUtils.
    std::function<void(const std::string& title, const std::string& body, std::function<void()> done)> fatalAlert;
    // Ends the application; empty: QCoreApplication::exit.
    std::function<void()> terminate;
    // Shows a sheet on the window and answers the response (1000 first button, 1001
    // second, ...); empty: a window-modal message box.
    std::function<void(QWidget* window, const Sheet& sheet, std::function<void(int)> answer)> showSheet;
    // The stream clock's text; empty: the master clock's live time as "HH:mm:ss".
    std::function<std::string()> liveTimeText;
  };

  static constexpr int kFirstButton = 1000;
  static constexpr int kSecondButton = 1001;
  static constexpr const char* kStreamStartNotification = "com.corvane.Strevio.HXStreamingService.start";

  explicit HXMainBaseWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXMainBaseWindowController() override;

  // Builds the window's views, binds the mixers and wires the notifications; false when
  // a mixer is missing (the fatal alert is up).
  bool windowDidLoad();
  void showWindow() override;

  const std::shared_ptr<HXEngine>& engine() const { return engine_; }
  // Makes the disk clean-up window on first use and shows it; null before.
  void showDiskCleanupWindow();
  HXDiskCleanupWindowController* diskCleanupWindow() const { return diskCleanupWindow_.get(); }
  QWidget* programView() const { return programView_; }
  QWidget* cameraPreviewContainer() const { return cameraPreviewContainer_; }
  HXRenderWidget* renderWidget() const { return renderWidget_; }
  QLabel* bannerLabel() const { return bannerLabel_; }
  QPushButton* streamButton() const { return streamButton_; }
  QPushButton* preTestButton() const { return preTestButton_; }
  QLabel* streamingTimeLabel() const { return tfStreamingTime_; }
  QLabel* performanceLabel() const { return performanceLabel_; }
  QLabel* renderLabel() const { return renderLabel_; }
  HXStreamStatusView* statusView() const { return statusView_; }
  QPushButton* streamSettingsInfoButton() const { return btnStreamSettingsInfo_; }
  const std::shared_ptr<HXStreamingStatusManager>& statusManager() const { return statusManager_; }
  int32_t currentLevel() const { return currentLevel_; }
  // The colour shown for a banner level ("#rrggbb").
  static const char* bannerColour(int32_t level);

  // Replace the environment's sheet presenter and stream clock text (tests, tools).
  void setSheetPresenter(decltype(Environment::showSheet) presenter) { env_.showSheet = std::move(presenter); }
  void setLiveTimeText(std::function<std::string()> text) { env_.liveTimeText = std::move(text); }

  // --- Stream and test controls
  void streamButtonPressed();
  void preTestButtonPressed();
  // A leftover error or failed bandwidth test goes back to Ready before the press goes on.
  bool checkStreamStatus();
  void startTest();
  void startStream();
  void stopStream();
  // Calls exactly one of the two, at once or after the operator answers a warning.
  void preStartCheck(std::function<void()> success, std::function<void()> fail);
  // A critical sheet on the main queue; without buttons the single button "Dismiss".
  void showDropDownMessage(const std::string& message, const std::string& information,
                           std::vector<std::string> buttons = {}, std::function<void(int)> completion = {});
  void testConfirmationAlert(int response);
  void streamConfirmationAlert(int response);
  void stopConfirmationAlert(int response);
  void warnIfClosedCaptionNotProperlyConfigured();
  // Applies the buttons' row for the current status.
  void updateStreamAndPreTestButtons();
  void enableStreamButton();
  void enablePreTestButton();

  // --- Banner, performance texts and bandwidth results
  // Any thread; applied on the main queue in call order.
  void updateMessageBanner(const std::string& text, int32_t level, bool withProgressIndicator);
  void updateMessageProgress();
  void dismissErrorBanner();
  void dismissMessageBanner();
  bool messageProgressRunning() const;
  // The registry's status changed: buttons, banner, status light.
  void streamingStatusChanged();
  void broadcastInfoUpdate(const nlohmann::json& userInfo);
  void updatePerformanceBanner(const nlohmann::json& userInfo);
  void streamTestStarted();
  void speedTestDidFinishTestingWithResult(const nlohmann::json& result);
  void speedTestDidFailTestingWithError(const nlohmann::json& result);

  // --- Stream clock
  void startStreamingTimer();
  void streamTimeUpdate();
  void killStreamingTimer();
  bool streamingTimerRunning() const;

  void btnStreamSettingsInfoPressed();

  // The renderer's view goes into the program view, above the still-image layer.
  void addRenderSubview(const std::shared_ptr<HXRenderController>& renderer);

  // --- Close sequence
  // Refuses while a stream is active or an export runs; otherwise cleans up, posts
  // "ApplicationWillClose" and shuts the mixers down. True when the window may close now.
  bool windowShouldClose();
  void cleanupOnClose();
  bool tryMixerShutdown();
  void completeClose();
  // "StreamTestComplete": a passed test makes the status Ready and keeps its figures; a
  // failed one sets the bandwidth-test error.
  void streamTestComplete(const nlohmann::json& userInfo);

  // Called by the application delegate after login; the production window fills it.
  virtual void setEndpoints(const std::string& username, const std::string& domain);

  // The destinations' view of this window, installed with the streaming registry.
  std::shared_ptr<HXMainWindowProtocol> destinationsWindow() const { return destinationsWindow_; }

 protected:
  // Hook: the production window's own controls, made during load.
  virtual void setupCustomControls() {}
  // Hook: the production window's extra clean-up before the base's.
  virtual void cleanupOverlaysOnClose() {}
  void applicationWillClose() override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Lays out the program view (16:9) and the preview container.
  void viewDidChange();
  void updateSubviewsForView(QWidget* container, bool enforceAspect);
  void showMessageBanner(const std::string& text, int32_t level);
  QWidget* buildStatusLine(QWidget* parent);
  void showSheet(const Sheet& sheet, std::function<void(int)> answer);
  void confirm(const std::string& text, void (HXMainBaseWindowController::*answer)(int));
  void updateStreamButtonImage();
  void applyStatusLabelColour(int32_t level);
  class StatusManagerDelegate;

  QWidget* topBar_ = nullptr;
  QWidget* programView_ = nullptr;
  QLabel* liveViewImageLayer_ = nullptr;
  QWidget* cameraPreviewContainer_ = nullptr;
  HXRenderWidget* renderWidget_ = nullptr;
  QLabel* bannerLabel_ = nullptr;
  QPushButton* streamButton_ = nullptr;
  QPushButton* preTestButton_ = nullptr;
  QLabel* tfStreamingTime_ = nullptr;
  QLabel* performanceLabel_ = nullptr;
  QLabel* renderLabel_ = nullptr;
  HXStreamStatusView* statusView_ = nullptr;
  QPushButton* btnStreamSettingsInfo_ = nullptr;

 private:
  class DestinationsWindow;
  Environment env_;
  std::shared_ptr<HXEngine> engine_;
  std::shared_ptr<HXMixerProtocol> videoMixer_;
  std::shared_ptr<HXMixerProtocol> audioMixer_;
  std::shared_ptr<HXMainWindowProtocol> destinationsWindow_;
  std::vector<ScopedObserver> observers_;
  bool closeSequenceStarted_ = false;
  bool closeAllowed_ = false;
  int32_t currentLevel_ = 3;
  QTimer* messageBannerTimer_ = nullptr;
  QTimer* timer_ = nullptr;
  std::shared_ptr<StatusManagerDelegate> statusManagerDelegate_;
  std::shared_ptr<HXStreamingStatusManager> statusManager_;
  std::vector<uint64_t> registryObservers_;
  std::optional<uint64_t> modelObserver_;
  // Made on the first "SHOW_DISK_CLEANUP"; goes before the engine it observes.
  std::unique_ptr<HXDiskCleanupWindowController> diskCleanupWindow_;
};
