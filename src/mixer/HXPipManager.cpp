/*
 * Builds picture-in-picture overlays and layers them onto the program image. For each camera
 * frame, createPipImageFromVideoFrame caches the frame's image and scale factors. It cuts out a
 * box or four-corner crop mapped from reference coordinates into the frame's pixels, scales it
 * into the output rectangle, and stores it per source ID. applyPipToBackground stacks the stored
 * pictures over the background in source-ID order and drops those whose device is no longer
 * PIP-active. updatePipSources gathers eligible devices from the mixer, and the hot-key
 * notifications switch those devices on or off. One mutex guards the picture map and another
 * guards the mixer and source list; the scale factors are atomics.
 */
#include "mixer/HXPipManager.h"

#include <cmath>

#include "capture/HXBaseDevice.h"
#include "capture/HXCameraConstants.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/HXBaseAVObject.h"
#include "mixer/HXMixerControlProtocol.h"
#include "mixer/ImageWarp.h"
#include "mixer/NZImage.h"
#include "platform/Image.h"

namespace {

bool isFinite(double v) { return std::isfinite(v); }
bool isFinite(Point2D p) { return isFinite(p.x) && isFinite(p.y); }
bool finiteRect(const Rect2D& r) {
  return isFinite(r.origin.x) && isFinite(r.origin.y) && isFinite(r.size.width) && isFinite(r.size.height);
}
// Usable means every coordinate is finite and both width and height are strictly positive.
bool usableRect(const Rect2D& r) { return finiteRect(r) && r.size.width > 0 && r.size.height > 0; }

// Below this share of the corners' spread, three corners count as collinear.
constexpr double kCollinearTolerance = 1e-6;

// A 3x3 float matrix stored column-major: element (row, col) lives at index col*3+row.
struct Mat3 {
  float m[9];  // column-major
  float at(int row, int col) const { return m[col * 3 + row]; }
  float& at(int row, int col) { return m[col * 3 + row]; }
};

float det3(const Mat3& a) {
  return a.at(0, 0) * (a.at(1, 1) * a.at(2, 2) - a.at(1, 2) * a.at(2, 1)) -
         a.at(0, 1) * (a.at(1, 0) * a.at(2, 2) - a.at(1, 2) * a.at(2, 0)) +
         a.at(0, 2) * (a.at(1, 0) * a.at(2, 1) - a.at(1, 1) * a.at(2, 0));
}

// Columns (x, y, 1) of three points.
Mat3 pointColumns(Point2D a, Point2D b, Point2D c) {
  // Each point becomes a homogeneous column (x, y, 1).
  Mat3 r{};
  const Point2D p[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    r.at(0, i) = static_cast<float>(p[i].x);
    r.at(1, i) = static_cast<float>(p[i].y);
    r.at(2, i) = 1.0f;
  }
  return r;
}

// Solves a l = v by Cramer's rule; false for a singular matrix.
bool solve(const Mat3& a, const float v[3], float l[3], double tolerance) {
  // The tolerance is absolute, so callers scale it by the square of their coordinates. Corners up
  // to 1920 give 1e-6*1920*1920, about 3.7.
  const float d = det3(a);
  if (!std::isfinite(d) || std::fabs(d) <= tolerance) return false;
  for (int i = 0; i < 3; ++i) {
    Mat3 c = a;
    for (int row = 0; row < 3; ++row) c.at(row, i) = v[row];
    l[i] = det3(c) / d;
    if (!std::isfinite(l[i])) return false;
  }
  return true;
}

// The matrix sending the unit vectors to the columns of `a` and (1, 1, 1) to `v`.
bool basisToPoints(const Mat3& a, const float v[3], double tolerance, Mat3& out) {
  // l holds the weights with l0*a0 + l1*a1 + l2*a2 = v. Scaling column i by l_i then sends e_i to
  // l_i*a_i and (1,1,1) to v.
  float l[3];
  if (!solve(a, v, l, tolerance)) return false;
  // A fourth point on a line through two others leaves no projective map.
  for (float li : l)
    if (std::fabs(li) <= kCollinearTolerance) return false;
  out = a;
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) out.at(row, col) *= l[col];
  return true;
}

