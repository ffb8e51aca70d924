// What the switcher (HXTransitionControl) and the picture-in-picture manager need of the
// video mixer: slot look-ups, the live input and starting a transition. HXVideoMixer
// implements it. Any thread. The queries (everything but setActiveInput and
// transitionFromSource) are asked while the callers hold their own locks: they must
// answer without waiting for the mixer's processing thread or calling back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class HXBaseAVObject;
class HXBaseDevice;

class HXMixerControlProtocol {
 public:
  virtual ~HXMixerControlProtocol() = default;

  // The slot registered under a source ID, or null.
  virtual std::shared_ptr<HXBaseAVObject> getObjectForEnum(int32_t sourceID) const = 0;
  // The camera slots 1 to N in ID order (the mixer's avObjectsArray).
  virtual std::vector<std::shared_ptr<HXBaseAVObject>> cameraSlots() const = 0;
  // The device bound to the slot of a source ID, or null (no slot or no device).
  virtual std::shared_ptr<HXBaseDevice> selectedDeviceForSource(int32_t sourceID) const = 0;

  // Source ID of the live (program) input; 0 none.
  virtual int32_t activeInput() const = 0;
  virtual void setActiveInput(int32_t sourceID) = 0;
  // False while the overlay output source is active.
  virtual bool allowTransition() const = 0;
  // Starts a transition of `type` from one source to another. False when the mixer
  // runs none (an audio-only broadcast): then no completion or failure will follow.
  virtual bool transitionFromSource(int32_t fromSourceID, int32_t toSourceID, int32_t type) = 0;
};
