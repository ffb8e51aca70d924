/*
 * Runs the ffmpeg program, and its prober, as child processes built from argument vectors. The
 * HXExtraUtil base decides which program is used; setupAndUpdate() installs one when needed and
 * posts the outcome. args() assembles each job's vector, and run() refuses to start without a
 * program or when the output path is taken. It launches the child with merged output, feeding each
 * chunk to a progress handler or the log, and removes a failed job's partial file before the
 * completion runs. identify(), checkForHDR() and durationSeconds() block for at most 60 seconds
 * each, and the prober is used only beside the packaged program.
 */
#include "encoding/HXFFmpegUtils.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "encoding/HXFFmpegOptions.h"
#include "encoding/HXFFmpegProgressHandler.h"
#include "foundation/HXExtrasManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  // Used only for log lines, with no quoting: {"-y", "-i", "a b"} becomes "-y, -i, a b".
  for (const auto& a : arguments) text += (text.empty() ? "" : ", ") + a;
  return text;
}

// "file:///a%20b.mov" and "/a%20b.mov" both become "/a b.mov".
std::string pathFromUrl(std::string text) {
  if (text.rfind("file://", 0) == 0) text.erase(0, 7);
  for (size_t at = text.find("%20"); at != std::string::npos; at = text.find("%20", at + 1)) text.replace(at, 3, " ");
  return text;
}

}  // namespace

HXFFmpegUtils& HXFFmpegUtils::sharedManager() {
  // Released and never destroyed, built with default options.
  static HXFFmpegUtils* instance = create(Options{}).release();
  return *instance;
}

std::unique_ptr<HXFFmpegUtils> HXFFmpegUtils::create(Options options) {
  return std::unique_ptr<HXFFmpegUtils>(new HXFFmpegUtils(std::move(options)));
}

HXFFmpegUtils::HXFFmpegUtils(Options options)
    : HXExtraUtil(options.extras ? *options.extras : HXExtrasManager::sharedManager(), kExecutable, {},
                  options.systemProgram),
      options_(std::move(options)) {}

HXFFmpegUtils::~HXFFmpegUtils() = default;

NotificationCenter& HXFFmpegUtils::center() const {
  return options_.center ? *options_.center : NotificationCenter::defaultCenter();
}

void HXFFmpegUtils::setupAndUpdate(const std::optional<std::string>& version) {
  HXExtraUtil::setupAndUpdate(version);
  // An empty path after the base set-up means neither program is usable, so the download is
  // installed, from the manager's source when it names one.
  if (programPath().empty()) {
    const std::string source = manager_.downloadPath(kExecutable);
    ensureInstalled(source.empty() ? kDownloadPath : source, 5);
  }
  // Ready only when a program path exists after the install attempt.
  ready_.store(!programPath().empty());
  if (!ready()) HXLogError("Something went wrong, failed to get {}", kExecutable);
  // Also on failure: a window waiting for the program must learn that it will not come.
  center().post(kReadyNotification, nullptr, nlohmann::json{{"ready", ready()}});
}

std::string HXFFmpegUtils::probePath() const {
  const std::string program = programPath();
  // A downloaded program gets no prober: checkForHDR() then falls back to identify() and
  // durationSeconds() answers nullopt.
  if (program.empty() || program != options_.systemProgram) return {};
  return ::access(options_.systemProbe.c_str(), X_OK) == 0 ? options_.systemProbe : std::string();
}

std::vector<std::string> HXFFmpegUtils::args(const std::string& text, const std::string& input,
                                             const std::string& output, const HXFFmpegOptions* options) {
  // "-y" answers ffmpeg's overwrite question in advance; run() has already refused an existing
  // output.
  std::vector<std::string> arguments = {"-y", "-i", input};
  if (text.size() > 1) {
    size_t start = 0;
    while (true) {
      const size_t space = text.find(' ', start);
      // For the last word, space is npos and substr takes the rest: "-codec copy" gives "-codec"
      // then "copy".
      arguments.push_back(text.substr(start, space - start));
      if (space == std::string::npos) break;
      start = space + 1;
    }
  }
  if (options) options->appendTo(arguments);
  // The output goes last, after every option.
  arguments.push_back(output);
  return arguments;
}

std::string HXFFmpegUtils::remuxArguments(const std::string& input) {
  const std::string extension = fs::path(input).extension().string();
  // extension() keeps the dot and the test looks for a substring: "a.ts" and "a.m3u8" get the ADTS
  // arguments, "a.mov" a plain copy.
  const bool adts = extension.find("m3u8") != std::string::npos || extension.find("ts") != std::string::npos;
  return adts ? kRemuxAdtsArguments : kRemuxArguments;
}

std::shared_ptr<Process> HXFFmpegUtils::remux(const std::string& input, const std::string& output,
                                              Completion completion, Progress progress) {
  return run(args(remuxArguments(input), input, output, nullptr), output, std::move(completion), std::move(progress),
             "remux");
}

std::shared_ptr<Process> HXFFmpegUtils::transcode(const std::string& input, const std::string& output,
                                                  const HXFFmpegOptions* options, Completion completion,
                                                  Progress progress) {
  return run(args(kTranscodeArguments, input, output, options), output, std::move(completion), std::move(progress),
             "transcode");
}

std::shared_ptr<Process> HXFFmpegUtils::imageConvert(const std::string& input, const std::string& output,
                                                     const HXFFmpegOptions* options, Completion completion,
                                                     Progress progress) {
  std::error_code ec;
  // Only a regular file is removed; a directory or other entry at `output` still makes run()
  // refuse.
  if (fs::is_regular_file(output, ec)) fs::remove(output, ec);
  return run(args("", input, output, options), output, std::move(completion), std::move(progress), "imageConvert");
}

