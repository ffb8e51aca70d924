// The ffmpeg program as a child process for the file jobs the live pipeline does not do
// itself: remux into MP4, transcode into H.264/AAC MP4, image conversion, a file's
// stream description and the HDR check. The program is the extras folder's verified
// download, else the system's packaged one (HXExtraUtil decides); a job runs only when
// one of them passed those checks, always from an argument vector, never a shell.
// Any thread: jobs keep no shared state; completions and progress run on the job's
// reader thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/HXExtraUtil.h"

class HXExtrasManager;
class HXFFmpegOptions;
class NotificationCenter;
class Process;

class HXFFmpegUtils : public HXExtraUtil {
 public:
  static constexpr const char* kExecutable = "ffmpeg";
  // Posted (no object) when set-up has ended, also when it failed: observers read
  // ready(). User info {"ready": bool}.
  static constexpr const char* kReadyNotification = "HXFFmpegUtils.ready";
  static constexpr const char* kDownloadPath = "Extras/OSX/FFmpeg/ffmpeg.zip";
  static constexpr const char* kRemuxArguments = "-codec copy";
  static constexpr const char* kRemuxAdtsArguments = "-bsf:a aac_adtstoasc -codec copy";
  static constexpr const char* kTranscodeArguments =
      "-strict -2 -c:v libx264 -profile:v main -level:v 4.1 -preset fast -c:a aac -ar 48000 -ac 2 -pix_fmt yuv420p";

  struct Options {
    HXExtrasManager* extras = nullptr;   // HXExtrasManager::sharedManager()
    NotificationCenter* center = nullptr;  // NotificationCenter::defaultCenter()
    // The packaged programs used when no verified download is installed.
    std::string systemProgram = "/usr/bin/ffmpeg";
    std::string systemProbe = "/usr/bin/ffprobe";
  };

  // Completion: whether the program exited with status 0 and left its output file.
  // A failed job's partial output is deleted before the completion runs.
  using Completion = std::function<void(bool succeeded)>;
  using Progress = std::function<void(float percent)>;

  static HXFFmpegUtils& sharedManager();
  static std::unique_ptr<HXFFmpegUtils> create(Options options);
  ~HXFFmpegUtils() override;

  // Makes the program usable (the packaged one, else the verified download) and posts
  // kReadyNotification in either case. Blocks while downloading.
  void setupAndUpdate(const std::optional<std::string>& version) override;
  bool ready() const { return ready_.load(); }
  void setReady(bool ready) { ready_.store(ready); }

  // Each job answers the running child (its caller may wait for or terminate it), or
  // null after calling `completion` with false at once when the program is missing or
  // something exists at `output`.
  std::shared_ptr<Process> remux(const std::string& input, const std::string& output, Completion completion,
                                 Progress progress);
  std::shared_ptr<Process> transcode(const std::string& input, const std::string& output,
                                     const HXFFmpegOptions* options, Completion completion, Progress progress);
  // An existing output is replaced.
  std::shared_ptr<Process> imageConvert(const std::string& input, const std::string& output,
                                        const HXFFmpegOptions* options, Completion completion, Progress progress);
  // The program's error output for `arguments`; nullopt when it is missing. Blocks.
  std::optional<std::string> identify(const std::vector<std::string>& arguments);
  // Whether the first video stream is HDR (PQ or HLG transfer, or 10-bit BT.2020),
  // from the prober's stream information. Accepts a path or a file URL. Blocks.
  bool checkForHDR(const std::string& fileUrl);
  // The container duration the prober reads; nullopt when it cannot. Blocks.
  std::optional<double> durationSeconds(const std::string& path);

  // Stops a running job: the program is asked to end, the job then completes as failed
  // and its partial output is deleted. Nothing for a null or ended job.
  static void cancel(const std::shared_ptr<Process>& job);

  // The common runner; `name` labels its log lines.
  std::shared_ptr<Process> run(const std::vector<std::string>& arguments, const std::string& output,
                               Completion completion, Progress progress, const char* name = "run");
  // "-y" "-i" input, the words of `text` (split at single spaces; ignored when it has one
  // character or none), the options' arguments, the output.
  static std::vector<std::string> args(const std::string& text, const std::string& input, const std::string& output,
                                       const HXFFmpegOptions* options);
  // The remux argument text for an input (ADTS-to-ASC for "m3u8" and "ts" extensions).
  static std::string remuxArguments(const std::string& input);
  // The prober for this program: the packaged one when the packaged program serves;
  // empty when none passed the checks.
  std::string probePath() const;

 private:
  explicit HXFFmpegUtils(Options options);
  NotificationCenter& center() const;

  Options options_;
  std::atomic<bool> ready_{false};
};
