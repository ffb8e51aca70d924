// What the record-to-file window does apart from showing itself: the recording name
// (every "/" becomes "_"), the output folder, the preset, the output file path, and
// making or changing the recording broadcast of the service. Recording files are never
// overwritten: a name taken (the file, or its copy stamped with the current second as the
// streamer writes it) gets a numbered sibling ("name_1.flv", ...). The window and tests
// drive it; not shared (main queue).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class HXBaseBroadcast;
class HXEncoderConfig;
class HXStreamingService;

class HXOfflineRecordingBuilder {
 public:
  static constexpr std::string_view kDefaultEventName = "myStreamName";
  static constexpr std::string_view kCreateTitle = "Create Offline Recording";

  // The typed name with every "/" replaced by "_".
  static std::string correctedName(std::string_view typed);
  // `folder`/`name`.flv
  static std::string fullOutputPath(const std::string& folder, const std::string& name);
  // The file URL text of an absolute path, percent-encoded ("file:///a%20b/c.flv").
  static std::string fileUrlText(const std::string& path);
  // The file path of the broadcast's URL; none without a URL or path.
  static std::optional<std::string> recordingPath(const HXBaseBroadcast& broadcast);
  // `folder`/`name`.flv when that name is free, else the first free `name`_1.flv,
  // `name`_2.flv, ...; a change is logged.
  static std::string freeRecordingPath(const std::string& folder, const std::string& name);
  // When the broadcast's file name is taken, points it at the first free numbered file
  // for its title (logged) and answers true; otherwise leaves it alone.
  static bool avoidExistingRecording(HXBaseBroadcast& broadcast);

  // `defaultFolder`: where a new recording goes (the application passes
  // HXUtils::userOfflineStreamPath()).
  explicit HXOfflineRecordingBuilder(std::string defaultFolder);

  // A new recording: edit mode off, the default name, the default folder.
  void showCreate();
  // Editing `broadcast`: its title, the folder of its file and its preset.
  void showEdit(const HXBaseBroadcast& broadcast);

  const std::string& windowTitle() const { return windowTitle_; }
  bool enableEditMode() const { return enableEditMode_; }
  const std::string& eventName() const { return eventName_; }
  // Stores the corrected name and answers it (written back into the name field).
  const std::string& setEventName(std::string_view typed);
  const std::string& outputFolder() const { return outputFolder_; }
  // The folder clicked in the path control; logged.
  void setOutputFolder(std::string folder);
  std::shared_ptr<HXEncoderConfig> selectedEncoderConfig() const { return selectedEncoderConfig_; }
  void setSelectedEncoderConfig(std::shared_ptr<HXEncoderConfig> config);
  std::string fullOutputPath() const;

  // Create: with an empty name nothing happens (null); otherwise a new broadcast
  // (title, file URL, preset) becomes the service's only one.
  std::shared_ptr<HXBaseBroadcast> create(HXStreamingService& service);
  // Save an edit of the service's selected broadcast in place; with an empty name the
  // broadcast's title comes back as the name and false is answered (window stays open).
  bool save(HXStreamingService& service);

 private:
  void applyTo(HXBaseBroadcast& broadcast) const;

  const std::string defaultFolder_;
  std::string windowTitle_{kCreateTitle};
  bool enableEditMode_ = false;
  std::string eventName_{kDefaultEventName};
  std::string outputFolder_;
  std::shared_ptr<HXEncoderConfig> selectedEncoderConfig_;
};
