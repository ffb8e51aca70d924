// The playlist builder window: the operator assembles a strip of clips, saves it as a
// playlist package, opens, removes (from the list only), imports and exports packages,
// and hands the selected playlist to Video Clips, Replay or Ads as one clip. Known
// playlists are kept in a user-defaults dictionary of package names and paths.
// GUI thread only; save, export and add completions come back to it on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ui/HXWindowController.h"
#include "platform/NotificationCenter.h"
#include "replay/ui/HXPlaylistBuilderPrompts.h"

class HXAVPlaylist;
class HXPlaylistDisplayViewController;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class UserDefaults;

class HXPlaylistBuilderWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr const char* kCacheKey = "com.corvane.Strevio.HXPlaylistBuilder";
  static constexpr const char* kLoadNewVideClip = "LoadNewVideClip";
  static constexpr const char* kFFmpegReady = "HXFFmpegUtils.ready";
  static constexpr uint32_t kVideoClipsSource = 17;
  static constexpr uint32_t kReplaySource = 18;
  static constexpr uint32_t kAdsSource = 19;

  using Prompts = HXPlaylistBuilderPrompts;

  struct Options {
    NotificationCenter* center = nullptr;  // null: the default centre
    UserDefaults* defaults = nullptr;      // null: the standard user defaults
    std::function<bool()> ffmpegReady;     // null: the shared ffmpeg jobs can run
    std::optional<Prompts> prompts;        // unset: HXPlaylistBuilderPrompts::standard()
  };

  HXPlaylistBuilderWindowController();
  explicit HXPlaylistBuilderWindowController(Options options, QWidget* parent = nullptr);
  ~HXPlaylistBuilderWindowController() override;

  // Commands.
  void savePlaylistButtonPressed();
  void newPlaylistButtonPressed();
  void removePlaylistButtonPressed();
  void openPlaylistButtonPressed();
  void openVideoClipsEditor(uint32_t sourceID);
  void menuImportPressed() { handlePlaylistImporting(); }
  void menuExportPressed();
  void menuExportToMP4Pressed();

  // The save flow: name, "New Playlist N", overwrite confirmation, then save.
  void handlePlaylistSaving(std::function<void(bool)> completion);
  void savePlaylist(const std::string& name, std::function<void(bool)> completion);
  void handlePlaylistExporting();
  void handlePlaylistImporting();
  // Opens the video exporter's window for the selected package as one clip.
  void handlePlaylistVideoExporting();

  std::vector<std::shared_ptr<HXAVPlaylist>> loadPlaylists();
  const std::vector<std::shared_ptr<HXAVPlaylist>>& playlists() const { return playlists_; }
  void setPlaylists(std::vector<std::shared_ptr<HXAVPlaylist>> playlists);
  const std::shared_ptr<HXAVPlaylist>& selectedPlaylist() const { return selectedPlaylist_; }
  const std::shared_ptr<HXAVPlaylist>& placeholderPlaylist() const { return placeholderPlaylist_; }
  void setSelectedPlaylist(std::shared_ptr<HXAVPlaylist> playlist);
  bool trySelectPlaylist(const std::string& name);
  bool playlistNeedsSaving() const;

  void addVideosToDisplay(const std::vector<std::string>& urls, std::function<void()> completion = nullptr);
  void openSelectVideoDialog();

  void addToCache(const std::string& packagePath);
  void removeFromCache(const std::string& packagePath);

  bool viewDisabled() const { return viewDisabled_; }
  void setViewDisabled(bool disabled);
  const std::string& playlistInfoString() const { return playlistInfoString_; }

  HXPlaylistDisplayViewController* playlistDisplay() const { return playlistDisplay_; }
  QComboBox* playlistDropdown() const { return dropdown_; }
  QPushButton* button(const std::string& name) const;
  QMenu* loadMenu() const { return loadMenu_; }
  QMenu* portMenu() const { return portMenu_; }
  QProgressBar* progressBar() const { return progressBar_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct ImportRun;
  void importNext(const std::shared_ptr<ImportRun>& run);
  void finishImport(const ImportRun& run);
  void buildWindow();
  void refreshDropdown();
  void updateInfoString();
  void resizeDisableViews();
  // Runs `command` at once when the playlist is saved, else after a confirmed save.
  void runAfterSaving(std::function<void()> command);
  UserDefaults& defaults() const;

  NotificationCenter& center_;
  UserDefaults* defaults_;
  // False once the window is gone; completions that come back later check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Prompts prompts_;
  bool viewDisabled_ = false;
  bool refreshingDropdown_ = false;
  std::vector<std::shared_ptr<HXAVPlaylist>> playlists_;
  std::shared_ptr<HXAVPlaylist> placeholderPlaylist_;
  std::shared_ptr<HXAVPlaylist> selectedPlaylist_;
  std::string playlistInfoString_;

  QWidget* mainView_ = nullptr;
  HXPlaylistDisplayViewController* playlistDisplay_ = nullptr;
  QComboBox* dropdown_ = nullptr;
  QLabel* infoLabel_ = nullptr;
  QMenu* loadMenu_ = nullptr;
  QMenu* portMenu_ = nullptr;
  QPushButton* disableViewButton_ = nullptr;
  QProgressBar* disableViewProgressIndicatorLarge_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  std::vector<std::pair<std::string, QPushButton*>> buttons_;
  ScopedObserver doubleClickObserver_;
  ScopedObserver openFileDialogObserver_;
  ScopedObserver ffmpegReadyObserver_;
};