// The inverse is the adjugate divided by the determinant. Only a non-finite or exactly zero
// determinant is refused.
bool invert(const Mat3& a, Mat3& out) {
  const float d = det3(a);
  if (!std::isfinite(d) || d == 0.0f) return false;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Cofactor of (col, row), transposed.
      const int r0 = (col + 1) % 3, r1 = (col + 2) % 3, c0 = (row + 1) % 3, c1 = (row + 2) % 3;
      // The cyclic indices (i+1, i+2) give each 2x2 cofactor its correct sign without a separate
      // sign factor.
      out.at(row, col) = (a.at(r0, c0) * a.at(r1, c1) - a.at(r0, c1) * a.at(r1, c0)) / d;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- geometry

HXPipManager::FrameScale HXPipManager::frameScale(double sourceWidth, double sourceHeight,
                                                  double renderedHeight) {
  // Reference coordinates are scaled by the source height and centred horizontally. A source with
  // the reference aspect ratio gets offset 0, while a narrower one gets a positive offset that
  // shifts reference x left. outputScale is 0 when the rendered height is non-finite or not
  // positive.
  FrameScale s;
  const float w = static_cast<float>(sourceWidth), h = static_cast<float>(sourceHeight);
  const float referenceAspect = static_cast<float>(kReferenceWidth) / static_cast<float>(kReferenceHeight);
  s.inputScale = h / static_cast<float>(kReferenceHeight);
  s.inputOffset = (referenceAspect * h - w) * 0.5f;
  s.outputScale = isFinite(renderedHeight) && renderedHeight > 0
                      ? static_cast<float>(renderedHeight) / static_cast<float>(kReferenceHeight)
                      : 0.0f;
  return s;
}

Point2D HXPipManager::referenceToSource(Point2D p, const FrameScale& scale) {
  return {p.x * scale.inputScale - scale.inputOffset, p.y * scale.inputScale};
}

std::optional<Rect2D> HXPipManager::boxCropRect(Point2D p0, Point2D p2) {
  const Rect2D r = Rect2D::make(p0.x, p0.y, p2.x - p0.x, p2.y - p0.y);
  if (!usableRect(r)) return std::nullopt;
  return r;
}

// Builds the map sending p0, p1, p2 and p3 to (0,0), (w,0), (w,h) and (0,h), as toBasis times the
// inverse of fromBasis. cutPicture uses it only to check that the corners admit such a map.
std::optional<HXPipManager::Matrix3> HXPipManager::perspectiveMatrix(const std::array<Point2D, 4>& p,
                                                                     double w, double h) {
  if (!(isFinite(w) && isFinite(h) && w > 0 && h > 0)) return std::nullopt;
  // spread starts at 1, so the collinearity tolerance never falls below kCollinearTolerance.
  double spread = 1;
  for (const Point2D& q : p) {
    if (!isFinite(q)) return std::nullopt;
    spread = std::max({spread, std::fabs(q.x), std::fabs(q.y)});
  }
  // The determinants below are twice a triangle's area: compare with the corners' spread.
  const Mat3 a = pointColumns(p[0], p[1], p[2]);
  const float a4[3] = {static_cast<float>(p[3].x), static_cast<float>(p[3].y), 1.0f};
  Mat3 fromBasis, toBasis, inverse;
  if (!basisToPoints(a, a4, kCollinearTolerance * spread * spread, fromBasis)) return std::nullopt;
  const Mat3 b = pointColumns({0, 0}, {w, 0}, {w, h});
  const float b4[3] = {0.0f, static_cast<float>(h), 1.0f};
  // The target rectangle's triangles have area on the order of w*h, so the tolerance scales with
  // that area.
  if (!basisToPoints(b, b4, kCollinearTolerance * w * h, toBasis)) return std::nullopt;
  if (!invert(fromBasis, inverse)) return std::nullopt;

  Matrix3 m{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      float sum = 0;
      for (int k = 0; k < 3; ++k) sum += toBasis.at(row, k) * inverse.at(k, col);
      if (!std::isfinite(sum)) return std::nullopt;
      // The result is stored column-major, like Mat3, which is what applyMatrix reads.
      m[col * 3 + row] = sum;
    }
  }
  return m;
}

