/*
 * Turns clips into files in two ways. exportVideoAsset writes the chosen clip to a named file with
 * the 1280x720 preset, tracks it as the single running export in exporter_, and from its
 * completion clears that and closes the window; a generation count keeps a late completion from
 * touching a newer export. exportTemporary builds a posting file in chained steps carried by a
 * shared TemporaryExport: the trimmed, optionally watermarked clip, then the clip joined with its
 * roll, then an extra transcode when the transcoder is ready, each completion starting the next.
 */
#include "replay/HXVideoExporter.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "encoding/HXFFmpegOptions.h"
#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXUtils.h"
#include "mixer/CompositeImage.h"
#include "mixer/ImageRenderer.h"
#include "overlays/HXWatermark.h"
#include "overlays/HXWatermarkUtils.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "replay/HXAVExportSession.h"
#include "replay/HXAVPlaylist.h"
#include "replay/HXAVUtils.h"
#include "replay/HXSocialFileInfo.h"
#include "replay/HXVideoAsset.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSocialFps = 30;
constexpr int64_t kSocialVideoBitrate = 2500000;

HXFFmpegOptions socialOptions() {
  HXFFmpegOptions options;
  options.setFps(kSocialFps);
  options.setVideo_bitrate(kSocialVideoBitrate);
  return options;
}

// The asset as an export source: a clip file, or a playlist package joined into one.
struct Source {
  std::string asset;
  std::optional<HXAssetComp> composition;
};

// A folder that cannot be opened as a playlist stays a plain path with no composition.
Source sourceFor(const std::string& path) {
  Source source{path, std::nullopt};
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    if (auto playlist = HXAVPlaylist::create(path)) source.composition = HXAVUtils::compositionFromAssets(playlist->getAssets());
  }
  return source;
}

// Burns `watermark` into each picture of an export (on the export's own thread).
std::function<std::shared_ptr<PixelBuffer>(const std::shared_ptr<PixelBuffer>&)> watermarkFilter(
    std::shared_ptr<const HXWatermark> watermark) {
  // One renderer serves every picture of an export; any failed stage returns null instead of a
  // picture.
  auto renderer = std::make_shared<ImageRenderer>();
  return [watermark, renderer](const std::shared_ptr<PixelBuffer>& canvas) -> std::shared_ptr<PixelBuffer> {
    auto image = std::make_shared<Image>();
    image->pixels = canvas;
    image->extent = Rect2D::make(0, 0, canvas->width(), canvas->height());
    const auto frame = CompositeImage::withImage(image, true);
    const auto marked = frame ? HXWatermarkUtils::applyWatermarkToCIImage(*watermark, frame) : nullptr;
    auto out = PixelBuffer::create(canvas->width(), canvas->height(), kPixelFormatBGRA);
    if (!marked || !out || !renderer->render(*marked, *out)) return nullptr;
    return out;
  };
}

// The steps of one temporary export, carried from one completion to the next.
struct TemporaryExport {
  HXVideoExporter::FileCallback callback;
  HXVideoExporter::PercentCallback progress;
  int steps = 1;
  int step = 1;
  int share = 100;
  std::vector<std::string> intermediates;

  // Maps one step's percent onto the whole job. Example: 3 steps give a share of 33; step 2 at 50
  // % reports 50 / 3 + 33, about 49.7.
  void report(float stepPercent) const {
    if (progress) progress(stepPercent / static_cast<float>(steps) + static_cast<float>((step - 1) * share));
  }
  // Hands over `file` (empty: nothing usable) and deletes every intermediate file.
  void finish(const std::string& file) {
    for (const auto& f : intermediates) {
      std::error_code ec;
      // The file being handed over is kept even when it is also listed.
      if (f != file) fs::remove(f, ec);
    }
    intermediates.clear();
    if (callback) callback(file);
    // Cleared so a second finish cannot call the receiver again.
    callback = nullptr;
  }
};

}  // namespace

