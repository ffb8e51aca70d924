/*
 * Lists V4L2 capture nodes as capture devices. devices() scans a directory for video* entries in
 * sorted path order, and probe() opens each one, queries its capabilities and turns its pixel
 * formats and frame sizes into format entries. uniqueNames() gives repeated card names a suffix,
 * and make() builds each device from its probe and name, keyed by the node path. device() probes
 * one path and names it by its card alone.
 */
#include "capture/HXV4L2DeviceList.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "capture/HXAVCaptureDevice.h"
#include "platform/Log.h"

namespace {

// Retries the ioctl while a signal interrupts it, so the enumeration loops don't stop early on
// EINTR.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ::ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

struct Probe {
  HXV4L2DeviceList::Node node;
  HXAVCaptureDevice::FormatList formats;
  int32_t active = -1;
};

std::optional<Probe> probe(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A node we may not open is still a camera: list it so that starting it reports
    // the permission refusal.
    if (errno != EACCES && errno != EPERM) return std::nullopt;
    // Such an entry has the file name as card, empty bus information, no formats and an active
    // index of -1.
    Probe p;
    p.node = {path, std::filesystem::path(path).filename().string(), ""};
    return p;
  }
  Probe p;
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  // When the driver reports per-node capabilities, those decide, so a node of a multi-node device
  // that does not capture video (a metadata node, say) is dropped.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
    ::close(fd);
    return std::nullopt;
  }
  p.node = {path, reinterpret_cast<const char*>(cap.card), reinterpret_cast<const char*>(cap.bus_info)};
  v4l2_format current{};
  current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  const bool haveCurrent = xioctl(fd, VIDIOC_G_FMT, &current) == 0;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      auto format = std::make_shared<HXCaptureDeviceFormat>();
      format->mediaType = HXCaptureDeviceFormat::MediaType::Video;
      format->mediaSubtype = desc.pixelformat;
      format->formatNameExtension = reinterpret_cast<const char*>(desc.description);
      // A stepwise or continuous range yields a single entry at its largest size; the break below
      // ends that pixel format's size loop after it.
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        format->width = int32_t(size.discrete.width);
        format->height = int32_t(size.discrete.height);
      } else {
        format->width = int32_t(size.stepwise.max_width);
        format->height = int32_t(size.stepwise.max_height);
      }
      // The entry matching the current pixel format, width and height becomes the active one; if
      // several match, the last one wins.
      if (haveCurrent && current.fmt.pix.pixelformat == desc.pixelformat &&
          uint32_t(format->width) == current.fmt.pix.width && uint32_t(format->height) == current.fmt.pix.height)
        p.active = int32_t(p.formats.size());
      p.formats.push_back(std::move(format));
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  ::close(fd);
  return p;
}

std::shared_ptr<HXAVCaptureDevice> make(const Probe& p, const std::string& name) {
  HXAVCaptureDevice::Description d;
  d.uniqueID = p.node.path;
  d.localizedName = name;
  d.busInfo = p.node.busInfo;
  d.mediaType = HXAVCaptureDevice::MediaType::Video;
  d.inputFormatName = "v4l2";
  d.url = p.node.path;
  d.formats = p.formats;
  d.activeFormatIndex = p.active;
  return std::make_shared<HXAVCaptureDevice>(std::move(d));
}

}  // namespace

std::vector<std::string> HXV4L2DeviceList::uniqueNames(const std::vector<Node>& nodes) {
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (const auto& node : nodes) {
    // The first node with a card keeps the plain name: two "USB Camera" nodes on buses usb-1 and
    // usb-2 become "USB Camera" and "USB Camera (usb-2)".
    if (seen[node.card]++ == 0) {
      names.push_back(node.card);
    } else {
      names.push_back(node.card + " (" + (node.busInfo.empty() ? node.path : node.busInfo) + ")");
    }
  }
  return names;
}

std::vector<std::shared_ptr<HXAVCaptureDevice>> HXV4L2DeviceList::devices(const std::string& devDir) {
  std::vector<std::string> paths;
  std::error_code ec;
  // A missing or unreadable directory sets ec and yields no entries, so the result is empty
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(devDir, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("video", 0) == 0) paths.push_back(entry.path().string());
  }
  // Plain string order: /dev/video10 sorts before /dev/video2.
  std::sort(paths.begin(), paths.end());
  std::vector<Probe> probes;
  for (const auto& path : paths)
    if (auto p = probe(path)) probes.push_back(std::move(*p));
  std::vector<Node> nodes;
  for (const auto& p : probes) nodes.push_back(p.node);
  const auto names = uniqueNames(nodes);
  std::vector<std::shared_ptr<HXAVCaptureDevice>> result;
  // names[i] belongs to probes[i], since uniqueNames keeps node order.
  for (size_t i = 0; i < probes.size(); ++i) result.push_back(make(probes[i], names[i]));
  return result;
}

std::shared_ptr<HXAVCaptureDevice> HXV4L2DeviceList::device(const std::string& path) {
  auto p = probe(path);
  return p ? make(*p, p->node.card) : nullptr;
}
