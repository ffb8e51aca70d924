// The create/edit window of the custom RTMP/UDP/SRT destination: event description,
// server address, stream name, optional user name and password, and the encoder preset.
// A save with an empty description or address, or whose address and stream name do not
// form a URL, is refused with an alert and stores nothing; a cancel stores nothing. The
// password goes to the keychain through the service, never into the stored record.
// GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "encoding/ui/HXEncoderConfigViewDelegate.h"
#include "foundation/ui/HXWindowController.h"

class HXEncoderConfig;
class HXEncoderConfigManager;
class HXEncoderConfigViewController;
class HXRTMPStreamingService;
class HXRtmpBroadcast;
class QLabel;
class QLineEdit;
class QPushButton;

class HXRtmpBroadcastWindowController : public HXWindowController, public HXEncoderConfigViewDelegate {
  Q_OBJECT

 public:
  static constexpr const char* kCreateTitle = "Create Broadcast";
  static constexpr const char* kErrorTitle = "Broadcast Error";
  static constexpr const char* kInvalidUrlTitle = "Invalid RTMP URL";

  // `service`: the destination the window saves into; `presets`: the preset store (null:
  // the shared one).
  HXRtmpBroadcastWindowController(std::weak_ptr<HXRTMPStreamingService> service, std::string presetName,
                                  HXEncoderConfigManager* presets = nullptr, QWidget* parent = nullptr);
  ~HXRtmpBroadcastWindowController() override;

  void showCreateWindow();
  void showEditWindow(const std::shared_ptr<HXRtmpBroadcast>& broadcast);
  // True when the broadcast was stored (and selected) and the window closed.
  bool saveButtonPressed();
  void cancelButtonPressed();

  // HXEncoderConfigViewDelegate
  void updateEncoderConfig(const std::shared_ptr<HXEncoderConfig>& config) override;
  QWidget* delegateWindow() override { return this; }

  const std::optional<std::string>& broadcastId() const { return broadcastId_; }
  const std::shared_ptr<HXEncoderConfig>& selectedEncoderConfig() const { return selectedEncoderConfig_; }
  QLineEdit* eventDescriptionTextField() const { return eventDescriptionTextField_; }
  QLineEdit* rtmpURLTextField() const { return rtmpURLTextField_; }
  QLineEdit* streamNameTextField() const { return streamNameTextField_; }
  QLineEdit* usernameTextField() const { return usernameTextField_; }
  QLineEdit* passwordSecureTextField() const { return passwordSecureTextField_; }
  HXEncoderConfigViewController* encoderViewController() const { return encoderViewController_; }
  QPushButton* saveButton() const { return saveButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

 private:
  void clearFields();
  void refuse(const char* title, const std::string& information);

  std::weak_ptr<HXRTMPStreamingService> service_;
  const std::string presetName_;
  HXEncoderConfigManager* const presets_;
  std::optional<std::string> broadcastId_;
  std::shared_ptr<HXEncoderConfig> selectedEncoderConfig_;

  QLineEdit* eventDescriptionTextField_;
  QLineEdit* rtmpURLTextField_;
  QLineEdit* streamNameTextField_;
  QLineEdit* usernameTextField_;
  QLineEdit* passwordSecureTextField_;
  QWidget* encoderConfigSubview_;
  HXEncoderConfigViewController* encoderViewController_;
  QPushButton* saveButton_;
  QPushButton* cancelButton_;
};
