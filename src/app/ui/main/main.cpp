// Strevio: prepares FFmpeg and the main queue, then hands over to the application
// delegate. No command-line option is read; of the environment, only the Chromium flags
// of the web views (kept, with what they need added).
#include <QApplication>
#include <QMetaObject>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "app/ui/HXAppDelegate.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "cloud/ui/HXLoginWindowController.h"
#include "cloud/ui/HXWebViewWindowController.h"
#include "foundation/AvCheck.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/ui/HXQtAlertPresenter.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/DispatchQueue.h"

int main(int argc, char** argv) {
  // Before anything else runs: the network layer on, FFmpeg's own log for errors only.
  checkAvLogged(avformat_network_init(), "avformat_network_init");
  av_log_set_level(AV_LOG_ERROR);
  // Web views' flags, the overlay pages' scheme and software rendering: before the
  // application object.
  WebPageHost::prepareProcess();

  QApplication app(argc, argv);
  QApplication::setApplicationName("Strevio");
  DispatchQueue::setMainExecutor([&app](DispatchQueue::Work work) {
    QMetaObject::invokeMethod(&app, std::move(work), Qt::QueuedConnection);
  });

  HXAppDelegate::Environment environment;
  environment.makeLoginWindow = [](HXLoginDelegate& delegate) -> std::unique_ptr<HXWindowController> {
    HXLoginWindowController::Environment login;
    login.delegate = &delegate;
    return std::make_unique<HXLoginWindowController>(std::move(login));
  };
  HXAppDelegate delegate(std::move(environment));
  HXAlertPresenter::setShared(std::make_shared<HXQtAlertPresenter>([&delegate]() -> QWidget* {
    return delegate.mainWindowController() ? static_cast<QWidget*>(delegate.mainWindowController()) : nullptr;
  }));
  // A launch stopped at a fatal alert still runs the loop until the alert ends it.
  delegate.applicationDidFinishLaunching();
  return app.exec();
}
