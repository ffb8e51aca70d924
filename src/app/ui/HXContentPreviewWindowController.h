// A window holding one content preview (the tutorials' video pages). Closing it stops
// the page loading. GUI thread only.
#pragma once

#include <QImage>
#include <QUrl>

#include "foundation/ui/HXWindowController.h"

class HXContentPreviewViewController;

class HXContentPreviewWindowController : public HXWindowController {
  Q_OBJECT

 public:
  explicit HXContentPreviewWindowController(const QImage& image, QWidget* parent = nullptr);
  explicit HXContentPreviewWindowController(const QUrl& url, QWidget* parent = nullptr);
  ~HXContentPreviewWindowController() override;

  HXContentPreviewViewController* previewView() const { return previewView_; }
  void open() { showWindow(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void initWindow();

  HXContentPreviewViewController* previewView_ = nullptr;
};
