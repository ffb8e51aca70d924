// One overlay image export: registered as the overlay manager's destination, it takes the
// overlay list of the next program frame (an empty list when none is on air) and lets go
// of the manager at once, so one export is one frame. On a background queue it flattens
// the list into a transparent picture of the rendered video size and writes it as
// "overlayExport_<n>.png" (n the first free number from 0) into the documents folder;
// the outcome, written or not, goes to `done` on the completion queue. start(): any
// thread; captureOverlayImages runs on the video mixer thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "foundation/HXSize.h"
#include "overlays/HXOverlayCaptureProtocol.h"

class DispatchQueue;
class HXOverlayManager;

class HXOverlayExport : public HXOverlayCaptureProtocol, public std::enable_shared_from_this<HXOverlayExport> {
 public:
  using OverlayList = HXOverlayViewControllerProtocol::OverlayList;

  static constexpr const char* kFilePrefix = "overlayExport_";
  // Numbers tried before the folder counts as full.
  static constexpr int kMaxNumber = 10000;

  struct Result {
    bool written = false;
    std::string path;   // the file written, or the last one tried
    std::string error;  // why nothing was written
  };

  struct Environment {
    std::function<HXSize()> renderedVideoSize;       // empty: the settings'
    std::string folder;                              // empty: the user's documents folder
    std::shared_ptr<DispatchQueue> workQueue;        // null: a background global queue
    std::shared_ptr<DispatchQueue> completionQueue;  // null: the main queue
    std::function<void(const Result&)> done;
  };

  // Makes the export the manager's only destination; the next frame does the rest.
  static std::shared_ptr<HXOverlayExport> start(const std::shared_ptr<HXOverlayManager>& manager,
                                                Environment environment);

  // HXOverlayCaptureProtocol: the first call exports; any later one is ignored.
  void captureOverlayImages(const OverlayList& images) override;

  // Flattens and writes (the background part), for the queue and the tests.
  Result write(const OverlayList& images) const;

 private:
  HXOverlayExport(std::weak_ptr<HXOverlayManager> manager, Environment environment);

  const std::weak_ptr<HXOverlayManager> manager_;
  Environment env_;
  std::atomic<bool> taken_{false};
};
