/*
 * Converts a picture to BGRA by rendering a one-layer recipe at its own pixel size through a
 * short-lived ImageRenderer, and straightens a four-corner region with OpenCV's perspective warp.
 * perspectiveCorrected measures the output size from the quad's edges and converts non-BGRA input
 * through toBGRA. It then maps the working-space corners (y up) to source pixel coordinates (rows
 * top first) and warps into a new buffer while both buffers are locked. Every failure returns
 * null.
 */
#include "mixer/ImageWarp.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include "mixer/CompositeImage.h"
#include "mixer/ImageRenderer.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

std::shared_ptr<Image> ImageWarp::toBGRA(const Image& image) {
  if (!image.pixels) return nullptr;
  const PixelBuffer& src = *image.pixels;
  auto out = PixelBuffer::create(src.width(), src.height(), kPixelFormatBGRA);
  if (!out) return nullptr;
  // Drawn at the pixel size so that nothing is resampled, only converted.
  auto plain = std::make_shared<Image>(
      Image{image.pixels, Rect2D::make(0, 0, src.width(), src.height())});
  auto recipe = CompositeImage::withImage(plain);
  ImageRenderer renderer;
  // render can return true while a layer still failed to read or convert, so failedLayers is
  // checked as well and null is returned in that case.
  if (!recipe || !renderer.render(*recipe, *out) || renderer.failedLayers() > 0) return nullptr;
  return std::make_shared<Image>(Image{std::move(out), image.extent});
}

std::shared_ptr<Image> ImageWarp::perspectiveCorrected(const Image& image,
                                                       const std::array<Point2D, 4>& quad) {
  if (!image.pixels || isEmptyRect(image.extent)) return nullptr;
  auto dist = [](Point2D a, Point2D b) { return std::hypot(a.x - b.x, a.y - b.y); };
  // Example: TL(20,60), TR(100,60), BR(100,0), BL(0,0) give top 80 and bottom 100, so w = 100;
  // left is about 63.2 and right 60, so h is about 63.2 and outH becomes 63.
  const double w = std::max(dist(quad[0], quad[1]), dist(quad[3], quad[2]));
  const double h = std::max(dist(quad[0], quad[3]), dist(quad[1], quad[2]));
  const int outW = static_cast<int>(std::lround(w)), outH = static_cast<int>(std::lround(h));
  // A quad whose corners coincide rounds to 0 and is rejected; each side is capped at 16384
  // pixels.
  if (!(outW > 0 && outH > 0) || outW > 16384 || outH > 16384) return nullptr;

  std::shared_ptr<Image> bgra = image.pixels->pixelFormat() == kPixelFormatBGRA
                                    ? std::make_shared<Image>(image)
                                    : toBGRA(image);
  if (!bgra) return nullptr;
  const PixelBuffer& src = *bgra->pixels;
  // Working-space corners to source pixel coordinates (rows top first).
  const double kx = src.width() / image.extent.size.width;
  const double ky = src.height() / image.extent.size.height;
  // Working-space y grows upward and pixel rows grow downward, so y is measured down from the
  // extent's top edge. With origin y 0 and height 1080, a corner at y 1080 maps to row 0.
  const double top = image.extent.origin.y + image.extent.size.height;
  cv::Point2f from[4], to[4];
  for (int i = 0; i < 4; ++i) {
    from[i] = cv::Point2f(static_cast<float>((quad[i].x - image.extent.origin.x) * kx),
                          static_cast<float>((top - quad[i].y) * ky));
  }
  // The target corners follow the quad's order, so the top-left corner lands on pixel (0,0).
  to[0] = {0, 0};
  to[1] = {float(outW), 0};
  to[2] = {float(outW), float(outH)};
  to[3] = {0, float(outH)};

  auto out = PixelBuffer::create(outW, outH, kPixelFormatBGRA);
  if (!out) return nullptr;
  PixelBufferLock inLock(bgra->pixels.get()), outLock(out.get());
  if (!inLock.locked() || !outLock.locked()) return nullptr;
  try {
    const cv::Mat m = cv::getPerspectiveTransform(from, to);
    const cv::Mat in(src.height(), src.width(), CV_8UC4, src.baseAddress(), std::size_t(src.bytesPerRow()));
    cv::Mat dst(outH, outW, CV_8UC4, out->baseAddress(), std::size_t(out->bytesPerRow()));
    // With BORDER_CONSTANT and a zero scalar, output pixels that map outside the source get 0 in
    // all four channels, which is transparent in premultiplied BGRA.
    cv::warpPerspective(in, dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  } catch (const std::exception& e) {
    // A quad with three corners on one line has no perspective map.
    HXLogError("ImageWarp: perspective correction failed: {}", e.what());
    return nullptr;
  }
  outLock.unlock();
  // The smallest x and y over all corners give the lower-left of the bounding box in y-up space;
  // the result spans one unit per output pixel.
  double minX = quad[0].x, minY = quad[0].y;
  for (const Point2D& p : quad) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
  }
  return std::make_shared<Image>(Image{std::move(out), Rect2D::make(minX, minY, outW, outH)});
}
