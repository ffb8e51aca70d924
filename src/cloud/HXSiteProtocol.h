// A site of a streaming service: anything a broadcast can belong to. Kept beside the
// cloud records (which implement it) so that the streaming destinations, which build on
// the cloud client, can use it without a cycle between the two libraries.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

class HXSiteProtocol {
 public:
  virtual ~HXSiteProtocol() = default;
  // Typically a text or a number; null when the site has none.
  virtual nlohmann::json identifier() const = 0;
  virtual std::string title() const = 0;
};