HXVideoExporter& HXVideoExporter::sharedManager() {
  // The released object is never deleted, so no destructor runs for the shared instance.
  static auto* exporter = create(Options{}).release();  // lives for the process
  return *exporter;
}

std::unique_ptr<HXVideoExporter> HXVideoExporter::create(Options options) {
  return std::unique_ptr<HXVideoExporter>(new HXVideoExporter(std::move(options)));
}

HXVideoExporter::HXVideoExporter(Options options) : options_(std::move(options)) {}

HXVideoExporter::~HXVideoExporter() {
  // Cancelling and then waiting means destruction does not return while a recorded session is
  // still running.
  cancelExport();
  waitForExport();
}

void HXVideoExporter::onMain(std::function<void()> work) const {
  if (options_.onMain)
    options_.onMain(std::move(work));
  else
    DispatchQueue::main()->async(std::move(work));
}

std::string HXVideoExporter::file() const {
  MutexLock lock(mutex_);
  return file_;
}

std::shared_ptr<HXVideoAsset> HXVideoExporter::currentVideoAsset() const {
  MutexLock lock(mutex_);
  return currentVideoAsset_;
}

void HXVideoExporter::setCurrentVideoAsset(std::shared_ptr<HXVideoAsset> asset) {
  MutexLock lock(mutex_);
  currentVideoAsset_ = std::move(asset);
}

void HXVideoExporter::setStateObserver(std::function<void()> observer) {
  MutexLock lock(mutex_);
  stateObserver_ = std::move(observer);
}

void HXVideoExporter::notifyState() {
  std::function<void()> observer;
  {
    MutexLock lock(mutex_);
    observer = stateObserver_;
  }
  if (observer) observer();
}

void HXVideoExporter::setOpenWindowHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  openWindow_ = std::move(handler);
}

void HXVideoExporter::setCloseWindowHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  closeWindow_ = std::move(handler);
}

void HXVideoExporter::openWindow() const {
  std::function<void()> open;
  {
    MutexLock lock(mutex_);
    open = openWindow_;
  }
  if (open) open();
}

void HXVideoExporter::openWindowWithVideoAsset(std::shared_ptr<HXVideoAsset> asset) {
  setCurrentVideoAsset(std::move(asset));
  openWindow();
}

void HXVideoExporter::closeWindow() {
  std::function<void()> close;
  {
    MutexLock lock(mutex_);
    close = closeWindow_;
    currentVideoAsset_.reset();
  }
  if (close) close();
}

void HXVideoExporter::setExporter(std::shared_ptr<HXAVExportSession> session) {
  {
    MutexLock lock(mutex_);
    // Clearing the session also clears the file name; progress restarts at 0 in either case.
    if (!session) file_.clear();
    exporting_.store(session != nullptr);
    exporter_ = std::move(session);
  }
  progress_.store(0.0);
  notifyState();
}

bool HXVideoExporter::exportVideoAsset(const std::shared_ptr<HXVideoAsset>& asset, const std::string& folder,
                                       const std::string& name) {
  if (!asset) return false;
  const std::string dest = (fs::path(folder) / name).string();
  std::error_code ec;
  uint64_t generation = 0;
  {
    MutexLock lock(mutex_);
    // Refused while another export runs or when anything, even a dangling link, already sits at
    // the destination.
    if (exporter_ || exporting_.load() || fs::exists(fs::symlink_status(dest, ec))) return false;
    file_ = name;
    exporting_.store(true);
    // Each accepted export gets a new generation, which its completion compares with the current
    // one.
    generation = ++generation_;
  }
  Source source = sourceFor(asset->url());
  HXAVUtils::TimeRange range;
  const MediaTime start = asset->startTime();
  const MediaTime end = asset->endTime();
  // Only a numeric trim with its end after its start narrows the export; otherwise the range keeps
  // its defaults.
  if (start.isNumeric() && end.isNumeric() && end > start) {
    range.start = start;
    range.duration = end - start;
  }
  std::shared_ptr<HXAVExportSession> session;
  auto ended = [this, generation](bool ok) {
    if (ok)
      HXLogInfo("Export success");
    else
      HXLogError("Export failed");
    {
      // A cancelled export that ends after the next one started leaves that one alone.
      MutexLock lock(mutex_);
      if (generation != generation_) return;
    }
    setExporter(nullptr);
    onMain([this] { closeWindow(); });
  };
  session = HXAVUtils::exportClip(source.asset, source.composition, HXAVUtils::kPreset1280x720, range, dest,
                                  [ended] { ended(true); }, [ended] { ended(false); });
  {
    MutexLock lock(mutex_);
    // A session that is no longer exporting by now is not made current, so cancelExport and
    // updateProgress cannot reach it.
    if (session->status() == HXAVExportSession::Status::Exporting) exporter_ = session;
    // Finished sessions drop out of the weak list that waitForExport walks.
    std::erase_if(sessions_, [](const auto& s) { return s.expired(); });
    sessions_.push_back(session);
  }
  progress_.store(0.0);
  notifyState();
  return true;
}

