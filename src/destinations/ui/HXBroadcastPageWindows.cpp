/*
 * Keeps at most one open broadcast page window per kind in windows_. It creates, loads and shows a
 * window on request and lets it go when it closes.
 */
#include "destinations/ui/HXBroadcastPageWindows.h"

#include <vector>

#include "destinations/ui/HXBroadcastEditWindowController.h"

HXBroadcastPageWindows::HXBroadcastPageWindows(std::weak_ptr<HXTessaryStreamingService> service)
    : service_(std::move(service)) {}

HXBroadcastPageWindows::~HXBroadcastPageWindows() {
  for (auto& [kind, window] : windows_) delete window;
}

void HXBroadcastPageWindows::showBroadcastPage(Kind kind, const std::string& url) {
  // An open window of this kind is only brought forward; the new url is not loaded.
  if (auto* open = window(kind)) {
    open->showWindow();
    return;
  }
  auto* window = new HXBroadcastEditWindowController(kind, url, service_, [this](HXBroadcastEditWindowController* w) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->second != w) continue;
      windows_.erase(it);
      // Not from inside its own close event.
      w->deleteLater();
      return;
    }
  });
  windows_[kind] = window;
  window->windowDidLoad();
  window->showWindow();
}

void HXBroadcastPageWindows::closeAll() {
  std::vector<HXBroadcastEditWindowController*> open;
  // The pointers are copied first because each close() runs the callback that erases its entry
  // from windows_.
  for (auto& [kind, window] : windows_) open.push_back(window);
  for (auto* window : open) window->close();
}

HXBroadcastEditWindowController* HXBroadcastPageWindows::window(Kind kind) const {
  const auto it = windows_.find(kind);
  return it == windows_.end() ? nullptr : it->second;
}
