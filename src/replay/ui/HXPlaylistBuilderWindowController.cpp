/*
 * Runs the playlist builder window. It shows a dropdown of known playlists and a strip of clips
 * drawn by HXPlaylistDisplayViewController, with commands to save, open, import, export, or send
 * the playlist to another editor. The known playlists are a JSON object in user defaults under
 * kCacheKey that maps file names to paths. Every change to it is followed by
 * setPlaylists(loadPlaylists()), which rebuilds the dropdown with the placeholder last and selects
 * the placeholder. Prompts answer later, so each callback first checks the shared alive_ flag that
 * the destructor clears. setViewDisabled wraps all asynchronous work.
 */
#include "replay/ui/HXPlaylistBuilderWindowController.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "destinations/HXBroadcastCacheManager.h"
#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "replay/HXAVPlaylist.h"
#include "replay/HXM3UFile.h"
#include "replay/HXSTVPFile.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoExporter.h"
#include "replay/ui/HXPlaylistDisplayViewController.h"
#include "replay/ui/HXPlaylistItemViewController.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNamePrompt = "What should the name of this playlist be?";
constexpr const char* kConfirmBody = "Please confirm this request.";

// The result is always opaque, because no alpha is passed to fromRgbF.
QColor colorOf(const char* hex) {
  const HXColor c = HXUtils::colorFromHex(hex);
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue));
}

// Falls back to the home folder when Qt reports no writable desktop location.
std::string desktopPath() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return desktop.isEmpty() ? QDir::homePath().toStdString() : desktop.toStdString();
}

}  // namespace

HXPlaylistBuilderWindowController::HXPlaylistBuilderWindowController()
    : HXPlaylistBuilderWindowController(Options{}, nullptr) {}

// A null center or null prompts in options is replaced by the default center or the standard
// prompts. A null defaults pointer is resolved on each use by defaults().
HXPlaylistBuilderWindowController::HXPlaylistBuilderWindowController(Options options, QWidget* parent)
    : HXWindowController("HXPlaylistBuilderWindow", parent, options.center),
      center_(options.center ? *options.center : NotificationCenter::defaultCenter()),
      defaults_(options.defaults),
      prompts_(options.prompts ? *options.prompts : HXPlaylistBuilderPrompts::standard()) {
  // buildWindow must come first because setPlaylists fills dropdown_. The placeholder must exist
  // before loadPlaylists, which appends it to the list.
  buildWindow();
  placeholderPlaylist_ = HXAVPlaylist::createPlaceholder();
  setPlaylists(loadPlaylists());

  doubleClickObserver_ = ScopedObserver(
      center_, center_.addObserver(HXPlaylistDisplayViewController::kDoubleClickNotification, nullptr,
                                   [this](const Notification&) {
                                     // The clip opens where the operator can look at it.
                                     if (auto* item = playlistDisplay_->selectedItem()) prompts_.openFile(item->URL());
                                   }));
  // The strip asks for the add-clips dialog through the center instead of calling this window
  // directly.
  openFileDialogObserver_ = ScopedObserver(
      center_, center_.addObserver(HXPlaylistDisplayViewController::kOpenFileDialogNotification, nullptr,
                                   [this](const Notification&) { openSelectVideoDialog(); }));
  connect(playlistDisplay_, &HXPlaylistDisplayViewController::itemsChanged, this, [this] { updateInfoString(); });

  // options.ffmpegReady replaces this check when set. Otherwise ffmpeg counts as ready when the
  // shared manager says so or already knows a program path.
  const auto ready = options.ffmpegReady ? options.ffmpegReady : [] {
    const auto& ffmpeg = HXFFmpegUtils::sharedManager();
    return ffmpeg.ready() || !ffmpeg.programPath().empty();
  };
  // While ffmpeg is not ready the window stays disabled and waits for kFFmpegReady. On arrival the
  // check runs again to choose between the success and the failure message.
  if (!ready()) {
    setViewDisabled(true);
    prompts_.popover(this, "An extra file is needed to use this feature.", "Updating...\n Please wait.", 5);
    ffmpegReadyObserver_ = ScopedObserver(
        center_, center_.addObserver(
                     kFFmpegReady, nullptr,
                     [this, ready](const Notification&) {
                       // The observer is dropped first, so this handler runs at most once.
                       ffmpegReadyObserver_.reset();
                       setViewDisabled(false);
                       prompts_.popover(this, ready() ? "Everything is ready to go!" : "Something went wrong.", "", 2);
                     },
                     DispatchQueue::main()));
  }
}

