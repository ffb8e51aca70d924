// One preview of an image, a local video file or a web page, for a window of its own or a
// popover. Web addresses are shown only when they are http(s); a local video plays at
// its natural size from the moment it is ready. cleanup() stops playing and loading.
// GUI thread only.
#pragma once

#include <QImage>
#include <QUrl>

#include <memory>

#include "foundation/ui/HXViewController.h"

class Clock;
class HXContentPreviewVideoView;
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
  // An http(s) address shows its page, a file address plays its video (paced by
  // `clock`; null: the system clock).
  HXContentPreviewViewController(const QUrl& url, HXContentPreviewViewControllerDelegate* delegate,
                                 QWidget* parent = nullptr, std::shared_ptr<Clock> clock = nullptr);
  ~HXContentPreviewViewController() override;

  // The page text for an embed address.
  static QString embedPage(const QUrl& url);

  void cleanup();
  // Starts the video when its view is shown and ready to play; otherwise nothing.
  void play();

  const QUrl& url() const { return url_; }
  QLabel* imageView() const { return imageView_; }
  QWebEngineView* webView() const { return webView_; }
  HXContentPreviewVideoView* videoView() const { return videoView_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void build();
  void showVideo(std::shared_ptr<Clock> clock);
  void showPage();

  HXContentPreviewViewControllerDelegate* delegate_;
  QUrl url_;
  QLabel* imageView_ = nullptr;
  QWebEngineView* webView_ = nullptr;
  HXContentPreviewVideoView* videoView_ = nullptr;
};
