/*
 * Runs a clip strip. Model keeps the clips in display order, with a placeholder for the add tile
 * always last, and tiles_ maps each loaded clip to its tile. loadAssetsFromUrls sends each file
 * through the serial load queue back to the main thread. There loadFile creates the asset and
 * lists it, and the asset's load report, carried by Loader, makes its tile in assetLoaded.
 * Selection and removal tell the owner, and every change to the list schedules a delayed write of
 * the clip URLs to user defaults. The owner decides the strip's kind (replay, local ad), cache
 * keys, errors and whether selection is allowed.
 */
#include "replay/ui/HXVideoScrollViewController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "foundation/HXCacheUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "replay/HXReplayManager.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoAssetProtocol.h"
#include "replay/ui/HXVideoScrollViewProtocol.h"

namespace fs = std::filesystem;

// Every access takes the mutex. snapshot copies the vector so callers can iterate without holding
// the lock.
struct HXVideoScrollViewController::Model {
  mutable Mutex mutex;
  // Display order; the add tile's placeholder is always last.
  std::vector<std::shared_ptr<HXVideoAsset>> entries GUARDED_BY(mutex);

  size_t size() const {
    MutexLock lock(mutex);
    return entries.size();
  }
  std::vector<std::shared_ptr<HXVideoAsset>> snapshot() const {
    MutexLock lock(mutex);
    return entries;
  }
  // Before the add tile.
  void insertClip(std::shared_ptr<HXVideoAsset> asset) {
    MutexLock lock(mutex);
    // `end() - 1` needs the placeholder to be present. The constructor pushes it before any insert
    // can happen.
    entries.insert(entries.end() - 1, std::move(asset));
  }
  // Entries are matched by pointer identity, so two entries for the same file stay distinct.
  std::optional<size_t> indexOf(const HXVideoAsset* asset) const {
    MutexLock lock(mutex);
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].get() == asset) return i;
    return std::nullopt;
  }
  bool remove(const HXVideoAsset* asset) {
    MutexLock lock(mutex);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.get() == asset; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
  }
};

// The clips' delegate: their reports come on the load queue and move to the main queue,
// where the strip may already be gone.
class HXVideoScrollViewController::Loader : public HXVideoAssetProtocol {
 public:
  // The raw strip pointer is cleared by detach in the strip's destructor, on the main thread.
  explicit Loader(HXVideoScrollViewController* strip) : strip_(strip) {}
  // Main thread only.
  void detach() { strip_ = nullptr; }
  // The task holds a shared reference to the loader, so the loader outlives the strip while tasks
  // are queued. strip_ is checked on the main thread, where detach also runs, so work queued after
  // destruction is skipped.
  void onMain(std::function<void(HXVideoScrollViewController&)> work) {
    auto self = shared();
    DispatchQueue::main()->async([self, work = std::move(work)] {
      if (self->strip_) work(*self->strip_);
    });
  }
  void assetLoaded(HXVideoAsset& asset) override {
    // shared_from_this keeps the asset alive until the main-thread task runs. This requires the
    // asset to be owned by a shared_ptr.
    auto a = asset.shared_from_this();
    onMain([a](HXVideoScrollViewController& s) { s.assetLoaded(a); });
  }
  void assetLoadError(HXVideoAsset& asset, const std::string& message) override {
    auto a = asset.shared_from_this();
    onMain([a, message](HXVideoScrollViewController& s) { s.assetLoadError(a, message); });
  }
  void assetUpdated(HXVideoAsset& asset) override {
    auto a = asset.shared_from_this();
    onMain([a](HXVideoScrollViewController& s) { s.assetUpdated(a); });
  }
  // Empty until the constructor sets self_, which must happen before any load is queued.
  std::shared_ptr<Loader> shared() { return self_.lock(); }
  std::weak_ptr<Loader> self_;

 private:
  HXVideoScrollViewController* strip_;
};