// Pending callbacks hold their own copy of alive_ and test it before touching this object, so they
// do nothing once the window is destroyed.
HXPlaylistBuilderWindowController::~HXPlaylistBuilderWindowController() { *alive_ = false; }

// A null defaults_ means the standard user defaults, looked up anew on every call.
UserDefaults& HXPlaylistBuilderWindowController::defaults() const {
  return defaults_ ? *defaults_ : UserDefaults::standardUserDefaults();
}

// Lays out a top row (label, dropdown, Open/New/Remove), the clip strip inside mainView_, an info
// line and a bottom row. It then creates the hidden overlay widgets over mainView_.
void HXPlaylistBuilderWindowController::buildWindow() {
  setWindowTitle("Playlist Builder");
  resize(560, 520);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colorOf("#292A2B"));
  palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
  setPalette(palette);
  setAcceptDrops(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);
  // Each button is recorded in buttons_ under its object name, which is how button() and
  // setViewDisabled find it. NoFocus stops buttons from taking keyboard focus.
  auto makeButton = [this](const char* name, const QString& title, const char* tip) {
    auto* b = new QPushButton(title, this);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    buttons_.emplace_back(name, b);
    return b;
  };

  auto* top = new QHBoxLayout();
  auto* title = new QLabel("Playlist", this);
  title->setStyleSheet("font-weight: bold;");
  dropdown_ = new QComboBox(this);
  dropdown_->setObjectName("playlists");
  dropdown_->setFocusPolicy(Qt::NoFocus);
  dropdown_->setMinimumWidth(200);
  top->addWidget(title);
  top->addWidget(dropdown_, 1);
  top->addWidget(makeButton("btnOpen", "Open…", "Open an existing playlist"));
  top->addWidget(makeButton("btnNew", "New", "Start a new playlist and clear existing unsaved work"));
  top->addWidget(makeButton("btnRemove", "Remove", "Remove the selected playlist from the dropdown menu"));
  layout->addLayout(top);

  mainView_ = new QWidget(this);
  mainView_->setObjectName("mainView");
  auto* mainLayout = new QVBoxLayout(mainView_);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  playlistDisplay_ = new HXPlaylistDisplayViewController(&center_, mainView_);
  playlistDisplay_->setObjectName("playlistDisplaySubview");
  mainLayout->addWidget(playlistDisplay_);
  layout->addWidget(mainView_, 1);

  infoLabel_ = new QLabel(this);
  infoLabel_->setObjectName("playlistInfoString");
  infoLabel_->setStyleSheet("color: rgb(170,170,170);");
  layout->addWidget(infoLabel_);

  auto* bottom = new QHBoxLayout();
  auto* save = makeButton("btnSave", "Save", "Save the current playlist");
  auto* add = makeButton("btnAdd", "Add to…", "Add the current playlist to Video Clips, Replay, or Ads");
  auto* port = makeButton("btnPortMenu", "Import / Export…",
                          "Import and Export playlists to transfer them between computers");
  save->setStyleSheet("QPushButton { font-weight: bold; }");
  bottom->addWidget(port);
  bottom->addStretch(1);
  bottom->addWidget(add);
  bottom->addWidget(save);
  layout->addLayout(bottom);

  loadMenu_ = new QMenu(this);
  loadMenu_->setObjectName("loadMenu");
  // Each entry sends the playlist to that source's editor, saving it first when needed.
  loadMenu_->addAction("Video Clips", this, [this] { openVideoClipsEditor(kVideoClipsSource); })
      ->setObjectName("openClips");
  loadMenu_->addAction("Replay", this, [this] { openVideoClipsEditor(kReplaySource); })->setObjectName("openReplay");
  loadMenu_->addAction("Ads", this, [this] { openVideoClipsEditor(kAdsSource); })->setObjectName("openAds");
  portMenu_ = new QMenu(this);
  portMenu_->setObjectName("portMenu");
  portMenu_->addAction("Import", this, [this] { menuImportPressed(); })->setObjectName("menuImportPressed");
  portMenu_->addAction("Export", this, [this] { menuExportPressed(); })->setObjectName("menuExportPressed");
  QAction* mp4 = portMenu_->addAction("Export to MP4", this, [this] { menuExportToMP4Pressed(); });
  mp4->setObjectName("menuExportToMP4Pressed");

  connect(save, &QPushButton::clicked, this, [this] { savePlaylistButtonPressed(); });
  // Each menu pops up at the top-left corner of the button that opened it.
  connect(add, &QPushButton::clicked, this, [this, add] { loadMenu_->popup(add->mapToGlobal(QPoint(0, 0))); });
  connect(port, &QPushButton::clicked, this, [this, port] { portMenu_->popup(port->mapToGlobal(QPoint(0, 0))); });
  connect(button("btnRemove"), &QPushButton::clicked, this, [this] { removePlaylistButtonPressed(); });
  connect(button("btnNew"), &QPushButton::clicked, this, [this] { newPlaylistButtonPressed(); });
  connect(button("btnOpen"), &QPushButton::clicked, this, [this] { openPlaylistButtonPressed(); });
  // Changes made by the code set refreshingDropdown_ and are ignored here. So is -1 after clear()
  // and any index past playlists_.
  connect(dropdown_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (refreshingDropdown_ || index < 0 || index >= static_cast<int>(playlists_.size())) return;
    setSelectedPlaylist(playlists_[static_cast<size_t>(index)]);
  });

  // The busy overlay swallows clicks over the strip.
  disableViewButton_ = new QPushButton(mainView_);
  disableViewButton_->setObjectName("disableViewButton");
  disableViewButton_->setFlat(true);
  disableViewButton_->setStyleSheet("QPushButton { background: transparent; border: none; }");
  disableViewButton_->hide();
  // A range of 0 to 0 makes Qt show an indeterminate busy bar instead of a value.
  disableViewProgressIndicatorLarge_ = new QProgressBar(mainView_);
  disableViewProgressIndicatorLarge_->setObjectName("disableViewProgressIndicatorLarge");
  disableViewProgressIndicatorLarge_->setRange(0, 0);
  disableViewProgressIndicatorLarge_->setTextVisible(false);
  disableViewProgressIndicatorLarge_->hide();
  // Shows save progress as 0 to 100 percent, and is visible only while savePlaylist runs.
  progressBar_ = new QProgressBar(mainView_);
  progressBar_->setObjectName("progressBar");
  progressBar_->setRange(0, 100);
  progressBar_->hide();
  // Places the overlays for mainView_'s current size; resizeEvent and setViewDisabled repeat this.
  resizeDisableViews();
}

