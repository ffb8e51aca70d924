// A window holding one content preview (the tutorials' video pages, local videos).
// Closing it stops the video and the page loading. GUI thread only.
#pragma once

#include <QImage>
#include <QUrl>

#include <memory>

#include "foundation/ui/HXWindowController.h"

class Clock;
class HXContentPreviewViewController;

class HXContentPreviewWindowController : public HXWindowController {
  Q_OBJECT

 public:
  explicit HXContentPreviewWindowController(const QImage& image, QWidget* parent = nullptr);
  // `clock` paces a local video; null: the system clock.
  explicit HXContentPreviewWindowController(const QUrl& url, QWidget* parent = nullptr,
                                            std::shared_ptr<Clock> clock = nullptr);
  ~HXContentPreviewWindowController() override;

  HXContentPreviewViewController* previewView() const { return previewView_; }
  void open() { showWindow(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void initWindow();

  HXContentPreviewViewController* previewView_ = nullptr;
};
