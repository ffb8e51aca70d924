// Picture-in-picture: cuts each frame of a PIP source by its crop (a box, or four corners
// straightened by a perspective map), scales the cut onto the source's output rectangle
// and layers the latest picture of every PIP source over the program image. Also keeps
// the list of devices that may serve as PIP sources and the frame cache and counters the
// scoreboard OCR reader shares. Frame, cache and compositing operations run on the video
// mixer thread (owner thread); the source list, hot keys and accessors on any thread.
//
// Crop points and output rectangles live in a 1280 x 720 reference space, origin at the
// bottom left, y up; (-1, -1) marks an unset point.
// Locks: pipImagesLock_ and sourcesMutex_ are leaves, never held together.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/HXPropertyObservers.h"
#include "mixer/CompositeImage.h"
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class HXBaseDevice;
class HXMixerControlProtocol;
class HXVideoFrame;
class NZImage;
struct Image;

class HXPipManager {
 public:
  static constexpr double kReferenceWidth = 1280;
  static constexpr double kReferenceHeight = 720;
  static constexpr Rect2D kDefaultOutputRect = Rect2D::make(720, 405, 480, 270);
  static constexpr int32_t kBoxCrop = 0;
  static constexpr int32_t kCornerCrop = 1;

  struct Environment {
    NotificationCenter* notificationCenter = nullptr;  // the default center
    // Height of the rendered program in pixels; the settings' renderedVideoSize.
    std::function<double()> renderedHeight;
  };

  // Reference units to pixels for one frame (32-bit, as the OCR reader expects them).
  struct FrameScale {
    float inputScale = 0;   // source pixels per reference unit: height / 720
    float inputOffset = 0;  // source shift: (1280/720 x height - width) / 2
    float outputScale = 0;  // program pixels per reference unit: program height / 720
  };

  // 3 x 3 projective map, column-major: (x, y, 1) -> (m0 x + m3 y + m6, m1 x + m4 y + m7,
  // m2 x + m5 y + m8), then divided by the third component.
  using Matrix3 = std::array<float, 9>;

  // Frame counters of the OCR reader (mixer thread only); its clock interval is
  // inferenceFrequency().
  struct OcrCounters {
    int frameNumber = 0;
    int defaultInferenceFrequency = 60;
    int frameNumberHomeScore = 0;
    int frameNumberGuestScore = 0;
    int frameNumberPeriod = 0;
    int frameNumberHomeName = 0;
    int frameNumberGuestName = 0;
    int frameNumberShotClock = 0;
    int frameNumberHomeTimeouts = 0;
    int frameNumberGuestTimeouts = 0;
    int frameNumberHomeFouls = 0;
    int frameNumberGuestFouls = 0;
  };

  static std::shared_ptr<HXPipManager> sharedManager();
  // Observes "HotKeyPIPAdd" and "HotKeyPIPRemove" while it lives.
  static std::shared_ptr<HXPipManager> create();
  static std::shared_ptr<HXPipManager> create(Environment environment);
  ~HXPipManager();
  HXPipManager(const HXPipManager&) = delete;
  HXPipManager& operator=(const HXPipManager&) = delete;

  // --- Geometry (pure; any thread)
  static FrameScale frameScale(double sourceWidth, double sourceHeight, double renderedHeight);
  static Point2D referenceToSource(Point2D p, const FrameScale& scale);
  // The box of a box crop from its corner points 0 and 2 (source pixels); null when it
  // has no area or is not finite.
  static std::optional<Rect2D> boxCropRect(Point2D p0, Point2D p2);
  // The map sending the corners p[0] (bottom left), p[1] (bottom right), p[2] (top right)
  // and p[3] (top left) to (0, 0), (w, 0), (w, h), (0, h). Null for three collinear
  // corners, an empty target or values that are not finite.
  static std::optional<Matrix3> perspectiveMatrix(const std::array<Point2D, 4>& p, double w, double h);
  // Null where the point maps to infinity.
  static std::optional<Point2D> applyMatrix(const Matrix3& m, Point2D p);
  // The map laying `from` exactly onto `to` (scale factors in 32 bits); null when either
  // is empty or not finite.
  static std::optional<ImageTransform> placement(const Rect2D& from, const Rect2D& to);