std::optional<Point2D> HXPipManager::applyMatrix(const Matrix3& m, Point2D p) {
  const double x = m[0] * p.x + m[3] * p.y + m[6];
  const double y = m[1] * p.x + m[4] * p.y + m[7];
  const double z = m[2] * p.x + m[5] * p.y + m[8];
  // A w near zero maps the point to infinity, so no point is returned.
  if (!isFinite(z) || std::fabs(z) < 1e-12) return std::nullopt;
  const Point2D r{x / z, y / z};
  if (!isFinite(r)) return std::nullopt;
  return r;
}

std::optional<ImageTransform> HXPipManager::placement(const Rect2D& from, const Rect2D& to) {
  if (!usableRect(from) || !usableRect(to)) return std::nullopt;
  const double sx = static_cast<float>(to.size.width / from.size.width);
  const double sy = static_cast<float>(to.size.height / from.size.height);
  if (!(sx > 0 && sy > 0 && isFinite(sx) && isFinite(sy))) return std::nullopt;
  // Scales `from` onto `to`'s size and shifts `from`'s origin onto `to`'s origin. For example,
  // (0,0,640,360) onto (100,50,320,180) gives scale 0.5 and offset (100,50). The scale factors are
  // rounded through float first.
  return ImageTransform{sx, sy, to.origin.x - sx * from.origin.x, to.origin.y - sy * from.origin.y};
}

// ---------------------------------------------------------------- life

std::shared_ptr<HXPipManager> HXPipManager::sharedManager() {
  static const std::shared_ptr<HXPipManager> instance = create();
  return instance;
}

std::shared_ptr<HXPipManager> HXPipManager::create() { return create(Environment{}); }

std::shared_ptr<HXPipManager> HXPipManager::create(Environment environment) {
  // The hot-key callbacks capture a raw pointer to the manager. Their registrations live in
  // hotKeyAdd_ and hotKeyRemove_, which the destructor resets before anything else.
  std::shared_ptr<HXPipManager> manager(new HXPipManager(std::move(environment)));
  HXPipManager* self = manager.get();
  NotificationCenter& center = self->center_;
  self->hotKeyAdd_ = ScopedObserver(
      center, center.addObserver("HotKeyPIPAdd", nullptr, [self](const Notification&) { self->addPIPNotification(); }));
  self->hotKeyRemove_ = ScopedObserver(center, center.addObserver("HotKeyPIPRemove", nullptr, [self](const Notification&) {
                                         self->removePIPNotification();
                                       }));
  return manager;
}

HXPipManager::HXPipManager(Environment environment)
    : center_(environment.notificationCenter ? *environment.notificationCenter
                                             : NotificationCenter::defaultCenter()),
      renderedHeight_(std::move(environment.renderedHeight)) {
  if (!renderedHeight_) {
    // The default reads the current setting on every call, so each frame refresh sees a changed
    // rendered size.
    renderedHeight_ = [] { return static_cast<double>(HXSettings::sharedManager().renderedVideoSize().height()); };
  }
}

HXPipManager::~HXPipManager() {
  hotKeyAdd_.reset();
  hotKeyRemove_.reset();
}

// ---------------------------------------------------------------- frames

bool HXPipManager::refreshFrameCache(const std::shared_ptr<HXVideoFrame>& frame) {
  // The frame's cached image is preferred and created only when absent. sourceImage_ is replaced
  // even when the result is null or unusable.
  std::shared_ptr<Image> image = frame ? frame->ciImage() : nullptr;
  if (!image && frame) image = frame->createCIImage();
  sourceImage_ = image;
  // A picture without pixels or area has no scale: the factors stay as they were.
  if (!image || !image->pixels || !usableRect(image->extent)) return false;
  const FrameScale s = frameScale(image->extent.size.width, image->extent.size.height, renderedHeight_());
  inputScale_.store(s.inputScale);
  inputOffset_.store(s.inputOffset);
  outputScale_.store(s.outputScale);
  return true;
}

