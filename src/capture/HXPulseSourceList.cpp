/*
 * Lists the sound server's capture sources as audio capture devices and reports sources added or
 * removed while subscribed. connect starts a threaded main loop and waits until the context is
 * ready. Every later call takes the main loop lock, and waits that release it let server callbacks
 * run on the loop thread. known_ maps each source index to the device built for it, so a removal
 * event can hand the handler the same object.
 */
#include "capture/HXPulseSourceList.h"

#include <pulse/pulseaudio.h>

#include "capture/HXAVCaptureDevice.h"
#include "foundation/HXAudioDescription.h"
#include "platform/Log.h"

namespace {

std::shared_ptr<HXCaptureDeviceFormat> audioFormat(double rate, int channels, const char* layoutName) {
  // The capture input reads 16-bit integer samples at the rate and channel count asked.
  auto format = std::make_shared<HXCaptureDeviceFormat>();
  format->mediaType = HXCaptureDeviceFormat::MediaType::Audio;
  format->mediaSubtype = HXAudioDescription::kAudioFormatLinearPCM;
  format->formatNameExtension = "S16LE";
  AudioStreamBasicDescription d;
  d.sampleRate = rate;
  d.formatID = HXAudioDescription::kAudioFormatLinearPCM;
  d.formatFlags = HXAudioDescription::kAudioFormatFlagIsSignedInteger;
  d.bitsPerChannel = 16;
  d.channelsPerFrame = channels;
  // 16-bit samples: stereo gives 4 bytes a frame, mono 2.
  d.bytesPerFrame = 2 * channels;
  d.bytesPerPacket = d.bytesPerFrame;
  d.framesPerPacket = 1;
  format->streamDescription = d;
  if (layoutName) format->channelLayoutName = std::string(layoutName);
  return format;
}

struct ListRequest {
  pa_threaded_mainloop* mainloop;
  std::vector<std::pair<uint32_t, std::shared_ptr<HXAVCaptureDevice>>> devices;
};

}  // namespace

std::shared_ptr<HXAVCaptureDevice> HXPulseSourceList::deviceForSource(const pa_source_info& info) {
  HXAVCaptureDevice::Description d;
  d.uniqueID = info.name ? info.name : "";
  d.localizedName = info.description && *info.description ? info.description : d.uniqueID;
  d.mediaType = HXAVCaptureDevice::MediaType::Audio;
  d.inputFormatName = "pulse";
  d.url = d.uniqueID;
  // One or two channels: a 6-channel source is offered as stereo, and a reported 0 also becomes
  // stereo.
  const int channels = std::min<int>(info.sample_spec.channels, 2) > 0 ? std::min<int>(info.sample_spec.channels, 2) : 2;
  const char* layout = channels == 1 ? "Mono" : "Stereo";
  d.formats.push_back(audioFormat(info.sample_spec.rate, channels, layout));
  // A 44100 Hz source offers 44100 first and 48000 second; the first is active.
  if (info.sample_spec.rate != 48000) d.formats.push_back(audioFormat(48000, channels, layout));
  d.activeFormatIndex = 0;
  return std::make_shared<HXAVCaptureDevice>(std::move(d));
}

std::unique_ptr<HXPulseSourceList> HXPulseSourceList::connect() {
  std::unique_ptr<HXPulseSourceList> list(new HXPulseSourceList());
  list->mainloop_ = pa_threaded_mainloop_new();
  if (!list->mainloop_) return nullptr;
  list->context_ = pa_context_new(pa_threaded_mainloop_get_api(list->mainloop_), "Strevio");
  if (!list->context_) return nullptr;
  // The state callback wakes the waiting loop below on each context state change.
  pa_context_set_state_callback(
      list->context_, [](pa_context*, void* ml) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); },
      list->mainloop_);
  if (pa_context_connect(list->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    HXLogWarning("Sound server not reachable: {}", pa_strerror(pa_context_errno(list->context_)));
    return nullptr;
  }
  // Locked before the loop thread starts, so no state signal can come before the wait begins.
  pa_threaded_mainloop_lock(list->mainloop_);
  if (pa_threaded_mainloop_start(list->mainloop_) < 0) {
    pa_threaded_mainloop_unlock(list->mainloop_);
    return nullptr;
  }
  bool ready = false;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(list->context_);
    if (state == PA_CONTEXT_READY) {
      ready = true;
      break;
    }
    // A failed or terminated context ends the wait; the early returns above leave cleanup to the
    // destructor.
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    pa_threaded_mainloop_wait(list->mainloop_);
  }
  if (!ready) HXLogWarning("Sound server not reachable: {}", pa_strerror(pa_context_errno(list->context_)));
  pa_threaded_mainloop_unlock(list->mainloop_);
  return ready ? std::move(list) : nullptr;
}

