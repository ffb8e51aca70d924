// The common face of the video and audio mixers: live-input choice, slot lookup and
// registration, shut-down. Implemented by HXVideoMixer and the audio mixer; any
// thread may call it unless an implementation says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class HXBaseAVObject;

class HXMixerProtocol {
 public:
  virtual ~HXMixerProtocol() = default;

  virtual bool isInputLive(int32_t sourceID) const = 0;
  virtual bool hasActiveSource() const = 0;
  virtual std::string getLiveObjectName() const = 0;
  virtual std::shared_ptr<HXBaseAVObject> getLiveObject() const = 0;
  virtual std::shared_ptr<HXBaseAVObject> getDefaultObject() const = 0;
  virtual std::shared_ptr<HXBaseAVObject> getObjectForInputName(const std::string& name) const = 0;
  virtual std::shared_ptr<HXBaseAVObject> getObjectForEnum(int32_t sourceID) const = 0;
  virtual void registerAVObject(const std::shared_ptr<HXBaseAVObject>& slot) = 0;
  // True when nothing more is to be waited for; false while stopping is in progress.
  virtual bool tryShutdown() = 0;
  virtual int32_t activeInput() const = 0;
  virtual void setActiveInput(int32_t sourceID) = 0;

  // Optional operations; the defaults do nothing.
  virtual void processAVObject(const HXBaseAVObject*) {}
  virtual void startFadeToBlack() {}
  virtual void endFadeToBlack() {}
  virtual void switchToLiveCamera() {}
  virtual bool isOutputLive() const { return false; }
};