namespace {

// "file:///x" to "/x"; none for anything else.
std::optional<std::string> pathOfURL(const std::string& url) {
  constexpr std::string_view kScheme = "file://";
  if (url.rfind(kScheme, 0) != 0 || url.size() == kScheme.size()) return std::nullopt;
  return url.substr(kScheme.size());
}

// HDR: a PQ or HLG transfer in the first video stream's description.
bool probeHDR(const std::string& path) {
  // Runs ffprobe with a 30 s timeout. A failed run, unparsable output or no stream all answer
  // false, so the file counts as not HDR.
  Process::Options options;
  options.executable = "ffprobe";
  options.arguments = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=color_transfer",
                       "-of", "json", path};
  options.timeout = std::chrono::seconds(30);
  const auto result = Process::run(options);
  if (!result.succeeded()) return false;
  // Parsing with exceptions off returns a discarded value instead of throwing, and that value
  // fails is_object.
  const auto info = nlohmann::json::parse(result.standardOutput, nullptr, false);
  if (!info.is_object() || !info.contains("streams") || !info["streams"].is_array() || info["streams"].empty())
    return false;
  const auto& stream = info["streams"][0];
  // A stream without the key gives "".
  const std::string transfer = stream.is_object() ? stream.value("color_transfer", "") : "";
  return transfer == "smpte2084" || transfer == "arib-std-b67";
}

}  // namespace

HXVideoScrollViewController::HXVideoScrollViewController(HXVideoScrollViewProtocol* owner, QWidget* parent)
    : HXVideoScrollViewController(owner, Environment{}, parent) {}