  // --- Mixer thread
  // Refreshes the frame cache only.
  void createVideoFrameCache(const std::shared_ptr<HXVideoFrame>& frame);
  // Refreshes the frame cache and keeps the frame's PIP picture for its source.
  void createPipImageFromVideoFrame(const std::shared_ptr<HXVideoFrame>& frame);
  void removePipImageForSourceID(uint32_t sourceID);
  // Layers every kept PIP picture (ascending source ID, the highest on top) over the
  // image and replaces its picture; drops those whose device is no longer PIP-active
  // after this pass.
  void applyPipToBackground(NZImage& image);

  // --- Source list and hot keys (any thread)
  void setVideoMixer(std::weak_ptr<HXMixerControlProtocol> mixer);
  // Active, non-image camera slots 1 to N, then the PIP and the OCR camera; notifies
  // "pipSources" every time.
  void updatePipSources();
  void addPIPNotification();
  void removePIPNotification();

  // --- Accessors
  std::vector<std::shared_ptr<HXBaseDevice>> pipSources() const;
  void setPipSources(std::vector<std::shared_ptr<HXBaseDevice>> sources);
  std::map<int32_t, std::shared_ptr<NZImage>> pipImages() const;
  // Mixer thread: the frame cache and the composites of the last pass.
  const std::map<int32_t, CompositeImagePtr>& pipCompositeImages() const { return pipCompositeImages_; }
  const std::shared_ptr<Image>& sourceImage() const { return sourceImage_; }
  float inputScale() const { return inputScale_.load(); }
  float inputOffset() const { return inputOffset_.load(); }
  float outputScale() const { return outputScale_.load(); }
  OcrCounters& ocrCounters() { return ocrCounters_; }
  int inferenceFrequency() const { return inferenceFrequency_.load(); }
  HXPropertyObservers& propertyObservers() { return observers_; }

 private:
  explicit HXPipManager(Environment environment);
  std::shared_ptr<HXMixerControlProtocol> mixer() const;
  // Loads the frame's image into the cache; false (scale factors kept) when it has none.
  bool refreshFrameCache(const std::shared_ptr<HXVideoFrame>& frame);
  // The cut picture of the frame's crop, in source pixels; the whole frame where the crop
  // cannot be used.
  CompositeImagePtr cutPicture(const HXVideoFrame& frame, const CompositeImagePtr& whole) const;

  NotificationCenter& center_;
  std::function<double()> renderedHeight_;
  HXPropertyObservers observers_;
  ScopedObserver hotKeyAdd_;
  ScopedObserver hotKeyRemove_;

  mutable Mutex pipImagesLock_;
  std::map<int32_t, std::shared_ptr<NZImage>> pipImages_ GUARDED_BY(pipImagesLock_);

  mutable Mutex sourcesMutex_;
  std::weak_ptr<HXMixerControlProtocol> videoMixer_ GUARDED_BY(sourcesMutex_);
  std::vector<std::shared_ptr<HXBaseDevice>> pipSources_ GUARDED_BY(sourcesMutex_);

  // Mixer thread only.
  std::map<int32_t, CompositeImagePtr> pipCompositeImages_;
  std::shared_ptr<Image> sourceImage_;
  OcrCounters ocrCounters_;
  std::atomic<float> inputScale_{0};
  std::atomic<float> inputOffset_{0};
  std::atomic<float> outputScale_{0};
  // Set from the OCR camera's frame rate by updatePipSources (any thread).
  std::atomic<int> inferenceFrequency_{30};
};