// A linear search by object name; it returns nullptr for a name makeButton never registered.
QPushButton* HXPlaylistBuilderWindowController::button(const std::string& name) const {
  for (const auto& [n, b] : buttons_)
    if (n == name) return b;
  return nullptr;
}

// Known playlists.

void HXPlaylistBuilderWindowController::addToCache(const std::string& packagePath) {
  // The entry key is the package's file name, so a second package with the same file name from
  // another folder replaces the first. For example, "/a/Mix" and "/b/Mix" both use the key "Mix".
  // A cache that is not a JSON object is replaced by an empty one.
  nlohmann::json cache = HXBroadcastCacheManager::loadCache(defaults(), kCacheKey);
  if (!cache.is_object()) cache = nlohmann::json::object();
  cache[fs::path(packagePath).filename().string()] = packagePath;
  HXBroadcastCacheManager::saveCache(defaults(), kCacheKey, cache);
}

// Removes by file name, so it drops whatever path is stored under that name. A cache that is not
// an object is left as it is.
void HXPlaylistBuilderWindowController::removeFromCache(const std::string& packagePath) {
  nlohmann::json cache = HXBroadcastCacheManager::loadCache(defaults(), kCacheKey);
  if (!cache.is_object()) return;
  cache.erase(fs::path(packagePath).filename().string());
  HXBroadcastCacheManager::saveCache(defaults(), kCacheKey, cache);
}

