/*
 * Builds local .flv recordings: the static helpers turn a folder and a name into a path, move to a
 * numbered name when a recording already occupies it, and write the path as a percent-escaped file
 * URL. An instance holds the state of the create/edit window, meaning title, edit mode, name,
 * folder and preset. showCreate and showEdit fill that state, and create or save copy it onto a
 * new broadcast or the service's selected one through applyTo.
 */
#include "destinations/HXOfflineRecordingBuilder.h"

#include <filesystem>

#include <fmt/format.h>

#include "destinations/HXStreamingService.h"
#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"
#include "transport/HXBaseBroadcast.h"

namespace fs = std::filesystem;

namespace {

bool somethingAt(const std::string& path) {
  std::error_code ec;
  // symlink_status also counts a dangling link as taken; on an error the status is "not found", so
  // the result is false.
  return fs::exists(fs::symlink_status(path, ec));
}

// The streamer writes a recording under its name with the date and time put in, to the
// second: a start within the same second as an earlier one would write the same file.
bool recordingAt(const std::string& path) {
  // Both the plain path and the streamer's dated form of it count.
  return somethingAt(path) || somethingAt(HXUtils::dateStringAppender(path));
}

bool unreserved(unsigned char c) {
  // "/" stays unescaped so path separators survive in the URL.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string HXOfflineRecordingBuilder::correctedName(std::string_view typed) {
  std::string name(typed);
  // A typed "a/b" becomes "a_b", so the name cannot point into another folder.
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

std::string HXOfflineRecordingBuilder::fullOutputPath(const std::string& folder, const std::string& name) {
  // For example folder "/rec" and name "show" give "/rec/show.flv".
  return (fs::path(folder) / name).string() + ".flv";
}

std::string HXOfflineRecordingBuilder::fileUrlText(const std::string& path) {
  std::string text = "file://";
  for (const unsigned char c : path) {
    if (unreserved(c))
      text += static_cast<char>(c);
    else
      text += fmt::format("%{:02X}", c);
  }
  return text;
}

std::optional<std::string> HXOfflineRecordingBuilder::recordingPath(const HXBaseBroadcast& broadcast) {
  const auto url = broadcast.url();
  if (!url) return std::nullopt;
  auto path = url->path();
  // A broadcast without a URL, or with an empty path, has no recording path.
  if (!path || path->empty()) return std::nullopt;
  return path;
}

std::string HXOfflineRecordingBuilder::freeRecordingPath(const std::string& folder, const std::string& name) {
  const std::string wanted = fullOutputPath(folder, name);
  if (!recordingAt(wanted)) return wanted;
  std::string candidate;
  // With show.flv and show_1.flv taken this returns show_2.flv; the loop ends only when a free
  // name turns up.
  for (int n = 1;; ++n) {
    candidate = fullOutputPath(folder, fmt::format("{}_{}", name, n));
    if (!recordingAt(candidate)) break;
  }
  HXLogWarning("Recording file already exists: {}.  Recording to {}", wanted, candidate);
  return candidate;
}

bool HXOfflineRecordingBuilder::avoidExistingRecording(HXBaseBroadcast& broadcast) {
  const auto path = recordingPath(broadcast);
  // Returns false and leaves the URL unchanged when nothing occupies the current path.
  if (!path || !recordingAt(*path)) return false;
  const fs::path current(*path);
  const auto title = broadcast.title();
  // The name comes from the corrected title, or from the current file name without its extension
  // when there is no title.
  const std::string name = title && !title->empty() ? correctedName(*title) : current.stem().string();
  const std::string free = freeRecordingPath(current.parent_path().string(), name);
  broadcast.setUrl(HXUrl(fileUrlText(free)));
  return true;
}

HXOfflineRecordingBuilder::HXOfflineRecordingBuilder(std::string defaultFolder)
    : defaultFolder_(std::move(defaultFolder)), outputFolder_(defaultFolder_) {}

void HXOfflineRecordingBuilder::showCreate() {
  windowTitle_ = std::string(kCreateTitle);
  enableEditMode_ = false;
  eventName_ = std::string(kDefaultEventName);
  outputFolder_ = defaultFolder_;
}

void HXOfflineRecordingBuilder::showEdit(const HXBaseBroadcast& broadcast) {
  const std::string title = broadcast.title().value_or("");
  windowTitle_ = fmt::format("Edit '{}'", title);
  enableEditMode_ = true;
  eventName_ = title;
  // Without a recording path the folder from the previous use is kept.
  if (const auto path = recordingPath(broadcast)) outputFolder_ = fs::path(*path).parent_path().string();
  selectedEncoderConfig_ = broadcast.selectedEncoderConfig();
}

const std::string& HXOfflineRecordingBuilder::setEventName(std::string_view typed) {
  eventName_ = correctedName(typed);
  return eventName_;
}

void HXOfflineRecordingBuilder::setOutputFolder(std::string folder) {
  HXLogInfo("setting output path to: {}", fileUrlText(folder));
  outputFolder_ = std::move(folder);
}

void HXOfflineRecordingBuilder::setSelectedEncoderConfig(std::shared_ptr<HXEncoderConfig> config) {
  selectedEncoderConfig_ = std::move(config);
}

std::string HXOfflineRecordingBuilder::fullOutputPath() const { return fullOutputPath(outputFolder_, eventName_); }

void HXOfflineRecordingBuilder::applyTo(HXBaseBroadcast& broadcast) const {
  broadcast.setTitle(eventName_);
  // The free path is worked out at apply time, so the broadcast is never pointed at an existing
  // recording.
  broadcast.setUrl(HXUrl(fileUrlText(freeRecordingPath(outputFolder_, eventName_))));
  broadcast.setSelectedEncoderConfig(selectedEncoderConfig_);
}

std::shared_ptr<HXBaseBroadcast> HXOfflineRecordingBuilder::create(HXStreamingService& service) {
  // An empty name creates nothing.
  if (eventName_.empty()) return nullptr;
  auto broadcast = std::make_shared<HXBaseBroadcast>();
  applyTo(*broadcast);
  service.updateBroadcasts({broadcast, std::nullopt});
  return broadcast;
}

bool HXOfflineRecordingBuilder::save(HXStreamingService& service) {
  const auto broadcast = service.selectedBroadcast();
  if (!broadcast) {
    HXLogError("{}: No recording to save", service.name());
    return false;
  }
  // An empty name is restored from the broadcast's title, and nothing is applied.
  if (eventName_.empty()) {
    eventName_ = broadcast->title().value_or("");
    return false;
  }
  applyTo(*broadcast);
  return true;
}