void HXVideoExporter::cancelExport() {
  std::shared_ptr<HXAVExportSession> session;
  {
    MutexLock lock(mutex_);
    session = exporter_;
  }
  if (!session) return;
  HXLogInfo("Export canceled");
  session->cancelExport();
  // setExporter(nullptr) resets the state at once; the session's own completion may still run
  // later.
  setExporter(nullptr);
}

void HXVideoExporter::updateProgress() {
  std::shared_ptr<HXAVExportSession> session;
  {
    MutexLock lock(mutex_);
    session = exporter_;
  }
  if (!session) return;
  progress_.store(session->progress());
  notifyState();
}

void HXVideoExporter::waitForExport() {
  std::vector<std::weak_ptr<HXAVExportSession>> sessions;
  {
    MutexLock lock(mutex_);
    // The list is copied so the waits run without mutex_, which each completion needs.
    sessions = sessions_;
  }
  // A session's completion clears the exporter before its wait ends.
  for (const auto& weak : sessions)
    if (auto session = weak.lock()) session->waitUntilFinished();
}

std::string HXVideoExporter::uniqueMP4() {
  std::random_device device;
  std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device());
  const uint64_t a = random(), b = random();
  char text[64];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX.mp4", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return text;
}

std::string HXVideoExporter::tmpFile() const {
  const std::string folder = options_.tempFolder.empty() ? HXUtils::userTempPath() : options_.tempFolder;
  std::error_code ec;
  // Errors from making the folder are ignored here.
  fs::create_directories(folder, ec);
  return (fs::path(folder) / uniqueMP4()).string();
}

std::vector<std::string> HXVideoExporter::socialTranscodeArguments(const std::string& input, const std::string& output) {
  const HXFFmpegOptions options = socialOptions();
  return HXFFmpegUtils::args(HXFFmpegUtils::kTranscodeArguments, input, output, &options);
}

