/*
 * Builds one preview: an image in a label, a local video file in HXContentPreviewVideoView, or a
 * web address in a QWebEngineView. build() makes only the label. The URL constructor creates the
 * video or web view and adds it to the layout, and each path fixes the controller's size.
 * cleanup() stops the video and blanks the page, and the delegate is told of every mouse press.
 */
#include "app/ui/HXContentPreviewViewController.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "app/ui/HXContentPreviewVideoView.h"
#include "app/ui/HXContentPreviewViewControllerDelegate.h"
#include "platform/Log.h"

HXContentPreviewViewController::HXContentPreviewViewController(const QImage& image,
                                                               HXContentPreviewViewControllerDelegate* delegate,
                                                               QWidget* parent)
    : HXViewController("HXContentPreviewView", parent), delegate_(delegate) {
  build();
  // The controller takes the image's own pixel size.
  setFixedSize(image.size());
  imageView_->setPixmap(QPixmap::fromImage(image));
  imageView_->show();
}

HXContentPreviewViewController::HXContentPreviewViewController(const QUrl& url,
                                                               HXContentPreviewViewControllerDelegate* delegate,
                                                               QWidget* parent, std::shared_ptr<Clock> clock)
    : HXViewController("HXContentPreviewView", parent), delegate_(delegate), url_(url) {
  build();
  // Any file URL is treated as a video. Every other address goes to the web view, which makes its
  // own scheme check.
  if (url_.isLocalFile()) {
    showVideo(std::move(clock));
    play();
  } else {
    showPage();
  }
}

HXContentPreviewViewController::~HXContentPreviewViewController() {
  // The view (and its page) before anything it may still call into.
  delete webView_;
}

void HXContentPreviewViewController::build() {
  // One of the three views is shown; the hidden ones take no room.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  imageView_ = new QLabel(this);
  imageView_->setObjectName("imageView");
  imageView_->setAlignment(Qt::AlignCenter);
  imageView_->hide();
  layout->addWidget(imageView_);
}

QString HXContentPreviewViewController::embedPage(const QUrl& url) {
  // The address goes into an attribute: escaped, so that a quote cannot end it.
  QString page = QString::fromUtf8(kEmbedPage);
  // "%%" becomes "%" before the address goes in, so only the template's doubled signs change and
  // the inserted address stays as it is. For example, width="100%%" becomes width="100%".
  page.replace("%%", "%");
  return page.replace("%@", url.toString(QUrl::FullyEncoded).toHtmlEscaped());
}

void HXContentPreviewViewController::showVideo(std::shared_ptr<Clock> clock) {
  videoView_ = new HXContentPreviewVideoView(url_.toLocalFile(), std::move(clock), this);
  // When the file cannot play, the view is deleted at once, and the label shows its error on a
  // black 480×270 area instead.
  if (videoView_->status() != HXContentPreviewVideoView::Status::ReadyToPlay) {
    // Nothing to play: the reason, where the picture would be.
    const QString reason = videoView_->error();
    delete videoView_;
    videoView_ = nullptr;
    setFixedSize(480, 270);
    imageView_->setStyleSheet("background: black; color: rgb(225,225,225); font-size: 15px;");
    imageView_->setText(reason);
    imageView_->show();
    return;
  }
  // The view joins the layout only when it can play, and the controller then takes the video's
  // natural size.
  layout()->addWidget(videoView_);
  setFixedSize(videoView_->naturalSize());
}

void HXContentPreviewViewController::play() {
  if (videoView_ && videoView_->status() == HXContentPreviewVideoView::Status::ReadyToPlay) videoView_->play();
}

void HXContentPreviewViewController::showPage() {
  webView_ = new QWebEngineView(this);
  webView_->setObjectName("webView");
  layout()->addWidget(webView_);
  const QString scheme = url_.scheme().toLower();
  // Only http or https with a host is loaded. Any other address leaves the view blank and logs a
  // line.
  const bool web = url_.isValid() && (scheme == "http" || scheme == "https") && !url_.host().isEmpty();
  // An address containing "embed" anywhere is wrapped in the iframe page at 960×540. Any other web
  // page loads directly at 1000×540.
  const bool embed = url_.toString().contains("embed");
  setFixedSize(embed ? QSize(960, 540) : QSize(1000, 540));
  webView_->show();
  if (!web) {
    HXLogError("Preview refused for a non-web address of scheme \"{}\"", scheme.toStdString());
    return;
  }
  if (embed)
    webView_->setHtml(embedPage(url_));
  else
    webView_->load(url_);
}

void HXContentPreviewViewController::cleanup() {
  // Each step is skipped when its view was never made. After stop() the video keeps its last
  // picture but can no longer play.
  if (videoView_) videoView_->stop();
  if (webView_) webView_->load(QUrl("about:blank"));
}

void HXContentPreviewViewController::mousePressEvent(QMouseEvent* event) {
  // The delegate sees the press before the base class handles it.
  if (delegate_) delegate_->mouseDown(event);
  HXViewController::mousePressEvent(event);
}
