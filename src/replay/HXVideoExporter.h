// The process's video export: the operator's export of a clip or playlist to an MP4 file
// (one at a time, with progress and cancel) and the temporary export of a social post's
// video (trimmed, a roll joined on, recompressed by the ffmpeg program when it is
// there). Export windows reach it through handlers the user interface installs. Any
// thread; the export's own state is guarded by mutex_.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class HXAVExportSession;
class HXFFmpegUtils;
class HXVideoAsset;
struct HXSocialFileInfo;

class HXVideoExporter {
 public:
  struct Options {
    HXFFmpegUtils* ffmpeg = nullptr;  // HXFFmpegUtils::sharedManager()
    std::string tempFolder;           // HXUtils::userTempPath()
    // Runs work on the main thread; empty: the main queue.
    std::function<void(std::function<void()>)> onMain;
  };

  static HXVideoExporter& sharedManager();
  static std::unique_ptr<HXVideoExporter> create(Options options);
  ~HXVideoExporter();
  HXVideoExporter(const HXVideoExporter&) = delete;
  HXVideoExporter& operator=(const HXVideoExporter&) = delete;

  // --- Export to file
  // True while an export writes its file: quitting then would leave it truncated.
  bool exporting() const { return exporting_.load(); }
  bool canExport() const { return !exporting(); }
  // Kept for callers that mark an export of their own.
  void setExporting(bool exporting) { exporting_.store(exporting); }
  // 0 to 1, as of the last updateProgress().
  double progress() const { return progress_.load(); }
  std::string file() const;
  std::shared_ptr<HXVideoAsset> currentVideoAsset() const;
  void setCurrentVideoAsset(std::shared_ptr<HXVideoAsset> asset);

  // Starts writing `asset` (its trimmed range; a playlist package as one joined clip) at
  // the 1280 x 720 preset into folder/name. False when an export runs or the file exists.
  bool exportVideoAsset(const std::shared_ptr<HXVideoAsset>& asset, const std::string& folder,
                        const std::string& name);
  void cancelExport();
  // Copies the running export's progress (the window's 0.1 s timer calls it).
  void updateProgress();
  // Blocks until every export started (also a cancelled one) has ended.
  void waitForExport();
  // Called after exporting, progress or file changed (any thread).
  void setStateObserver(std::function<void()> observer);

  // --- The window (main thread); the user interface installs how it opens and closes.
  void setOpenWindowHandler(std::function<void()> handler);
  void setCloseWindowHandler(std::function<void()> handler);
  void openWindow() const;
  void openWindowWithVideoAsset(std::shared_ptr<HXVideoAsset> asset);
  void closeWindow();

  // --- Temporary export for social posts
  using FileCallback = std::function<void(const std::string& path)>;
  using PercentCallback = std::function<void(float percent)>;
  // `callback` runs exactly once: with the finished file, or with an empty path when no
  // usable file came out. A failed step never hands over its partial output: the result
  // of the last step that succeeded is handed over instead.
  void exportTemporary(const HXSocialFileInfo& info, FileCallback callback, PercentCallback progress);
  // "<temp folder>/<unique>.mp4".
  std::string tmpFile() const;
  static std::string uniqueMP4();
  // The ffmpeg arguments of the recompression of `input` into `output`.
  static std::vector<std::string> socialTranscodeArguments(const std::string& input, const std::string& output);

 private:
  explicit HXVideoExporter(Options options);
  void setExporter(std::shared_ptr<HXAVExportSession> session);
  void notifyState();
  void onMain(std::function<void()> work) const;

  Options options_;
  std::atomic<bool> exporting_{false};
  std::atomic<double> progress_{0.0};
  mutable Mutex mutex_;
  std::shared_ptr<HXAVExportSession> exporter_ GUARDED_BY(mutex_);
  // The exports started, also cancelled ones that are still winding down.
  std::vector<std::weak_ptr<HXAVExportSession>> sessions_ GUARDED_BY(mutex_);
  // Counts the exports started; an export's end acts only while it is the latest.
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  std::string file_ GUARDED_BY(mutex_);
  std::shared_ptr<HXVideoAsset> currentVideoAsset_ GUARDED_BY(mutex_);
  std::function<void()> stateObserver_ GUARDED_BY(mutex_);
  std::function<void()> openWindow_ GUARDED_BY(mutex_);
  std::function<void()> closeWindow_ GUARDED_BY(mutex_);
};