// Non-string entries are skipped. A path that HXAVPlaylist::create rejects is removed from the
// stored cache while this loop walks its own loaded copy. The placeholder always comes last.
std::vector<std::shared_ptr<HXAVPlaylist>> HXPlaylistBuilderWindowController::loadPlaylists() {
  const nlohmann::json cache = HXBroadcastCacheManager::loadCache(defaults(), kCacheKey);
  std::vector<std::shared_ptr<HXAVPlaylist>> out;
  if (cache.is_object()) {
    for (const auto& [name, value] : cache.items()) {
      if (!value.is_string()) continue;
      const std::string path = value.get<std::string>();
      if (auto playlist = HXAVPlaylist::create(path))
        out.push_back(std::move(playlist));
      else
        removeFromCache(path);
    }
  }
  out.push_back(placeholderPlaylist_);
  return out;
}

// Selecting the placeholder after every refresh empties the strip. Callers that want a real
// playlist shown call trySelectPlaylist afterwards.
void HXPlaylistBuilderWindowController::setPlaylists(std::vector<std::shared_ptr<HXAVPlaylist>> playlists) {
  playlists_ = std::move(playlists);
  refreshDropdown();
  setSelectedPlaylist(placeholderPlaylist_);
}

// The flag keeps the index changes caused by clear() and addItem from selecting a playlist.
void HXPlaylistBuilderWindowController::refreshDropdown() {
  refreshingDropdown_ = true;
  dropdown_->clear();
  for (const auto& p : playlists_) dropdown_->addItem(QString::fromStdString(p->filename()));
  refreshingDropdown_ = false;
}

// Playlists are compared by pointer. One that is not in playlists_ still becomes selected, but the
// dropdown keeps its current index.
void HXPlaylistBuilderWindowController::setSelectedPlaylist(std::shared_ptr<HXAVPlaylist> playlist) {
  selectedPlaylist_ = std::move(playlist);
  const auto it = std::find(playlists_.begin(), playlists_.end(), selectedPlaylist_);
  if (it != playlists_.end()) {
    refreshingDropdown_ = true;
    dropdown_->setCurrentIndex(static_cast<int>(it - playlists_.begin()));
    refreshingDropdown_ = false;
  }
  playlistDisplay_->removeAllVideos();
  if (!selectedPlaylist_ || selectedPlaylist_ == placeholderPlaylist_) return;
  const auto shown = selectedPlaylist_;
  // Clips load asynchronously. If the operator has since chosen another playlist, or at least one
  // clip appeared, nothing more happens. Otherwise the playlist is reported, dropped from the
  // cache and the list reloaded, which selects the placeholder.
  addVideosToDisplay(shown->items(), [this, shown] {
    if (selectedPlaylist_ != shown || !playlistDisplay_->items().empty()) return;
    prompts_.alert(this, "Could not open " + shown->filename(), "The videos in this playlist may be damaged.");
    removeFromCache(shown->URL());
    setPlaylists(loadPlaylists());
  });
}

// Matches the dropdown name. When nothing matches it selects the placeholder and returns false, so
// the strip is cleared in both cases.
bool HXPlaylistBuilderWindowController::trySelectPlaylist(const std::string& name) {
  for (const auto& p : playlists_) {
    if (p->filename() == name) {
      setSelectedPlaylist(p);
      return true;
    }
  }
  setSelectedPlaylist(placeholderPlaylist_);
  return false;
}

// The placeholder always counts as unsaved. A real playlist needs saving when the strip's URLs
// differ from its items in content or in order.
bool HXPlaylistBuilderWindowController::playlistNeedsSaving() const {
  if (!selectedPlaylist_ || selectedPlaylist_ == placeholderPlaylist_) return true;
  const auto shown = playlistDisplay_->URLs();
  return shown != selectedPlaylist_->items();
}