void HXVideoExporter::exportTemporary(const HXSocialFileInfo& info, FileCallback callback, PercentCallback progress) {
  HXFFmpegUtils& ffmpeg = options_.ffmpeg ? *options_.ffmpeg : HXFFmpegUtils::sharedManager();
  auto job = std::make_shared<TemporaryExport>();
  job->callback = std::move(callback);
  job->progress = std::move(progress);
  // Example: a roll and a ready transcoder give 3 steps (share 33); no roll and no transcoder give
  // 1 step (share 100).
  job->steps = 2 - (info.roll ? 0 : 1) + (ffmpeg.ready() ? 1 : 0);
  job->share = 100 / job->steps;

  // Recompression of `file`, the result of the steps so far.
  auto recompress = [this, job, &ffmpeg](const std::string& file) {
    // Without a transcoder the current file is the job's result as it stands.
    if (!ffmpeg.ready()) {
      job->finish(file);
      return;
    }
    const std::string out = tmpFile();
    HXLogInfo("FFmpeg available, adding extra compression");
    const HXFFmpegOptions options = socialOptions();
    ffmpeg.transcode(
        file, out, &options,
        [job, file, out](bool ok) {
          if (ok) {
            HXLogInfo("FFmpeg Export Successful -> Video saved to [{}]", out);
            // Only on success does the input become an intermediate, so finish deletes it.
            job->intermediates.push_back(file);
            job->finish(out);
          } else {
            // The transcoder failed: the file it was given is the result, never its output.
            HXLogError("FFmpeg Export Failed -> keeping [{}]", file);
            job->finish(file);
          }
        },
        [job](float percent) { job->report(percent); });
  };

  Source source = sourceFor(info.asset);
  HXAVExportSession::Request base;
  if (info.watermark) {
    // The watermark is laid out on the 1280 x 720 canvas: a plain clip becomes a
    // one-clip composition of that size first.
    if (!source.composition) source.composition = HXAVUtils::compositionFromAssets({info.asset});
    // The filter is set only in this first request; the roll export below gets an empty request,
    // so the watermark is not burnt in twice.
    base.pictureFilter = watermarkFilter(info.watermark);
  }
  HXAVUtils::TimeRange range{info.start, info.duration};
  const std::string first = tmpFile();
  auto exportStep = [job](HXAVExportSession::Request request, const std::string& asset,
                          const std::optional<HXAssetComp>& comp, HXAVUtils::TimeRange r, const std::string& dest,
                          std::function<void()> success, std::function<void()> failure) {
    request.asset = asset;
    request.composition = comp;
    request.preset = HXAVUtils::kPreset1280x720;
    // Only a positive numeric duration trims the request; zero or an invalid duration keeps the
    // whole source and ignores the start as well.
    if (r.duration.isNumeric() && r.duration > MediaTime::zero()) {
      request.start = r.start;
      request.duration = r.duration;
    }
    request.outputURL = dest;
    // Session progress arrives as a fraction and is scaled to percent before the job maps it.
    request.onProgress = [job](float p) { job->report(p * 100.0f); };
    auto session = HXAVExportSession::create(std::move(request));
    // The completion reads the error text through a raw pointer instead of holding the session.
    session->exportAsynchronously([success = std::move(success), failure = std::move(failure),
                                   raw = session.get(), dest](HXAVExportSession::Status status) {
      if (status == HXAVExportSession::Status::Completed) {
        HXLogInfo("Export Successful -> Video saved to [{}]", dest);
        success();
      } else {
        HXLogError("Export Failed -> [{}]", raw->errorText());
        failure();
      }
    });
  };

  const auto roll = info.roll;
  // When this first export fails the job ends with an empty file name and no later step runs.
  exportStep(
      base, source.asset, source.composition, range, first,
      [this, job, first, roll, recompress, exportStep] {
        // Each finished step advances the counter before the next starts, so later reports land in
        // the next share.
        job->step += 1;
        if (!roll) {
          recompress(first);
          return;
        }
        HXLogInfo("Adding {} to video", roll->typeName());
        const bool pre = roll->type == HXSocialFileInfo::RollType::PreRoll;
        // A pre-roll is placed before the clip, a post-roll after it.
        auto joined = HXAVUtils::compositionFromAssets(pre ? std::vector<std::string>{roll->path, first}
                                                           : std::vector<std::string>{first, roll->path});
        if (!joined || joined->comp().size() < 2) {
          // A roll that cannot be joined is left out.
          recompress(first);
          return;
        }
        const std::string second = tmpFile();
        // This export takes only the joined composition with a default request and range; the trim
        // and watermark are already in first.
        exportStep(
            {}, {}, joined, {}, second,
            [job, first, second, roll, recompress] {
              job->step += 1;
              job->intermediates.push_back(first);
              HXLogInfo("{} added", roll->type == HXSocialFileInfo::RollType::PreRoll ? "Pre-Roll" : "Post-Roll");
              recompress(second);
            },
            // The joined export failed and left nothing: the clip without its roll.
            [recompress, first] { recompress(first); });
      },
      [job] { job->finish({}); });
}
