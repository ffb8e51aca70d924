// Watches the kernel's device events of one subsystem ("video4linux") through a udev
// netlink monitor on a thread of its own and reports each add and remove with the
// device node. Owner thread starts and stops it; the handler runs on the monitor thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class HXUdevMonitor {
 public:
  using Handler = std::function<void(const std::string& action, const std::string& devnode)>;

  // Null when no udev monitor can be opened (no netlink in this sandbox, say).
  static std::unique_ptr<HXUdevMonitor> create(const std::string& subsystem, Handler handler);
  ~HXUdevMonitor();
  HXUdevMonitor(const HXUdevMonitor&) = delete;
  HXUdevMonitor& operator=(const HXUdevMonitor&) = delete;

 private:
  HXUdevMonitor() = default;
  void run();

  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  int wakeFd_ = -1;
  Handler handler_;
  std::thread thread_;
};
