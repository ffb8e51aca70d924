// The V4L2 cameras of the machine as capture devices: every video capture node with its
// discrete frame sizes per pixel format and its current format. Class operations; any
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

class HXAVCaptureDevice;

class HXV4L2DeviceList {
 public:
  struct Node {
    std::string path;     // "/dev/video0"
    std::string card;     // the driver's card name
    std::string busInfo;  // "usb-0000:00:14.0-2"
  };

  // Display names in node order: identical cards share one card name, so every repeat
  // of a name gets " (<bus information>)" (the node path when the bus is unknown).
  static std::vector<std::string> uniqueNames(const std::vector<Node>& nodes);
  // Every capture node under `devDir` ("video*"), sorted by path.
  static std::vector<std::shared_ptr<HXAVCaptureDevice>> devices(const std::string& devDir = "/dev");
  // One node, or null when it is not a video capture node.
  static std::shared_ptr<HXAVCaptureDevice> device(const std::string& path);
};