HXPulseSourceList::~HXPulseSourceList() {
  // The loop thread is stopped before the context is disconnected and released.
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

void HXPulseSourceList::remember(uint32_t index, const std::shared_ptr<HXAVCaptureDevice>& device) {
  MutexLock lock(mutex_);
  known_[index] = device;
}

std::vector<std::shared_ptr<HXAVCaptureDevice>> HXPulseSourceList::devices() {
  ListRequest request{mainloop_, {}};
  pa_threaded_mainloop_lock(mainloop_);
  // Each call of the callback appends one source, or marks the end, and signals;
  // pa_threaded_mainloop_wait releases the lock so the callback can run.
  pa_operation* op = pa_context_get_source_info_list(
      context_,
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* r = static_cast<ListRequest*>(data);
        if (eol == 0 && info) r->devices.emplace_back(info->index, deviceForSource(*info));
        pa_threaded_mainloop_signal(r->mainloop, 0);
      },
      &request);
  while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop_);
  if (op) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(mainloop_);
  std::vector<std::shared_ptr<HXAVCaptureDevice>> result;
  // Devices are remembered by index after the main loop lock is released.
  for (auto& [index, device] : request.devices) {
    remember(index, device);
    result.push_back(device);
  }
  return result;
}

void HXPulseSourceList::subscribe(Handler added, Handler removed) {
  {
    MutexLock lock(mutex_);
    added_ = std::move(added);
    removed_ = std::move(removed);
  }
  pa_threaded_mainloop_lock(mainloop_);
  pa_context_set_subscribe_callback(
      context_,
      [](pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data) {
        auto* self = static_cast<HXPulseSourceList*>(data);
        // Only source events pass; other facilities are ignored.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
          std::shared_ptr<HXAVCaptureDevice> device;
          Handler removedHandler;
          {
            MutexLock lock(self->mutex_);
            if (auto it = self->known_.find(index); it != self->known_.end()) {
              device = it->second;
              self->known_.erase(it);
            }
            removedHandler = self->removed_;
          }
          // A source never listed gives the handler a null device.
          if (removedHandler) removedHandler(device);
        } else if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
          // The new source's details arrive asynchronously; the callback below remembers it and
          // calls the added handler.
          pa_operation* op = pa_context_get_source_info_by_index(
              context,
              index,
              [](pa_context*, const pa_source_info* info, int eol, void* data) {
                if (eol != 0 || !info) return;
                auto* list = static_cast<HXPulseSourceList*>(data);
                auto device = deviceForSource(*info);
                list->remember(info->index, device);
                Handler addedHandler;
                {
                  MutexLock lock(list->mutex_);
                  addedHandler = list->added_;
                }
                if (addedHandler) addedHandler(device);
              },
              self);
          // Dropping the reference leaves the operation running.
          if (op) pa_operation_unref(op);
        }
      },
      this);
  pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr);
  if (op) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(mainloop_);
}

void HXPulseSourceList::unsubscribe() {
  {
    MutexLock lock(mutex_);
    added_ = nullptr;
    removed_ = nullptr;
  }
  pa_threaded_mainloop_lock(mainloop_);
  // The handlers are already cleared, so an event already under way finds nothing to call.
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_threaded_mainloop_unlock(mainloop_);
}
