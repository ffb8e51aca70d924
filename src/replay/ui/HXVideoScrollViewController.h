// The clip strip of a clip panel: a horizontal row of tiles, one per clip, and the add
// tile at its end. It loads files (open panel, drops, "LoadNewVideClip", the cache),
// keeps the list across launches under the panel's cache key, selects one clip into
// the panel's player and, in the local-ad panel, announces the selected ad's length
// ("LocalAdSelect"). Files load one after another on the strip's serial queue; tiles,
// selection and every call to the owner run on the main thread. GUI thread only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/ui/HXViewController.h"
#include "platform/Mutex.h"
#include "replay/ui/HXVideoPreViewController.h"

class DispatchQueue;
class HXVideoAsset;
class HXVideoScrollViewProtocol;
class NotificationCenter;
class QScrollArea;
class QTimer;
class UserDefaults;

class HXVideoScrollViewController : public HXViewController, private HXVideoPreViewController::Delegate {
  Q_OBJECT

 public:
  // The list holds the add tile's entry too: 198 clips at most.
  static constexpr int kMaxEntries = 199;
  static constexpr const char* kTitleCacheKey = "com.corvanetech.stv.video_clip_dict";
  static constexpr const char* kCheckedForHDRKey = "checkedForHDR";
  static constexpr int kCacheWriteDelayMs = 2000;

  struct Environment {
    UserDefaults* defaults = nullptr;        // the standard user defaults
    NotificationCenter* center = nullptr;    // the default centre
    // The replay rate given to replay clips; empty: the replay manager's.
    std::function<float()> replayRate;
    // "arm64" when running translated; empty: checkArch().
    std::function<std::string()> arch;
    // The HDR test of a file; empty: the ffprobe stream check.
    std::function<bool(const std::string& path)> checkForHDR;
    // Shows the HDR notice; empty: an alert.
    std::function<void(const std::string& title, const std::string& body)> alert;
  };

  // `owner` outlives the strip. The cached clips are restored at once when the owner's
  // cache is on.
  explicit HXVideoScrollViewController(HXVideoScrollViewProtocol* owner, QWidget* parent = nullptr);
  HXVideoScrollViewController(HXVideoScrollViewProtocol* owner, Environment environment, QWidget* parent = nullptr);
  ~HXVideoScrollViewController() override;

  // Accepts "file://" URLs; anything else is skipped.
  void loadAssetsFromUrls(const std::vector<std::string>& urls);
  void loadAssetsFromUrls(const nlohmann::json& urls);
  void removeAllAssets();
  std::shared_ptr<HXVideoAsset> selectedClipAsset() const { return selected_; }
  void reloadView();
  std::string currentStateString() const;
  std::string cacheKey() const;
  std::string enableCacheKey() const;
  // "x86_64": no processor translation on this platform.
  static std::string checkArch();
  // Drops of files: loads them; false when the drop held none.
  bool performDrop(const std::vector<std::string>& paths);
  // (Re)starts the 2 s cache write.
  void updateCache();
  bool cacheWritePending() const;
  // Runs a pending cache write now (tests, closing).
  void flushCacheWrite();

  // Clips in display order (without the add tile), and their tiles.
  std::vector<std::shared_ptr<HXVideoAsset>> clips() const;
  std::vector<HXVideoPreViewController*> tiles() const;
  HXVideoPreViewController* tileFor(const std::shared_ptr<HXVideoAsset>& asset) const;
  HXVideoPreViewController* addTile() const { return addTile_; }
  bool multipleFilesSelected() const { return multipleFilesSelected_.load(); }
  // Waits for (runs the main queue until) nothing is queued on the load queue.
  bool idle() const { return pendingLoads_.load() == 0; }

  // Tile callbacks.
  void selectView(HXVideoPreViewController* tile) override;
  void removeView(HXVideoPreViewController* tile, bool trySelect) override;
  void showFileDialog(HXVideoPreViewController* tile, bool playlist) override;
  void titleEdited(HXVideoPreViewController* tile, const std::string& title) override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Loader;
  struct Model;

  // `single`: the file came alone, so it is selected once loaded when nothing is.
  void loadFile(const std::string& path, bool single);
  void assetLoaded(const std::shared_ptr<HXVideoAsset>& asset);
  void assetLoadError(const std::shared_ptr<HXVideoAsset>& asset, const std::string& message);
  void assetUpdated(const std::shared_ptr<HXVideoAsset>& asset);
  void addClipViewAtIndex(const std::shared_ptr<HXVideoAsset>& asset);
  void layoutTiles();
  void writeCache();
  void postLocalAdSelect(const std::shared_ptr<HXVideoAsset>& asset, bool trimmed);
  UserDefaults& defaults() const;
  NotificationCenter& center() const;

  HXVideoScrollViewProtocol* owner_;
  const Environment env_;
  // The list and the HDR notes, shared with the load queue.
  std::shared_ptr<Model> model_;
  std::shared_ptr<Loader> loader_;
  std::shared_ptr<DispatchQueue> videoLoadingQueue_;
  std::shared_ptr<HXVideoAsset> selected_;
  std::atomic<bool> multipleFilesSelected_{false};
  std::atomic<int> pendingLoads_{0};
  std::atomic<int> queuedFiles_{0};
  std::map<const HXVideoAsset*, HXVideoPreViewController*> tiles_;
  std::set<const HXVideoAsset*> selectWhenLoaded_;
  HXVideoPreViewController* addTile_ = nullptr;
  QScrollArea* clipScrollView_ = nullptr;
  QWidget* scrollSubView_ = nullptr;
  QTimer* cacheUpdateTimer_ = nullptr;
};