HXVideoScrollViewController::HXVideoScrollViewController(HXVideoScrollViewProtocol* owner, Environment environment,
                                                         QWidget* parent)
    : HXViewController("HXVideoScrollViewController", parent),
      owner_(owner),
      env_(std::move(environment)),
      model_(std::make_shared<Model>()),
      loader_(std::make_shared<Loader>(this)),
      videoLoadingQueue_(DispatchQueue::serial("com.corvanetech.stv.videoload")) {
  // The loader needs its own weak reference before onMain can work.
  loader_->self_ = loader_;
  setAcceptDrops(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  clipScrollView_ = new QScrollArea(this);
  clipScrollView_->setWidgetResizable(false);
  clipScrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  clipScrollView_->setStyleSheet("QScrollArea { background: #161616; border: none; }");
  // With setWidgetResizable(false) the inner widget is sized by hand here and in layoutTiles.
  scrollSubView_ = new QWidget;
  scrollSubView_->setStyleSheet("background: #161616;");
  scrollSubView_->resize(HXVideoPreViewController::kTileWidth + 50, HXVideoPreViewController::kTileHeight);
  clipScrollView_->setWidget(scrollSubView_);
  layout->addWidget(clipScrollView_);
  setMinimumHeight(HXVideoPreViewController::kTileHeight + 18);

  // A single-shot timer debounces writes: each updateCache restarts it, so a burst of changes
  // writes once, kCacheWriteDelayMs after the last.
  cacheUpdateTimer_ = new QTimer(this);
  cacheUpdateTimer_->setSingleShot(true);
  cacheUpdateTimer_->setInterval(kCacheWriteDelayMs);
  connect(cacheUpdateTimer_, &QTimer::timeout, this, [this] { writeCache(); });

  // The add tile, always last.
  {
    MutexLock lock(model_->mutex);
    // The placeholder goes in before the cache is loaded, so insertClip's `end() - 1` is valid.
    model_->entries.push_back(HXVideoAsset::createPlaceholder());
  }
  addTile_ = new HXVideoPreViewController(0, this, scrollSubView_);
  layoutTiles();

  // Restored URLs take the same queued path as dropped files. A cached list of exactly one clip
  // selects it when loaded, and a longer list selects none.
  if (owner_ && owner_->enableVideoCache()) {
    const auto cached = HXCacheUtils::loadFromCache(defaults(), cacheKey());
    if (cached.is_array() && !cached.empty()) loadAssetsFromUrls(cached);
  }
}

HXVideoScrollViewController::~HXVideoScrollViewController() {
  // Only detach is needed: queued tasks keep the loader alive and find strip_ null.
  loader_->detach();
  // Loads still queued finish without the strip.
}

UserDefaults& HXVideoScrollViewController::defaults() const {
  return env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults();
}

NotificationCenter& HXVideoScrollViewController::center() const {
  return env_.center ? *env_.center : NotificationCenter::defaultCenter();
}

std::string HXVideoScrollViewController::cacheKey() const { return owner_ ? owner_->videoCacheKey() : std::string(); }
std::string HXVideoScrollViewController::enableCacheKey() const {
  return owner_ ? owner_->enableCacheKey() : std::string();
}

// This always answers "x86_64", so the HDR check in loadFile runs only when env_.arch answers
// "arm64".
std::string HXVideoScrollViewController::checkArch() {
  // No processor translation exists here: a native process.
  static const std::string arch = "x86_64";
  return arch;
}

// Non-string entries become "", which pathOfURL refuses, so they are logged and skipped.
void HXVideoScrollViewController::loadAssetsFromUrls(const nlohmann::json& urls) {
  std::vector<std::string> list;
  if (urls.is_array())
    for (const auto& u : urls) list.push_back(u.is_string() ? u.get<std::string>() : std::string());
  loadAssetsFromUrls(list);
}

void HXVideoScrollViewController::loadAssetsFromUrls(const std::vector<std::string>& urls) {
  multipleFilesSelected_.store(urls.size() != 1);
  // Files queued but not yet listed count too, so quick calls in a row cannot overfill.
  const int capacity = std::max(0, kMaxEntries - static_cast<int>(model_->size()) - queuedFiles_.load());
  int started = 0;
  for (const auto& url : urls) {
    if (started >= capacity) break;
    const auto path = pathOfURL(url);
    // Skipped URLs use none of the capacity.
    if (!path) {
      HXLogError("Not a file URL, skipped: [{}]", url);
      continue;
    }
    ++started;
    // pendingLoads_ counts until the clip loads or fails, and queuedFiles_ until loadFile starts.
    ++pendingLoads_;
    ++queuedFiles_;
    auto loader = loader_;
    // Each file keeps the choice of its own call: a later call does not change it.
    const bool single = urls.size() == 1;
    // The serial queue keeps files in the order given, and loadFile itself runs on the main
    // thread. If the strip is gone by then, the work is skipped.
    videoLoadingQueue_->async([loader, path = *path, single] {
      loader->onMain([path, single](HXVideoScrollViewController& s) { s.loadFile(path, single); });
    });
  }
  // The limit is reported whenever more URLs were given than the capacity, after starting as many
  // as fit.
  if (static_cast<int>(urls.size()) > capacity) {
    HXLogError("Max number of video clips for this controller: {}", kMaxEntries);
    if (owner_)
      owner_->showError("Max number of videos reached.",
                        "You have reached the maximum number of videos supported in the video clip window: " +
                            std::to_string(kMaxEntries));
  }
}

void HXVideoScrollViewController::loadFile(const std::string& path, bool single) {
  // The decrement comes first so that every exit below balances the increment in
  // loadAssetsFromUrls.
  --queuedFiles_;
  std::error_code ec;
  // A clip file, or a playlist package (a folder) that plays as one clip.
  if (!fs::is_regular_file(path, ec) && !fs::is_directory(path, ec)) {
    --pendingLoads_;
    if (owner_) owner_->showError("Failed to initialize video,", path);
    return;
  }
  if (model_->size() >= static_cast<size_t>(kMaxEntries)) {
    // Other loads filled the strip meanwhile.
    --pendingLoads_;
    return;
  }
  const std::string url = "file://" + fs::absolute(path).string();
  if ((env_.arch ? env_.arch() : checkArch()) == "arm64") {
    // Only files found to be HDR are added to this list, so an SDR file is probed again on every
    // load, and an HDR file warns only once.
    auto checked = HXCacheUtils::loadFromCache(defaults(), kCheckedForHDRKey);
    if (!checked.is_array()) checked = nlohmann::json::array();
    if (std::find(checked.begin(), checked.end(), url) == checked.end()) {
      HXLogInfo("FFmpeg available, testing for valid pixel formats");
      const bool hdr = env_.checkForHDR ? env_.checkForHDR(path) : probeHDR(path);
      if (hdr) {
        checked.push_back(url);
        HXCacheUtils::save(defaults(), checked, kCheckedForHDRKey);
        const std::string body = "You may experience issues with playback for video " + path +
                                 " in the video clips window, but the live feed will play normally. For best "
                                 "performance, please convert to a SDR format.";
        if (env_.alert)
          env_.alert("HDR Video detected.", body);
        else
          HXAlertUtils::alert(window(), "HDR Video detected.", body);
      }
    }
  }
  // The asset loads on the strip's queue, so files finish in the order given.
  auto asset = HXVideoAsset::create(path, loader_, videoLoadingQueue_);
  // Marked for auto-selection only when its call named a single file. The mark is dropped when the
  // clip is removed.
  if (single) selectWhenLoaded_.insert(asset.get());
  // The clip is listed before it loads, so it counts toward the limit and appears in snapshots,
  // but it has no tile until assetLoaded.
  model_->insertClip(asset);
}

void HXVideoScrollViewController::assetLoaded(const std::shared_ptr<HXVideoAsset>& asset) {
  // The guard keeps the counter from going below zero.
  if (pendingLoads_.load() > 0) --pendingLoads_;
  if (!model_->indexOf(asset.get())) return;  // removed while loading
  if (owner_ && owner_->isReplayController()) {
    asset->setIsReplayClip(true);
    // Replay clips take the injected rate or the replay manager's. All other clips play at 1.0.
    asset->setPlaybackRate(env_.replayRate ? env_.replayRate() : HXReplayManager::sharedManager().replayRate());
  } else {
    asset->setPlaybackRate(1.0f);
  }
  const auto titles = HXCacheUtils::loadFromCache(defaults(), kTitleCacheKey);
  const std::string url = "file://" + asset->url();
  if (titles.is_object() && titles.contains(url) && titles[url].is_string())
    asset->setCacheTitle(titles[url].get<std::string>());
  addClipViewAtIndex(asset);
  layoutTiles();
  updateCache();
  // Scrolls to the far end so the new tile is in view.
  clipScrollView_->horizontalScrollBar()->setValue(clipScrollView_->horizontalScrollBar()->maximum());
}

void HXVideoScrollViewController::addClipViewAtIndex(const std::shared_ptr<HXVideoAsset>& asset) {
  if (tiles_.count(asset.get())) return;
  const auto index = model_->indexOf(asset.get());
  // The index fallback of 0 is only provisional: assetLoaded calls layoutTiles right after.
  auto* tile = new HXVideoPreViewController(static_cast<unsigned>(index.value_or(0)), this, scrollSubView_);
  tile->setAsset(asset);
  tile->show();
  tiles_[asset.get()] = tile;
  // The clip is selected only if it was marked and nothing is selected yet.
  if (selectWhenLoaded_.erase(asset.get()) && !selected_) selectView(tile);
}

void HXVideoScrollViewController::assetLoadError(const std::shared_ptr<HXVideoAsset>& asset,
                                                 const std::string& message) {
  if (!owner_) return;
  owner_->showError(asset->filename(), message);
  // Only a clip that already has a tile is removed here.
  if (auto* tile = tileFor(asset)) removeView(tile, false);
}

void HXVideoScrollViewController::assetUpdated(const std::shared_ptr<HXVideoAsset>& asset) {
  // Only the chosen ad's length matters to the ad trigger.
  if (owner_ && owner_->isLocalAdController() && asset == selected_) postLocalAdSelect(asset, true);
  if (auto* tile = tileFor(asset)) tile->refreshImage();
}

void HXVideoScrollViewController::postLocalAdSelect(const std::shared_ptr<HXVideoAsset>& asset, bool trimmed) {
  // Without a clip, the notification carries no duration.
  if (!asset) {
    center().post("LocalAdSelect");
    return;
  }
  center().post("LocalAdSelect", nullptr,
                nlohmann::json{{"adDuration", trimmed ? asset->effectiveDuration() : asset->durationSeconds()}});
}

void HXVideoScrollViewController::selectView(HXVideoPreViewController* tile) {
  if (!tile) return;
  auto asset = tile->asset();
  // This rejects the add tile's placeholder.
  if (!asset || asset->url().empty()) {
    HXLogError("Invalid video asset");
    return;
  }
  if (owner_ && !owner_->allowVideoSelection()) {
    HXLogError("Unable to select video asset: video player is busy.");
    return;
  }
  const bool localAd = owner_ && owner_->isLocalAdController();
  if (localAd && !asset->clipHasAudio()) {
    HXLogError("Audio required for local ad: {}", asset->url());
    if (owner_)
      owner_->showError("Local Ad Error", "Video Ads require an audio track to be present. No audio track detected.");
    return;
  }
  // The selection changes only after every check has passed.
  selected_ = asset;
  if (owner_) owner_->selectedVideoAssetChanged(asset);
  // The add tile is not in tiles_, so its border is never touched.
  for (auto& [a, t] : tiles_) t->updateBorder(t == tile);
  if (localAd) postLocalAdSelect(asset, false);
}

void HXVideoScrollViewController::removeView(HXVideoPreViewController* tile, bool trySelect) {
  auto asset = tile ? tile->asset() : nullptr;
  // A size of 1 or less means only the placeholder is left.
  if (model_->size() <= 1 || !asset) {
    HXLogError("Unable to remove clip view: {}", asset ? asset->url() : std::string("(none)"));
    return;
  }
  const bool reselect = trySelect && asset == selected_;
  const auto index = model_->indexOf(asset.get());
  if (!index) {
    HXLogError("Could not find video clip to remove: {}", asset->url());
    return;
  }
  // The reselect target is the clip before the removed one. Removing B from [A,B,C,+] selects A.
  // Removing A from [A,B,+] selects B, which moves to index 0.
  const size_t neighbour = *index == 0 ? 0 : *index - 1;
  // The tile is cleared before deleteLater so it has no Remove action left. The deletion is
  // deferred because this call may come from that very action.
  tile->clearAsset();
  tiles_.erase(asset.get());
  selectWhenLoaded_.erase(asset.get());
  tile->hide();
  tile->deleteLater();
  model_->remove(asset.get());
  // A file removed from the strip is checked for HDR again when it comes back.
  auto checked = HXCacheUtils::loadFromCache(defaults(), kCheckedForHDRKey);
  const std::string url = "file://" + asset->url();
  if (checked.is_array()) {
    auto it = std::find(checked.begin(), checked.end(), url);
    if (it != checked.end()) {
      checked.erase(it);
      HXCacheUtils::save(defaults(), checked, kCheckedForHDRKey);
    }
  }
  // Only the placeholder remains. The owner hears of the cleared selection only if it currently
  // allows selection.
  if (model_->size() == 1) {
    selected_.reset();
    if (owner_ && owner_->allowVideoSelection()) owner_->selectedVideoAssetChanged(nullptr);
    if (owner_ && owner_->isLocalAdController()) postLocalAdSelect(nullptr, false);
  } else if (reselect) {
    const auto entries = model_->snapshot();
    // If the target clip is still loading it has no tile, and then nothing is selected.
    if (neighbour < entries.size())
      if (auto* next = tileFor(entries[neighbour])) selectView(next);
  }
  layoutTiles();
  updateCache();
}

void HXVideoScrollViewController::removeAllAssets() {
  for (const auto& entry : model_->snapshot()) {
    // This skips the placeholder.
    if (entry->url().empty()) continue;  // the add tile stays
    if (auto* tile = tileFor(entry)) {
      removeView(tile, false);
    } else {
      // Still-loading entries leave the model directly, so their later assetLoaded finds no index
      // and makes no tile.
      model_->remove(entry.get());  // still loading
      selectWhenLoaded_.erase(entry.get());
    }
  }
  // This layout pass covers removals of still-loading entries, which removeView never saw.
  layoutTiles();
  updateCache();
}

void HXVideoScrollViewController::reloadView() {
  // Selecting the current tile again notifies the owner once more.
  if (auto* tile = tileFor(selected_)) selectView(tile);
}

std::string HXVideoScrollViewController::currentStateString() const {
  // The count excludes the placeholder.
  return "items loaded: [" + std::to_string(model_->size() - 1) + "] selected item: [" +
         (selected_ ? selected_->filename() : std::string("(null)")) + "]";
}

bool HXVideoScrollViewController::performDrop(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  loadAssetsFromUrls(HXUtils::pathsToURLs(paths));
  return true;
}

void HXVideoScrollViewController::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void HXVideoScrollViewController::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  if (performDrop(paths)) event->acceptProposedAction();
}

