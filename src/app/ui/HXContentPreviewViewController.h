// One preview of an image or a web page, for a window of its own or a popover. Web
// addresses are shown only when they are http(s); a local video file is not played yet
// (the media player view is still to come). cleanup() stops loading. GUI thread only.
#pragma once

#include <QImage>
#include <QUrl>

#include "foundation/ui/HXViewController.h"

class HXContentPreviewViewControllerDelegate;
class QLabel;
class QWebEngineView;

class HXContentPreviewViewController : public HXViewController {
  Q_OBJECT

 public:
  // The page shown for an embed address ("%@": the address, HTML-escaped).
  static constexpr const char* kEmbedPage =
      "<iframe overflow=\"hidden\" width=\"100%%\" height=\"100%%\" scrolling=\"no\" src=\"%@\" "
      "frameborder=\"0\"></iframe>";

  HXContentPreviewViewController(const QImage& image, HXContentPreviewViewControllerDelegate* delegate,
                                 QWidget* parent = nullptr);
  // An http(s) address shows its page.
  HXContentPreviewViewController(const QUrl& url, HXContentPreviewViewControllerDelegate* delegate,
                                 QWidget* parent = nullptr);
  ~HXContentPreviewViewController() override;

  // The page text for an embed address.
  static QString embedPage(const QUrl& url);

  void cleanup();

  const QUrl& url() const { return url_; }
  QLabel* imageView() const { return imageView_; }
  QWebEngineView* webView() const { return webView_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void build();
  void showVideo();
  void showPage();

  HXContentPreviewViewControllerDelegate* delegate_;
  QUrl url_;
  QLabel* imageView_ = nullptr;
  QWebEngineView* webView_ = nullptr;
};
