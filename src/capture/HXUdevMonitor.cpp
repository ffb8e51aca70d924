/*
 * Runs a udev netlink monitor filtered to one subsystem on its own thread and hands each event
 * that carries both an action and a device node to the handler there. An eventfd is the second
 * poll source: the destructor signals it, joins the thread, and only then closes the descriptors
 * and releases the udev objects the thread was using.
 */
#include "capture/HXUdevMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Log.h"

std::unique_ptr<HXUdevMonitor> HXUdevMonitor::create(const std::string& subsystem, Handler handler) {
  std::unique_ptr<HXUdevMonitor> m(new HXUdevMonitor());
  m->handler_ = std::move(handler);
  m->udev_ = udev_new();
  if (m->udev_) m->monitor_ = udev_monitor_new_from_netlink(m->udev_, "udev");
  // A null devtype matches every device type of the subsystem; on any failed step the destructor
  // releases whatever udev objects were made.
  if (!m->monitor_ || udev_monitor_filter_add_match_subsystem_devtype(m->monitor_, subsystem.c_str(), nullptr) < 0 ||
      udev_monitor_enable_receiving(m->monitor_) < 0) {
    HXLogWarning("No udev monitor for {}: hot plug of these devices is not seen", subsystem);
    return nullptr;
  }
  m->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m->wakeFd_ < 0) return nullptr;
  m->thread_ = std::thread([raw = m.get()] { raw->run(); });
  return m;
}

HXUdevMonitor::~HXUdevMonitor() {
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void HXUdevMonitor::run() {
  pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake descriptor, error flags included, ends the thread.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device) continue;
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action && node) handler_(action, node);
    udev_device_unref(device);
  }
}
