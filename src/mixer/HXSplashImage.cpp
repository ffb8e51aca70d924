/*
 * Loads one splash picture from a local path or an https address, decodes PNG or JPEG bytes into a
 * BGRA pixel buffer, and hands out a version scaled to the requested output size. splashImage is
 * the usual entry point: while no picture is loaded it starts a background load of the default
 * path and returns null. The atomic updating_ flag lets only one load run at a time. mutex_ guards
 * the address, picture and scaled cache, and is never held while fetching or decoding.
 */
#include "mixer/HXSplashImage.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/HXCurlSession.h"
#include "foundation/HXStillPicture.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Returns nullopt only when the file cannot be opened; an empty file gives empty bytes, which
// decodePicture then refuses.
std::optional<HXSplashImage::Bytes> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  HXSplashImage::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return bytes;
}

std::optional<HXSplashImage::Bytes> curlFetch(const std::string& url) {
  // Only the https protocol is permitted on this transfer, which matches what resolve lets
  // through.
  HXCurlSession session([](void* curl) { curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_PROTOCOLS_STR, "https"); });
  std::string text;
  HXCurlSession::Request r;
  r.url = url;
  r.text = &text;
  r.failOnHttpError = true;
  if (!session.perform(r)) {
    HXLogError("Splash image download failed: {}", session.lastError());
    return std::nullopt;
  }
  return HXSplashImage::Bytes(text.begin(), text.end());
}

}  // namespace

std::shared_ptr<HXSplashImage> HXSplashImage::create(Environment environment) {
  return std::shared_ptr<HXSplashImage>(new HXSplashImage(std::move(environment)));
}

// A missing fetch falls back to libcurl, and a missing queue to the background global queue.
HXSplashImage::HXSplashImage(Environment environment) : env_(std::move(environment)) {
  if (!env_.fetch) env_.fetch = curlFetch;
  if (!env_.queue) env_.queue = DispatchQueue::global(DispatchQueue::QoS::Background);
}

CompositeImagePtr HXSplashImage::decodePicture(const Bytes& input) {
  // Only the leading signature bytes choose the decoder: four for PNG and two for JPEG. Anything
  // else is refused without logging.
  const bool png = input.size() >= 8 && input[0] == 0x89 && input[1] == 'P' && input[2] == 'N' && input[3] == 'G';
  const bool jpeg = input.size() >= 3 && input[0] == 0xFF && input[1] == 0xD8;
  if (!png && !jpeg) return nullptr;
  const HXStillPicture picture = HXStillPicture::decode(input, png, HXStillPicture::Layout::BGRA);
  if (picture.pixels.empty()) {
    HXLogError("Splash image refused: {}", picture.error);
    return nullptr;
  }
  auto pixels = PixelBuffer::create(picture.width, picture.height, kPixelFormatBGRA);
  if (!pixels) return nullptr;
  {
    PixelBufferLock lock(pixels.get());
    auto* base = static_cast<uint8_t*>(pixels->baseAddress());
    const size_t rowBytes = size_t(picture.width) * 4;
    // The copy goes row by row because the buffer's bytesPerRow may exceed width * 4, while the
    // decoded pixels are tightly packed.
    for (int y = 0; y < picture.height; ++y)
      std::memcpy(base + size_t(y) * size_t(pixels->bytesPerRow()), picture.pixels.data() + y * rowBytes, rowBytes);
  }
  auto image = std::make_shared<Image>(Image{pixels, Rect2D::make(0, 0, pixels->width(), pixels->height())});
  return CompositeImage::withImage(image);
}

CompositeImagePtr HXSplashImage::splashImage(int32_t width, int32_t height) {
  {
    MutexLock lock(mutex_);
    if (original_) {
      // The picture is rescaled only when there is no cached copy (a load clears it) or the size
      // differs. For example, a 960 x 540 picture for 1920 x 1080 gets factor 2, and a later call
      // at the same size reuses scaled_.
      if (!scaled_ || scaledWidth_ != width || scaledHeight_ != height) {
        const double factor = std::min(width / original_->width(), height / original_->height());
        scaled_ = original_->scaled(factor, factor);
        scaledWidth_ = width;
        scaledHeight_ = height;
        HXLogInfo("scaled ad image by {:f}", factor);
      }
      return scaled_;
    }
  }
  // Runs after the lock is released; repeated calls while that load runs are dropped by updating_.
  asyncSplashUpdate(std::nullopt);
  return nullptr;
}

bool HXSplashImage::resolve(const std::optional<std::string>& url, std::string& address, bool& remote) const {
  if (!url) {
    address = env_.defaultPath;
    remote = false;
    return !address.empty();
  }
  // The address comes from outside: only https, so that no one on the path can swap the
  // picture; local files, plain http and other schemes are refused.
  if (!startsWith(*url, "https://")) {
    HXLogError("Splash image address refused: [{}]", *url);
    return false;
  }
  address = *url;
  remote = true;
  return true;
}

void HXSplashImage::asyncSplashUpdate(std::optional<std::string> url) {
  std::string address;
  bool remote = false;
  if (!resolve(url, address, remote)) return;
  // Checked after resolve, so a refused address never sets the flag. exchange returns the old
  // value, so a second caller sees true and leaves.
  if (updating_.exchange(true)) return;
  // The captured shared pointer keeps the object alive until the background load ends.
  env_.queue->async([self = shared_from_this(), address, remote] { self->load(address, remote); });
}

void HXSplashImage::loadNow(std::optional<std::string> url) {
  std::string address;
  bool remote = false;
  if (!resolve(url, address, remote)) return;
  if (updating_.exchange(true)) return;
  load(address, remote);
}

void HXSplashImage::load(const std::string& address, bool remote) {
  {
    MutexLock lock(mutex_);
    // When the same address is already loaded nothing is fetched, but updating_ must still be
    // cleared here, or every later update would be dropped.
    if (url_ == address && original_) {
      HXLogInfo("No need to update splash image");
      updating_.store(false);
      return;
    }
  }
  HXLogInfo("Updating splash image");
  // Runs without the lock so splashImage callers are not blocked. A failure stores a null picture,
  // so the next splashImage starts a load of the default.
  auto bytes = remote ? env_.fetch(address) : readFile(address);
  auto picture = bytes ? decodePicture(*bytes) : nullptr;
  {
    MutexLock lock(mutex_);
    url_ = address;
    original_ = std::move(picture);
    scaled_.reset();
  }
  HXLogInfo("Finished updating splash image");
  updating_.store(false);
}