// Clips.

void HXPlaylistBuilderWindowController::addVideosToDisplay(const std::vector<std::string>& urls,
                                                           std::function<void()> completion) {
  // The view stays disabled until the strip reports that its clips were added. If the window is
  // gone by then, the completion is skipped.
  setViewDisabled(true);
  auto alive = alive_;
  playlistDisplay_->addVideos(urls, [this, alive, completion = std::move(completion)] {
    if (!*alive) return;
    setViewDisabled(false);
    if (completion) completion();
  });
}

void HXPlaylistBuilderWindowController::openSelectVideoDialog() {
  // Only these four extensions can be picked; a cancel or an empty choice changes nothing.
  prompts_.openDialog(this, HXUtils::userVideoClipsPath(), {"mp4", "m4v", "mov", "ts"},
                      [this, alive = alive_](std::vector<std::string> urls) {
                        if (*alive && !urls.empty()) addVideosToDisplay(urls);
                      });
}

void HXPlaylistBuilderWindowController::dragEnterEvent(QDragEnterEvent* event) {
  // Drags are refused while the view is busy, and only drags that carry URLs are accepted.
  if (!viewDisabled_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Non-local URLs are dropped. If none remain, the event is left unaccepted and nothing is added.
void HXPlaylistBuilderWindowController::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  if (files.empty()) return;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  addVideosToDisplay(files);
}

// Saving.

void HXPlaylistBuilderWindowController::savePlaylistButtonPressed() { handlePlaylistSaving(nullptr); }

// Asks for a name prefilled with the current playlist's, checks it, and saves, confirming first
// when a playlist of that name already exists. The completion gets false on cancel or a bad name,
// and the save result otherwise. It is never called if the window has gone.
void HXPlaylistBuilderWindowController::handlePlaylistSaving(std::function<void(bool)> completion) {
  auto done = [completion](bool ok) {
    if (completion) completion(ok);
  };
  const std::string prefill = selectedPlaylist_ ? selectedPlaylist_->filename() : HXAVPlaylist::kPlaceholderName;
  prompts_.textInput(this, kNamePrompt, prefill, [this, alive = alive_, done](std::optional<std::string> typed) {
    if (!*alive) return;
    if (!typed) return done(false);
    std::string name = *typed;
    if (name.empty()) {
      prompts_.alert(this, "Playlist must have a name.", "");
      return done(false);
    }
    // The name becomes one folder in the playlist folder, never a path of its own.
    if (!HXM3UFile::isPlainFileName(name)) {
      prompts_.alert(this, "Playlist name cannot contain \"/\".", "Please choose another name.");
      return done(false);
    }
    // The placeholder name is replaced by the first numbered name not in the dropdown. For
    // example, with "<name> 1" taken it becomes "<name> 2".
    if (name == HXAVPlaylist::kPlaceholderName) {
      for (int n = 1;; ++n) {
        const std::string candidate = name + " " + std::to_string(n);
        const bool taken = std::any_of(playlists_.begin(), playlists_.end(),
                                       [&](const auto& p) { return p->filename() == candidate; });
        if (!taken) {
          name = candidate;
          break;
        }
      }
    }
    // Existence is checked through HXSTVPFile by name, not against the dropdown, so an uncached
    // playlist on disk still asks for confirmation.
    if (!HXSTVPFile::playlistExists(name)) return savePlaylist(name, done);
    prompts_.confirm(this, "Saving over playlist " + name + ".", kConfirmBody,
                     [this, alive, name, done](bool confirmed) {
                       if (!*alive) return;
                       if (!confirmed) return done(false);
                       savePlaylist(name, done);
                     });
  });
}

// Saves the strip's URLs under name while the progress bar shows the percentage. onMain posts both
// HXSTVPFile callbacks to qApp's thread and drops them once the window is gone, in which case the
// completion never runs.
void HXPlaylistBuilderWindowController::savePlaylist(const std::string& name, std::function<void(bool)> completion) {
  setViewDisabled(true);
  progressBar_->setValue(0);
  progressBar_->show();
  progressBar_->raise();
  auto alive = alive_;
  auto onMain = [alive](std::function<void()> work) {
    QMetaObject::invokeMethod(
        qApp, [alive, work = std::move(work)] {
          if (*alive) work();
        },
        Qt::QueuedConnection);
  };
  HXSTVPFile::saveStrevioPlaylist(
      name, playlistDisplay_->URLs(),
      [this, onMain, name, completion](bool ok) {
        onMain([this, name, ok, completion] {
          setViewDisabled(false);
          progressBar_->hide();
          if (ok) {
            const std::string package = HXSTVPFile::playlistPath(name);
            addToCache(package);
            // Reloading selects the placeholder. The saved playlist is then selected again by the
            // stem of its package path, before the completion runs.
            setPlaylists(loadPlaylists());
            // Busy again until the strip shows the package's own copies.
            trySelectPlaylist(fs::path(package).stem().string());
          } else {
            // The strip keeps the operator's clips so that nothing is lost.
            prompts_.alert(this, "Could not save " + name + ".",
                           "Some videos could not be added to the playlist. Please check them and save again.");
          }
          // Runs after the new selection, so commands waiting in runAfterSaving see the saved
          // playlist as selectedPlaylist_.
          if (completion) completion(ok);
        });
      },
      [this, onMain](float percent) {
        onMain([this, percent] { progressBar_->setValue(static_cast<int>(percent)); });
      });
}

// Runs the command at once when nothing needs saving. Otherwise it asks, saves, and runs it only
// after a successful save. Declining or cancelling at either step drops the command, and a
// placeholder always asks.
void HXPlaylistBuilderWindowController::runAfterSaving(std::function<void()> command) {
  if (!playlistNeedsSaving()) return command();
  prompts_.confirm(this, "Please save your playlist before continuing", "",
                   [this, alive = alive_, command](bool confirmed) {
                     if (!*alive || !confirmed) return;
                     handlePlaylistSaving([command](bool ok) {
                       if (ok) command();
                     });
                   });
}

// Commands that need a saved playlist.

void HXPlaylistBuilderWindowController::openVideoClipsEditor(uint32_t sourceID) {
  runAfterSaving([this, sourceID] {
    // Posts nothing when the selection has no package URL. The payload is the source ID and the
    // package path as a one-element URL list.
    if (!selectedPlaylist_ || selectedPlaylist_->URL().empty()) return;
    center_.post(kLoadNewVideClip, nullptr,
                 nlohmann::json{{"sourceID", sourceID},
                                {"sourceURLs", HXUtils::pathsToURLs({selectedPlaylist_->URL()})}});
  });
}

void HXPlaylistBuilderWindowController::menuExportPressed() {
  runAfterSaving([this] { handlePlaylistExporting(); });
}

void HXPlaylistBuilderWindowController::menuExportToMP4Pressed() {
  runAfterSaving([this] { handlePlaylistVideoExporting(); });
}

void HXPlaylistBuilderWindowController::handlePlaylistVideoExporting() {
  if (!selectedPlaylist_ || selectedPlaylist_->URL().empty()) return;
  // The exporter joins the package's clips into one video.
  HXVideoExporter::sharedManager().openWindowWithVideoAsset(HXVideoAsset::create(selectedPlaylist_->URL(), {}));
}

// Proposes the package's file name on the desktop. exportPlaylist reports back through onDone,
// which is posted to the GUI thread, shows the result and enables the view again.
void HXPlaylistBuilderWindowController::handlePlaylistExporting() {
  if (!selectedPlaylist_ || selectedPlaylist_->URL().empty()) return;
  const std::string package = selectedPlaylist_->URL();
  prompts_.saveDialog(this, desktopPath(), {HXSTVPFile::kExtension}, selectedPlaylist_->file(),
                      [this, alive = alive_, package](std::optional<std::string> archive) {
                        if (!*alive || !archive) return;
                        setViewDisabled(true);
                        auto onDone = [this, alive, archive = *archive](bool ok) {
                          QMetaObject::invokeMethod(
                              qApp,
                              [this, alive, archive, ok] {
                                if (!*alive) return;
                                if (ok)
                                  prompts_.alert(this, "Export complete.", archive);
                                else
                                  prompts_.alert(this, "Export failed.",
                                                 "The playlist could not be written to " + archive + ".");
                                setViewDisabled(false);
                              },
                              Qt::QueuedConnection);
                        };
                        HXSTVPFile::exportPlaylist(package, *archive, onDone);
                      });
}

// Importing, opening, removing.

struct HXPlaylistBuilderWindowController::ImportRun {
  // One import: the chosen archives, the index of the next one, and the targets that succeeded and
  // archives that failed. It is shared so that callbacks across confirmations keep the same run.
  std::vector<std::string> archives;
  size_t next = 0;
  std::vector<std::string> imported;
  std::vector<std::string> failed;
};

// A cancel changes nothing. Otherwise the view stays disabled until finishImport.
void HXPlaylistBuilderWindowController::handlePlaylistImporting() {
  prompts_.openDialog(this, desktopPath(), {HXSTVPFile::kExtension},
                      [this, alive = alive_](std::vector<std::string> archives) {
                        if (!*alive || archives.empty()) return;
                        setViewDisabled(true);
                        auto run = std::make_shared<ImportRun>();
                        run->archives = std::move(archives);
                        importNext(run);
                      });
}

// One archive after the other, each into the playlist folder under its own file name.
void HXPlaylistBuilderWindowController::importNext(const std::shared_ptr<ImportRun>& run) {
  // All archives are done, which is at once for an empty list.
  if (run->next == run->archives.size()) return finishImport(*run);
  const std::string archive = run->archives[run->next++];
  // The target keeps the archive's file name inside the playlist folder. For example, "/x/Mix.a"
  // becomes "<playlist folder>/Mix.a".
  const std::string target = (fs::path(HXUtils::userPlaylistPath()) / fs::path(archive).filename()).string();
  auto import = [this, run, archive, target] {
    // On success the target is added to the cache. Either way the next archive follows, so one
    // failure does not stop the rest.
    if (HXSTVPFile::importPlaylist(archive, target)) {
      addToCache(target);
      run->imported.push_back(target);
    } else {
      run->failed.push_back(archive);
    }
    importNext(run);
  };
  std::error_code ec;
  if (!fs::exists(target, ec)) return import();
  // A playlist of that name is the operator's work: replace it only when asked to.
  prompts_.confirm(this, "Replacing playlist " + fs::path(target).stem().string() + ".", kConfirmBody,
                   [this, alive = alive_, run, import](bool confirmed) {
                     if (!*alive) return;
                     // Declining skips this archive without counting it as failed.
                     if (confirmed) return import();
                     importNext(run);
                   });
}

// Enables the view, reloads the dropdown and selects the first imported playlist by its stem.
void HXPlaylistBuilderWindowController::finishImport(const ImportRun& run) {
  setViewDisabled(false);
  setPlaylists(loadPlaylists());
  if (!run.imported.empty()) trySelectPlaylist(fs::path(run.imported.front()).stem().string());
  if (run.failed.empty()) {
    prompts_.alert(this, "Import complete.", "");
    return;
  }
  std::string names;
  // Failed archives are joined by file name. For example, failures "/d/a.x" and "/d/b.x" give
  // "a.x, b.x".
  for (const auto& f : run.failed) names += (names.empty() ? "" : ", ") + fs::path(f).filename().string();
  prompts_.alert(this, "Import failed.", "These files are not playlists that can be imported: " + names);
}

void HXPlaylistBuilderWindowController::openPlaylistButtonPressed() {
  // With no types the dialog picks a folder. That path is cached as a playlist and selected by its
  // stem.
  prompts_.openDialog(this, HXUtils::userPlaylistPath(), {}, [this, alive = alive_](std::vector<std::string> chosen) {
    if (!*alive || chosen.empty()) return;
    for (const auto& path : chosen) addToCache(path);
    setPlaylists(loadPlaylists());
    trySelectPlaylist(fs::path(chosen.front()).stem().string());
  });
}

void HXPlaylistBuilderWindowController::removePlaylistButtonPressed() {
  // The placeholder cannot be removed. Only the cache entry goes; the playlist's files stay on
  // disk.
  if (!selectedPlaylist_ || selectedPlaylist_ == placeholderPlaylist_) return;
  const auto selected = selectedPlaylist_;
  prompts_.confirm(this, "Removing playlist from list.", kConfirmBody,
                   [this, alive = alive_, selected](bool confirmed) {
                     if (!*alive || !confirmed) return;
                     removeFromCache(selected->URL());
                     setPlaylists(loadPlaylists());
                   });
}

// Clears the strip without saving, so any unsaved clips are lost.
void HXPlaylistBuilderWindowController::newPlaylistButtonPressed() { setSelectedPlaylist(placeholderPlaylist_); }

// State and layout.

void HXPlaylistBuilderWindowController::updateInfoString() {
  // Empty for no items. Otherwise, for example, "3 items, <duration> total time, <size>", using
  // the strip's own formatting.
  const auto count = playlistDisplay_->totalItems();
  playlistInfoString_ = count == 0 ? std::string()
                                   : std::to_string(count) + " items, " + playlistDisplay_->formattedTotalDuration() +
                                         " total time, " + playlistDisplay_->formattedTotalNumBytes();
  infoLabel_->setText(QString::fromStdString(playlistInfoString_));
}

// The opacity effect is created once and then reused. Disabling shows the strip at half opacity,
// disables every registered button and the dropdown, and raises the overlay and spinner above the
// strip. Keys and drops check viewDisabled_.
void HXPlaylistBuilderWindowController::setViewDisabled(bool disabled) {
  viewDisabled_ = disabled;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(playlistDisplay_->itemScrollView()->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(playlistDisplay_->itemScrollView());
    playlistDisplay_->itemScrollView()->setGraphicsEffect(effect);
  }
  effect->setOpacity(disabled ? 0.5 : 1.0);
  for (const auto& [name, b] : buttons_) b->setEnabled(!disabled);
  dropdown_->setEnabled(!disabled);
  disableViewButton_->setVisible(disabled);
  disableViewProgressIndicatorLarge_->setVisible(disabled);
  if (disabled) {
    resizeDisableViews();
    disableViewButton_->raise();
    disableViewProgressIndicatorLarge_->raise();
  }
}

void HXPlaylistBuilderWindowController::resizeDisableViews() {
  const QSize size = mainView_->size();
  disableViewButton_->setGeometry(0, 0, size.width(), size.height());
  // The spinner is 200 by 20 and centred. For example, in a 560 by 400 view its top-left is at
  // (180, 190). The progress bar takes the bottom 24 pixels.
  disableViewProgressIndicatorLarge_->setGeometry(size.width() / 2 - 100, size.height() / 2 - 10, 200, 20);
  progressBar_->setGeometry(0, size.height() - 24, size.width(), 24);
}

void HXPlaylistBuilderWindowController::resizeEvent(QResizeEvent* event) {
  HXWindowController::resizeEvent(event);
  resizeDisableViews();
  // Lets the strip lay its clips out again for the new size.
  playlistDisplay_->positionAllVideos();
}

void HXPlaylistBuilderWindowController::keyPressEvent(QKeyEvent* event) {
  // While busy, every key is swallowed and none reaches the base class.
  if (viewDisabled_) {
    event->accept();
    return;
  }
  auto* display = playlistDisplay_;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    // Return or Enter opens the selected clip. With nothing selected the key is accepted and
    // dropped.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!display->selectedItem()) {
        event->accept();
        return;
      }
      prompts_.openFile(display->selectedItem()->URL());
      break;
    case Qt::Key_Down:
      // Shift moves the selected clip itself; without Shift only the selection moves.
      shift ? display->moveSelectedItemDown() : display->moveSelectorDown();
      break;
    case Qt::Key_Up:
      shift ? display->moveSelectedItemUp() : display->moveSelectorUp();
      break;
    default:
      break;
  }
  // Keys handled here still go on to the base class.
  HXWindowController::keyPressEvent(event);
}