// Unlike refreshFrameCache, a failure here zeroes the input scale and offset, but outputScale_
// keeps its last value.
void HXPipManager::createVideoFrameCache(const std::shared_ptr<HXVideoFrame>& frame) {
  if (refreshFrameCache(frame)) return;
  inputScale_.store(0);
  inputOffset_.store(0);
}

// Requires a successful refreshFrameCache first, since sourceImage_ is dereferenced. Crop points
// are converted from reference coordinates and shifted by the image extent's origin.
CompositeImagePtr HXPipManager::cutPicture(const HXVideoFrame& frame, const CompositeImagePtr& whole) const {
  const Point2D p3 = frame.pipCropPoint3();
  if (!HXUtils::isPointDefined(p3.x, p3.y)) return whole;

  const FrameScale scale{inputScale_.load(), inputOffset_.load(), outputScale_.load()};
  const Point2D origin = sourceImage_->extent.origin;
  std::array<Point2D, 4> p;
  const Point2D reference[4] = {frame.pipCropPoint0(), frame.pipCropPoint1(), frame.pipCropPoint2(), p3};
  for (int i = 0; i < 4; ++i) {
    const Point2D s = referenceToSource(reference[i], scale);
    p[i] = {s.x + origin.x, s.y + origin.y};
  }

  switch (frame.pipCropType()) {
    case kBoxCrop: {
      // A box crop uses only p0 and p2 as opposite corners. If p2 is not past p0 on both axes, the
      // whole frame is shown.
      auto box = boxCropRect(p[0], p[2]);
      CompositeImagePtr cut = box ? whole->cropped(*box) : nullptr;
      return cut ? cut : whole;
    }
    case kCornerCrop: {
      const Size2D size = sourceImage_->extent.size;
      // The matrix itself is discarded; only corners that admit a projective map reach the warp.
      if (!perspectiveMatrix(p, size.width, size.height)) return whole;
      // Corners for the warp: top left, top right, bottom right, bottom left.
      auto straight = ImageWarp::perspectiveCorrected(*sourceImage_, {p[3], p[2], p[1], p[0]});
      CompositeImagePtr cut = straight ? CompositeImage::withImage(straight) : nullptr;
      return cut ? cut : whole;
    }
    default:
      // Only the box and the corner crop exist; anything else shows the whole frame.
      return whole;
  }
}

void HXPipManager::createPipImageFromVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) {
  if (!refreshFrameCache(frame)) return;
  // Camera frames are opaque whatever their alpha bytes say.
  CompositeImagePtr whole = CompositeImage::withImage(sourceImage_, true);
  if (!whole) return;
  CompositeImagePtr cut = cutPicture(*frame, whole);

  const Rect2D out = frame->pipOutputRect();
  const double k = outputScale_.load();
  // The output rectangle is in reference units and is scaled by outputScale. With a factor of 1.5,
  // (100,50,320,180) becomes (150,75,480,270). A factor of 0 gives no area, so placement fails
  // below.
  const Rect2D target = Rect2D::make(out.origin.x * k, out.origin.y * k, out.size.width * k, out.size.height * k);
  // An output rectangle without area shows nothing; the earlier picture stays.
  auto t = placement(cut->extent(), target);
  if (!t) return;
  CompositeImagePtr placed = cut->transformed(*t);
  if (!placed) return;

  auto picture = std::make_shared<NZImage>(std::move(placed));
  picture->addBufferRef(frame);
  MutexLock lock(pipImagesLock_);
  // Replaces any earlier picture for this source, so each source has at most one overlay.
  pipImages_[frame->sourceID()] = std::move(picture);
}

void HXPipManager::removePipImageForSourceID(uint32_t sourceID) {
  MutexLock lock(pipImagesLock_);
  pipImages_.erase(static_cast<int32_t>(sourceID));
}