// Each call restarts the countdown.
void HXVideoScrollViewController::updateCache() { cacheUpdateTimer_->start(); }

bool HXVideoScrollViewController::cacheWritePending() const { return cacheUpdateTimer_->isActive(); }

// Writes now if a write is pending, and does nothing otherwise.
void HXVideoScrollViewController::flushCacheWrite() {
  if (!cacheUpdateTimer_->isActive()) return;
  cacheUpdateTimer_->stop();
  writeCache();
}

void HXVideoScrollViewController::writeCache() {
  if (!owner_) return;
  const std::string key = owner_->videoCacheKey();
  // With the cache disabled, an empty array is written, which clears the stored list.
  if (!owner_->enableVideoCache()) {
    HXLogInfo("Cleared [{}] video assets from [{}] cache", model_->size() - 1, key);
    HXCacheUtils::save(defaults(), nlohmann::json::array(), key);
    return;
  }
  nlohmann::json urls = nlohmann::json::array();
  for (const auto& entry : model_->snapshot()) {
    // The placeholder and failed clips are not saved.
    if (entry->url().empty() || entry->clipHasError()) {
      HXLogInfo("Failed to add to cache: [{}]", entry->url());
      continue;
    }
    urls.push_back("file://" + entry->url());
  }
  HXLogInfo("Add [{}] video assets to [{}] cache", urls.size(), key);
  HXCacheUtils::save(defaults(), urls, key);
}

