// The Pulse (or PipeWire's Pulse service) sources of the session as capture devices,
// and their arrivals and removals. Owns one connection to the sound server on a thread
// of its own; any thread may call it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class HXAVCaptureDevice;
struct pa_threaded_mainloop;
struct pa_context;
struct pa_source_info;

class HXPulseSourceList {
 public:
  using Handler = std::function<void(std::shared_ptr<HXAVCaptureDevice>)>;

  // Connects to the server named by PULSE_SERVER, else the session's; null when there
  // is none.
  static std::unique_ptr<HXPulseSourceList> connect();
  ~HXPulseSourceList();
  HXPulseSourceList(const HXPulseSourceList&) = delete;
  HXPulseSourceList& operator=(const HXPulseSourceList&) = delete;

  std::vector<std::shared_ptr<HXAVCaptureDevice>> devices();
  // Sources that appear or go; handlers run on the connection's thread.
  void subscribe(Handler added, Handler removed);
  void unsubscribe();

  // The capture device of one source (exposed for tests).
  static std::shared_ptr<HXAVCaptureDevice> deviceForSource(const pa_source_info& info);

 private:
  HXPulseSourceList() = default;
  void remember(uint32_t index, const std::shared_ptr<HXAVCaptureDevice>& device);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  Mutex mutex_;
  std::map<uint32_t, std::shared_ptr<HXAVCaptureDevice>> known_ GUARDED_BY(mutex_);
  Handler added_ GUARDED_BY(mutex_);
  Handler removed_ GUARDED_BY(mutex_);
};
