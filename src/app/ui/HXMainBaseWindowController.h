// Base of the main production window: obtains the engine's video and audio mixers when
// it loads (a missing one ends the application with "Fatal Error"), keeps the program
// view at 16:9 and the preview container filled, answers what the streaming
// destinations ask of the main window, and runs the close sequence that refuses while
// streaming or exporting and otherwise shuts the mixers down. GUI thread only.
#pragma once

#include <QWidget>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/HXEngine.h"
#include "destinations/HXMainWindowProtocol.h"
#include "foundation/ui/HXWindowController.h"
#include "platform/NotificationCenter.h"

class HXMixerProtocol;
class HXRenderController;
class HXRenderWidget;
class QLabel;

class HXMainBaseWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr const char* kApplicationCloseComplete = "ApplicationCloseComplete";

  struct Environment {
    // How the engine is made at load (its options get this window's renderer hook);
    // empty: HXEngine::create.
    std::function<std::shared_ptr<HXEngine>(HXEngine::Options)> makeEngine;
    HXEngine::Options engineOptions;
    // Modal "Fatal Error" alert, then `done`; empty: HXAlertUtils.
    std::function<void(const std::string& title, const std::string& body, std::function<void()> done)> fatalAlert;
    // Ends the application; empty: QCoreApplication::exit.
    std::function<void()> terminate;
  };

  explicit HXMainBaseWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXMainBaseWindowController() override;

  // Builds the window's views, binds the mixers and wires the notifications; false when
  // a mixer is missing (the fatal alert is up).
  bool windowDidLoad();
  void showWindow() override;

  const std::shared_ptr<HXEngine>& engine() const { return engine_; }
  QWidget* programView() const { return programView_; }
  QWidget* cameraPreviewContainer() const { return cameraPreviewContainer_; }
  HXRenderWidget* renderWidget() const { return renderWidget_; }
  QLabel* bannerLabel() const { return bannerLabel_; }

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

  QWidget* topBar_ = nullptr;
  QWidget* programView_ = nullptr;
  QLabel* liveViewImageLayer_ = nullptr;
  QWidget* cameraPreviewContainer_ = nullptr;
  HXRenderWidget* renderWidget_ = nullptr;
  QLabel* bannerLabel_ = nullptr;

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
};