void HXVideoScrollViewController::showFileDialog(HXVideoPreViewController*, bool playlist) {
  std::string start;
  if (playlist)
    start = HXUtils::userPlaylistPath();
  else if (owner_ && owner_->isLocalAdController())
    start = HXUtils::userLocalAdsPath();
  else
    start = HXUtils::userVideoClipsPath();
  std::error_code ec;
  // Only the last path level is created. A failure is ignored and the dialog opens anyway.
  if (!start.empty()) fs::create_directory(start, ec);
  auto* dialog = new QFileDialog(window(), playlist ? "Open Playlist" : "Open Video", QString::fromStdString(start),
                                 "Movies (*.mp4 *.m4v *.mov *.ts *.stvp)");
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() does not block and the dialog deletes itself on close, so the strip may be gone before
  // files are chosen.
  QPointer<HXVideoScrollViewController> self(this);
  connect(dialog, &QFileDialog::filesSelected, this, [self](const QStringList& files) {
    if (!self || files.isEmpty()) return;
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.toStdString());
    self->loadAssetsFromUrls(HXUtils::pathsToURLs(paths));
  });
  dialog->open();
}

void HXVideoScrollViewController::titleEdited(HXVideoPreViewController* tile, const std::string& title) {
  auto asset = tile ? tile->asset() : nullptr;
  // The placeholder and failed clips cannot be renamed.
  if (!asset || asset->url().empty() || asset->clipHasError()) return;
  auto titles = HXCacheUtils::loadFromCache(defaults(), kTitleCacheKey);
  if (!titles.is_object()) titles = nlohmann::json::object();
  titles["file://" + asset->url()] = title;
  HXCacheUtils::save(defaults(), titles, kTitleCacheKey);
  asset->setCacheTitle(title);
}

