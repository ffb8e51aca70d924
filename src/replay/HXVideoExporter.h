// The process's video export: whether an export is writing a file now, and the export
// window. Exports come with the replay subsystem's export window; until one runs,
// nothing is exporting. Any thread.
#pragma once

#include <atomic>
#include <functional>

class HXVideoExporter {
 public:
  static HXVideoExporter& sharedManager();

  // True while an export writes its file: quitting then would leave it truncated.
  bool exporting() const { return exporting_.load(); }
  // Set by the export itself around the write.
  void setExporting(bool exporting) { exporting_.store(exporting); }
  // Shows the export window; the window installs how (main thread).
  void setOpenWindowHandler(std::function<void()> handler) { openWindow_ = std::move(handler); }
  void openWindow() const {
    if (openWindow_) openWindow_();
  }

 private:
  std::atomic<bool> exporting_{false};
  std::function<void()> openWindow_;
};
