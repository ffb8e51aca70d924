/*
 * Wraps one HXContentPreviewViewController, with no delegate, in a top-level window. The window's
 * layout has a fixed size, so the window takes the preview's fixed size. A close that the base
 * class accepts runs the preview's cleanup.
 */
#include "app/ui/HXContentPreviewWindowController.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "app/ui/HXContentPreviewViewController.h"

HXContentPreviewWindowController::HXContentPreviewWindowController(const QImage& image, QWidget* parent)
    : HXWindowController("HXContentPreviewWindow", parent) {
  previewView_ = new HXContentPreviewViewController(image, nullptr, this);
  initWindow();
}

HXContentPreviewWindowController::HXContentPreviewWindowController(const QUrl& url, QWidget* parent,
                                                                   std::shared_ptr<Clock> clock)
    : HXWindowController("HXContentPreviewWindow", parent) {
  previewView_ = new HXContentPreviewViewController(url, nullptr, this, std::move(clock));
  initWindow();
}

HXContentPreviewWindowController::~HXContentPreviewWindowController() = default;

void HXContentPreviewWindowController::initWindow() {
  setWindowFlag(Qt::Window);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window follows the image, video or page size that the preview fixed for itself.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(previewView_);
}

void HXContentPreviewWindowController::closeEvent(QCloseEvent* event) {
  HXWindowController::closeEvent(event);
  // Cleanup follows only an accepted close, so a refused close leaves the video or page running.
  if (event->isAccepted()) previewView_->cleanup();
}