std::vector<std::shared_ptr<HXVideoAsset>> HXVideoScrollViewController::clips() const {
  auto entries = model_->snapshot();
  // This drops the placeholder, which is always last.
  entries.pop_back();
  return entries;
}

std::vector<HXVideoPreViewController*> HXVideoScrollViewController::tiles() const {
  std::vector<HXVideoPreViewController*> out;
  // Clips still loading have no tile and are skipped. The rest keep display order.
  for (const auto& entry : model_->snapshot())
    if (auto* t = tileFor(entry)) out.push_back(t);
  return out;
}

HXVideoPreViewController* HXVideoScrollViewController::tileFor(const std::shared_ptr<HXVideoAsset>& asset) const {
  if (!asset) return nullptr;
  auto it = tiles_.find(asset.get());
  return it == tiles_.end() ? nullptr : it->second;
}

void HXVideoScrollViewController::layoutTiles() {
  const auto entries = model_->snapshot();
  for (size_t i = 0; i < entries.size(); ++i) {
    // The add tile is recognised by its empty URL.
    if (entries[i]->url().empty())
      addTile_->setPositionIndex(static_cast<unsigned>(i));
    else if (auto* t = tileFor(entries[i]))
      t->setPositionIndex(static_cast<unsigned>(i));
  }
  // The width is count × 170 + 50: three clips plus the add tile give 730.
  scrollSubView_->resize(static_cast<int>(entries.size()) * HXVideoPreViewController::kTileWidth + 50,
                         HXVideoPreViewController::kTileHeight);
}
