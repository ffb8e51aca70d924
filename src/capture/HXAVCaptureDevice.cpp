/*
 * Keeps one device's fixed description plus the index of its active format. That index is the only
 * state that changes after creation, and mutex_ guards it. activeFormat resolves the index against
 * the format list, and setActiveFormat finds a format by pointer identity. authorizationStatus
 * probes V4L2 device nodes with a nonblocking open and maps the error.
 */
#include "capture/HXAVCaptureDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

HXAVCaptureDevice::HXAVCaptureDevice(Description description)
    : d_(std::move(description)), activeFormatIndex_(d_.activeFormatIndex) {}

std::shared_ptr<const HXCaptureDeviceFormat> HXAVCaptureDevice::activeFormat() const {
  MutexLock lock(mutex_);
  // An index outside the list, such as the default -1, gives null.
  if (activeFormatIndex_ < 0 || size_t(activeFormatIndex_) >= d_.formats.size()) return nullptr;
  return d_.formats[size_t(activeFormatIndex_)];
}

bool HXAVCaptureDevice::setActiveFormat(const std::shared_ptr<const HXCaptureDeviceFormat>& format) {
  for (size_t i = 0; i < d_.formats.size(); ++i) {
    // This compares pointers, so a copy of a format with equal values is not found and the call
    // returns false.
    if (d_.formats[i] == format) {
      MutexLock lock(mutex_);
      activeFormatIndex_ = int32_t(i);
      return true;
    }
  }
  return false;
}

HXAVCaptureDevice::AuthorizationStatus HXAVCaptureDevice::authorizationStatusForOpenError(int error) {
  switch (error) {
    case EACCES:
      return AuthorizationStatus::Denied;
    case EPERM:
      return AuthorizationStatus::Restricted;
    default:
      return AuthorizationStatus::Authorized;
  }
}

HXAVCaptureDevice::AuthorizationStatus HXAVCaptureDevice::authorizationStatus() const {
  if (d_.inputFormatName != "v4l2") return AuthorizationStatus::Authorized;
  // The open is nonblocking so a busy device does not stall the probe. The descriptor is closed
  // again at once.
  const int fd = ::open(d_.uniqueID.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return AuthorizationStatus::Authorized;
  }
  return authorizationStatusForOpenError(errno);
}
