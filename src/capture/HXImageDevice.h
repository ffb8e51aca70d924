// A video-only source that shows a picture file (PNG, JPEG) or a solid colour as a live
// camera; its HXImageDeviceController generates the frames. Any thread: start and stop
// run on a background queue so the caller never waits for the worker.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/HXBaseDevice.h"
#include "capture/HXImageDeviceController.h"
#include "foundation/HXColor.h"
#include "platform/Mutex.h"

class HXImageDevice : public HXBaseDevice {
 public:
  struct Options {
    HXBaseDevice::Environment base;
    HXImageDeviceController::Environment controller;
  };

  static std::shared_ptr<HXImageDevice> initWithNameAndImagePath(std::string name, std::string imagePath,
                                                                Options options = {});
  static std::shared_ptr<HXImageDevice> initWithNameAndBackgroundColor(std::string name,
                                                                      std::optional<HXColor> color,
                                                                      Options options = {});
  // Null when the dictionary cannot be read.
  static std::shared_ptr<HXImageDevice> initFromSettings(const nlohmann::json& settings, Options options = {});
  ~HXImageDevice() override;

  // The text description of a colour ("0xRRGGBBAA") and its reverse over the colours a
  // stored device may name: black, white, green, red, blue; any other text is black.
  static std::string colorDescription(const HXColor& color);
  static HXColor colorFromDescription(std::string_view text);

  std::string className() const override { return "HXImageDevice"; }
  std::optional<std::string> imagePath() const;
  std::optional<HXColor> backgroundColor() const;
  std::shared_ptr<HXImageDeviceController> controller() const;
  // The last path component of imagePath.
  std::string fileName() const override;
  std::string description() const;

  nlohmann::json generateSettingsDictionary() override;
  bool loadSettingsDictionary(const nlohmann::json& settings) override;
  void changeImagePath(std::string path);
  void setBackgroundColor(std::optional<HXColor> color);

  bool startVideoCapture() override;
  void stopVideoCapture() override;
  bool startAudioCapture() override;
  void stopAudioCapture() override;

 private:
  explicit HXImageDevice(Options options);
  void setupProperties();
  void setupController();

  Options options_;
  mutable Mutex mutex_;
  std::optional<std::string> imagePath_ GUARDED_BY(mutex_);
  std::optional<HXColor> backgroundColor_ GUARDED_BY(mutex_);
  std::shared_ptr<HXImageDeviceController> controller_ GUARDED_BY(mutex_);
};
