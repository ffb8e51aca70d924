// One camera, microphone or muxed input of the operating system as the capture layer
// finds it: identity, display name, the libavdevice input that opens it, its formats
// and its active format. Made by the device lists; any thread (the active format has
// its own lock, everything else is fixed after creation).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/HXCaptureDeviceFormat.h"
#include "platform/Mutex.h"

class HXAVCaptureDevice {
 public:
  enum class MediaType { Video, Audio, Muxed };
  // Same values as the platform authorisation codes the device texts are keyed by.
  enum class AuthorizationStatus : int32_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };
  using FormatList = std::vector<std::shared_ptr<const HXCaptureDeviceFormat>>;

  struct Description {
    std::string uniqueID;         // device node, Pulse source name, or generated source
    std::string localizedName;    // the name shown and the device's name
    std::string busInfo;          // where the hardware sits ("usb-0000:00:14.0-2"), may be empty
    MediaType mediaType = MediaType::Video;
    std::string inputFormatName;  // libavdevice input: "v4l2", "pulse", "lavfi"
    std::string url;              // what that input opens
    bool paced = false;           // a generated source, read at its own time stamps
    FormatList formats;
    int32_t activeFormatIndex = -1;
  };

  explicit HXAVCaptureDevice(Description description);

  const std::string& uniqueID() const { return d_.uniqueID; }
  const std::string& localizedName() const { return d_.localizedName; }
  const std::string& busInfo() const { return d_.busInfo; }
  MediaType mediaType() const { return d_.mediaType; }
  const std::string& inputFormatName() const { return d_.inputFormatName; }
  const std::string& url() const { return d_.url; }
  bool paced() const { return d_.paced; }
  const FormatList& formats() const { return d_.formats; }

  std::shared_ptr<const HXCaptureDeviceFormat> activeFormat() const;
  // False when `format` is not one of formats().
  bool setActiveFormat(const std::shared_ptr<const HXCaptureDeviceFormat>& format);

  // A device node that refuses us (EACCES) is denied, one blocked by policy (EPERM)
  // restricted; everything else is left to the open itself.
  static AuthorizationStatus authorizationStatusForOpenError(int error);
  // Device nodes are probed with an open; other inputs need no permission.
  AuthorizationStatus authorizationStatus() const;

 private:
  const Description d_;
  mutable Mutex mutex_;
  int32_t activeFormatIndex_ GUARDED_BY(mutex_);
};
