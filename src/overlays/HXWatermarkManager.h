// Keeps the system watermarks burnt into the program after the overlays: which kinds are
// on (bits switched with compare-and-swap from any thread), the notice views rendered
// into images when their kind or the ad-break countdown changes (never per frame), and
// the per-frame composite of those images on the video mixer thread. Also holds the
// user's own watermark references and its stored form. Any thread unless noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mixer/CompositeImage.h"
#include "overlays/HXDebugWatermark.h"
#include "overlays/HXWatermarkNoticeViewsProtocol.h"
#include "platform/Mutex.h"
#include "platform/PublishedValue.h"

class HXWatermark;
class ImageRenderer;
class UserDefaults;

class HXWatermarkManager {
 public:
  static constexpr int32_t kHXWatermarkTypePrebroadcast = 1;
  static constexpr int32_t kHXWatermarkTypePrebroadcastCountdown = 2;
  static constexpr int32_t kHXWatermarkTypeAdCountdown = 4;
  static constexpr const char* kCacheKey = "com.corvane.Strevio.HXWatermarkManager";
  static constexpr double kCanvasWidth = 1280.0;

  using Post = std::function<void(std::function<void()>)>;
  struct Environment {
    // Made on the main queue the first time it is needed; null or null result: no views.
    std::function<std::shared_ptr<HXWatermarkNoticeViewsProtocol>()> makeViews;
    Post onMain;        // the main queue; empty: DispatchQueue::main()
    Post onBackground;  // the default-priority global queue; empty: DispatchQueue::global()
    // The ad trigger's seconds left in the break; empty: 0.
    std::function<float()> currentAdBreakCountdown;
    // The station's debug lines joined by the separator (HXDebugLines); empty: eight "N/A".
    std::function<std::string(const std::string& separator)> debugLines;
    // Draws the debug watermark's text; empty: its panel only.
    HXDebugWatermark::DrawText drawDebugText;
  };

  // The process's manager, made once with the environment set before.
  static std::shared_ptr<HXWatermarkManager> sharedManager();
  // Only before the first sharedManager(); false after.
  static bool setSharedEnvironment(Environment environment);
  static std::shared_ptr<HXWatermarkManager> create(Environment environment);
  ~HXWatermarkManager();
  HXWatermarkManager(const HXWatermarkManager&) = delete;
  HXWatermarkManager& operator=(const HXWatermarkManager&) = delete;

  // Switches kinds on; false (nothing queued) for 0 or when every bit is already on.
  bool addWatermark(int32_t kinds);
  // Switches kinds off; false (nothing queued) for 0 or when any bit is not on.
  bool removeWatermark(int32_t kinds);
  // Every kind off and every rendered image forgotten at once; the views hide later.
  void removeAllWatermarks();
  int32_t currentWatermarkStatus() const { return currentWatermarkStatus_.load(); }

  // Re-renders the views of the kinds that are on (the rendering on the main queue).
  void updateWatermark();
  // The ad trigger's countdown changed.
  void adBreakCountdownChanged();
  // " 1:00" for 59.4 s left, "10:01" for 600 s: the minute in progress, counted from 1 s.
  static std::string countdownText(float secondsLeft);

  // Video mixer thread only: the rendered notices placed on the program picture.
  CompositeImagePtr applyWatermarksToImage(const CompositeImagePtr& image);
  // Placement by kind: kinds 1 and 2 centred, others centred at the bottom edge.
  static CompositeImagePtr transformForWatermarkType(int32_t kind, const CompositeImagePtr& image,
                                                     const Rect2D& background);
  // Vertical 0 top, 1 centre, else bottom; horizontal 2 right, 1 centre, else left.
  static CompositeImagePtr transformVerticalAlignment(int32_t vertical, int32_t horizontal,
                                                      const CompositeImagePtr& image, const Rect2D& background);

  double displayScaleFactor() const { return displayScaleFactor_.load(); }
  bool hasRenderedWatermark(int32_t kind) const;

  // The user's own watermark (owned elsewhere): setting null also turns its switch off.
  void setMainUserWatermark(std::weak_ptr<HXWatermark> watermark);
  void setClipUserWatermark(std::weak_ptr<HXWatermark> watermark);
  std::shared_ptr<HXWatermark> mainUserWatermark() const;
  std::shared_ptr<HXWatermark> clipUserWatermark() const;
  bool mainUserWatermarkActive() const { return mainUserWatermarkActive_.load(); }
  void setMainUserWatermarkActive(bool v) { mainUserWatermarkActive_.store(v); }
  bool clipsUserWatermarkActive() const { return clipsUserWatermarkActive_.load(); }
  void setClipsUserWatermarkActive(bool v) { clipsUserWatermarkActive_.store(v); }
  // Made on first use; each call sets its text afresh from the debug lines (drawn only
  // when the text changed). Video mixer thread, once per frame while it is shown.
  std::shared_ptr<HXDebugWatermark> debugWatermark();
  bool debugWatermarkActive() const { return debugWatermarkActive_.load(); }
  void setDebugWatermarkActive(bool v) { debugWatermarkActive_.store(v); }

  // The stored form of the user watermark; null removes it.
  static void saveCache(UserDefaults& defaults, const nlohmann::json& dict);
  // What is stored; an empty object (stored first) when nothing is.
  static nlohmann::json loadCache(UserDefaults& defaults);

 private:
  explicit HXWatermarkManager(Environment environment);
  // Main queue.
  HXWatermarkNoticeViewsProtocol* viewsOnMain();
  void renderStepOnMain(int32_t kind);
  void queueShow(int32_t kinds, bool show);

  Environment env_;
  std::weak_ptr<HXWatermarkManager> weakThis_;
  std::atomic<int32_t> currentWatermarkStatus_{0};
  std::atomic<double> displayScaleFactor_{1.0};

  // Main queue only.
  std::shared_ptr<HXWatermarkNoticeViewsProtocol> views_;
  bool viewsMade_ = false;

  // Rendered images by kind; the images are immutable and shared, so one the mixer is
  // compositing outlives its replacement.
  mutable Mutex watermarksMutex_;
  std::map<int32_t, std::shared_ptr<const Image>> currentWatermarks_ GUARDED_BY(watermarksMutex_);

  // Video mixer thread: each rendered notice drawn once at the program's scale, so a
  // frame only blends it. Rebuilt when the notice or the scale changes.
  struct Scaled {
    std::shared_ptr<const Image> source;
    float scale = 0;
    CompositeImagePtr picture;
  };
  CompositeImagePtr scaledNotice(int32_t kind, const std::shared_ptr<const Image>& picture, float scale);
  std::map<int32_t, Scaled> scaled_;
  std::unique_ptr<ImageRenderer> renderer_;

  PublishedValue<std::weak_ptr<HXWatermark>> mainUserWatermark_;
  PublishedValue<std::weak_ptr<HXWatermark>> clipUserWatermark_;
  std::atomic<bool> mainUserWatermarkActive_{false};
  std::atomic<bool> clipsUserWatermarkActive_{false};
  std::atomic<bool> debugWatermarkActive_{false};
  Mutex debugMutex_;
  std::shared_ptr<HXDebugWatermark> debugWatermark_ GUARDED_BY(debugMutex_);
};