std::shared_ptr<Process> HXFFmpegUtils::run(const std::vector<std::string>& arguments, const std::string& output,
                                            Completion completion, Progress progress, const char* name) {
  const std::string program = programPath();
  std::error_code ec;
  // An output that starts with "-" would be read as an option, not as a file.
  if (program.empty() || output.empty() || output[0] == '-' || fs::exists(fs::symlink_status(output, ec))) {
    HXLogError("{} failed, either missing binary or outfile already exists", name);
    if (completion) completion(false);
    return nullptr;
  }
  Process::Options options;
  options.executable = program;
  options.arguments = arguments;
  // ffmpeg writes its "Duration:" and "time=" lines to its error output, which the progress
  // handler must see.
  options.mergeStderr = true;
  Process::OutputHandler onOutput;
  if (progress) {
    // One handler per job, owned by the output callback, so its partial line and duration survive
    // between chunks.
    auto handler = std::make_shared<HXFFmpegProgressHandler>(std::move(progress));
    onOutput = [handler](const std::string& chunk) { handler->update(chunk); };
  } else {
    onOutput = [](const std::string& chunk) { HXLogInfo("({})\n{}", kExecutable, chunk); };
  }
  HXLogInfo("Launch: [{}] args: [{}]", program, joined(arguments));
  const std::string jobName = name;
  return Process::launch(
      options,
      [output, jobName, completion = std::move(completion)](const Process::Result& result) {
        std::error_code ec;
        // Success needs both a zero exit and a regular file at `output`.
        bool ok = result.succeeded() && fs::is_regular_file(output, ec);
        // Only a started child can have made the file, since run() refused one already there.
        if (!ok && result.started) {
          // The program made this file (the job refuses an existing one): what is left
          // of a failed run is no result.
          HXLogError("{} failed: ffmpeg {} {}", jobName, result.exited ? "exited with" : "ended by signal",
                     result.exited ? result.exitStatus : result.signal);
          fs::remove(output, ec);
        }
        if (completion) completion(ok);
      },
      std::move(onOutput));
}

void HXFFmpegUtils::cancel(const std::shared_ptr<Process>& job) {
  // A null or ended job is left alone.
  if (!job || !job->isRunning()) return;
  HXLogInfo("Cancel: ffmpeg job {}", job->pid());
  job->terminate();
}

std::optional<std::string> HXFFmpegUtils::identify(const std::vector<std::string>& arguments) {
  const std::string program = programPath();
  if (program.empty()) {
    HXLogError("{} failed, either missing binary or outfile already exists", __func__);
    return std::nullopt;
  }
  HXLogInfo("Launch: [{}] args: [{}]", program, joined(arguments));
  Process::Options options;
  options.executable = program;
  options.arguments = arguments;
  options.timeout = std::chrono::seconds(60);
  // With only an input, ffmpeg prints the stream description on its error output; the exit status
  // is not looked at.
  return Process::run(options).standardError;
}

bool HXFFmpegUtils::checkForHDR(const std::string& fileUrl) {
  const std::string path = pathFromUrl(fileUrl);
  const std::string probe = probePath();
  if (probe.empty()) {
    // Only the downloaded program passed the checks: read its own description.
    const auto text = identify({"-hide_banner", "-i", path});
    return text && (text->find("yuv420p10le(tv, bt2020nc/bt2020/unknown)") != std::string::npos ||
                    text->find("smpte2084") != std::string::npos || text->find("arib-std-b67") != std::string::npos);
  }
  Process::Options options;
  options.executable = probe;
  options.arguments = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                       "stream=pix_fmt,color_transfer,color_primaries", "-of", "json", "-i", path};
  options.timeout = std::chrono::seconds(60);
  const auto result = Process::run(options);
  // Parses without exceptions: bad output gives a discarded value, which fails the object test
  // below.
  const auto info = nlohmann::json::parse(result.standardOutput, nullptr, false);
  if (!result.succeeded() || !info.is_object() || !info.contains("streams") || !info["streams"].is_array() ||
      info["streams"].empty()) {
    HXLogError("Error when checking for HDR track in {}: {}", fileUrl, result.standardError);
    return false;
  }
  const auto& stream = info["streams"][0];
  // Absent fields read as empty strings.
  const std::string transfer = stream.value("color_transfer", "");
  const std::string primaries = stream.value("color_primaries", "");
  const std::string pixFmt = stream.value("pix_fmt", "");
  if (transfer == "smpte2084" || transfer == "arib-std-b67") return true;
  // "yuv420p10le" with "bt2020" primaries counts as HDR; "yuv420p" with "bt2020" does not.
  const bool deep = pixFmt.find("10") != std::string::npos || pixFmt.find("12") != std::string::npos;
  return deep && primaries == "bt2020";
}

std::optional<double> HXFFmpegUtils::durationSeconds(const std::string& path) {
  const std::string probe = probePath();
  if (probe.empty()) return std::nullopt;
  Process::Options options;
  options.executable = probe;
  options.arguments = {"-v", "error", "-show_entries", "format=duration", "-of", "json", "-i", path};
  options.timeout = std::chrono::seconds(60);
  const auto result = Process::run(options);
  const auto info = nlohmann::json::parse(result.standardOutput, nullptr, false);
  if (!result.succeeded() || !info.is_object() || !info.contains("format") || !info["format"].is_object())
    return std::nullopt;
  const std::string text = info["format"].value("duration", "");
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // Rejects empty text, text that is not a number, zero, negative values and NaN; "N/A" parses
  // nothing, so it gives nullopt.
  if (text.empty() || end == text.c_str() || !(seconds > 0.0)) return std::nullopt;
  return seconds;
}
