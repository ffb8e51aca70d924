// The own cloud destination's broadcast page windows as its service asks for them: at
// most one window per page kind, released when it closes. GUI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "destinations/HXBroadcastEditWindows.h"

class HXBroadcastEditWindowController;
class HXTessaryStreamingService;

class HXBroadcastPageWindows : public HXBroadcastEditWindows {
 public:
  explicit HXBroadcastPageWindows(std::weak_ptr<HXTessaryStreamingService> service);
  // Open windows go without reloading the service's broadcasts.
  ~HXBroadcastPageWindows() override;

  void showBroadcastPage(Kind kind, const std::string& url) override;
  void closeAll() override;

  // The open window of `kind`, or null.
  HXBroadcastEditWindowController* window(Kind kind) const;

 private:
  std::weak_ptr<HXTessaryStreamingService> service_;
  std::map<Kind, HXBroadcastEditWindowController*> windows_;
};