// The map is walked in ascending source ID, and each picture is drawn over the result of the
// previous ones, so higher IDs end on top. pipCompositeImages_ records the running stack after
// each source.
void HXPipManager::applyPipToBackground(NZImage& image) {
  auto m = mixer();
  CompositeImagePtr background = image.ciImage();
  pipCompositeImages_.clear();
  CompositeImagePtr last;
  bool walked = false;
  {
    MutexLock lock(pipImagesLock_);
    std::vector<int32_t> switchedOff;
    for (const auto& [sourceID, picture] : pipImages_) {
      // selectedDeviceForSource is asked while pipImagesLock_ is held, which the mixer protocol
      // allows because its queries must not wait or call back. Without a mixer, every picture is
      // dropped after this pass.
      auto device = m ? m->selectedDeviceForSource(sourceID) : nullptr;
      // Layered once more, then dropped.
      if (!device || !device->pipActive()) switchedOff.push_back(sourceID);
      // The first picture goes over the image's own background; each later one goes over the stack
      // built so far.
      if (walked) background = last;
      image.addBufferRefsFrom(*picture);
      // A picture without an image passes the running stack through unchanged.
      last = picture->ciImage() ? picture->ciImage()->sourceOver(background) : background;
      pipCompositeImages_[sourceID] = last;
      walked = true;
    }
    // Erased after the walk so the loop's iterators stay valid.
    for (int32_t sourceID : switchedOff) pipImages_.erase(sourceID);
  }
  // The image is replaced only when at least one picture was layered.
  if (walked && last) image.setCiImage(last);
}

// ---------------------------------------------------------------- sources and hot keys

void HXPipManager::setVideoMixer(std::weak_ptr<HXMixerControlProtocol> mixer) {
  MutexLock lock(sourcesMutex_);
  videoMixer_ = std::move(mixer);
}

std::shared_ptr<HXMixerControlProtocol> HXPipManager::mixer() const {
  MutexLock lock(sourcesMutex_);
  return videoMixer_.lock();
}

void HXPipManager::updatePipSources() {
  std::vector<std::shared_ptr<HXBaseDevice>> sources;
  if (auto m = mixer()) {
    // A slot counts only when it is an active source and not an image device. Order is camera
    // slots, then the PIP camera, then the OCR camera; without a mixer the list becomes empty.
    auto take = [&](const std::shared_ptr<HXBaseAVObject>& slot) -> std::shared_ptr<HXBaseDevice> {
      if (!slot || !slot->isActiveSource() || slot->isImageDevice()) return nullptr;
      auto device = m->selectedDeviceForSource(slot->sourceID());
      if (device) sources.push_back(device);
      return device;
    };
    for (const auto& slot : m->cameraSlots()) take(slot);
    take(m->getObjectForEnum(HXCameraConstants::kPIPCamera));
    if (auto ocr = take(m->getObjectForEnum(HXCameraConstants::kOCRCamera))) {
      const float rate = ocr->deviceFrameRate();
      // The OCR device's rate is truncated, so 29.97 gives 29. Rates below 1 or non-finite leave
      // the previous frequency.
      if (std::isfinite(rate) && rate >= 1.0f) inferenceFrequency_.store(static_cast<int>(rate));
    }
  }
  setPipSources(std::move(sources));
}

void HXPipManager::setPipSources(std::vector<std::shared_ptr<HXBaseDevice>> sources) {
  {
    MutexLock lock(sourcesMutex_);
    pipSources_ = std::move(sources);
  }
  // Observers are notified after the lock is released, so they can read pipSources without
  // deadlock.
  observers_.notify("pipSources");
}

std::vector<std::shared_ptr<HXBaseDevice>> HXPipManager::pipSources() const {
  MutexLock lock(sourcesMutex_);
  return pipSources_;
}

void HXPipManager::addPIPNotification() {
  // Only devices with preview enabled are switched on, while removePIPNotification switches off
  // every source.
  for (const auto& device : pipSources())
    if (device->pipPreviewEnabled()) device->setPipActive(true);
}

void HXPipManager::removePIPNotification() {
  for (const auto& device : pipSources()) device->setPipActive(false);
}

std::map<int32_t, std::shared_ptr<NZImage>> HXPipManager::pipImages() const {
  MutexLock lock(pipImagesLock_);
  return pipImages_;
}
