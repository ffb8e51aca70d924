// The placeholder site of a destination without sites: a title and no identifier.
// Immutable; any thread.
#pragma once

#include <string>

#include "cloud/HXSiteProtocol.h"

class HXFakeSite : public HXSiteProtocol {
 public:
  explicit HXFakeSite(std::string title) : title_(std::move(title)) {}
  nlohmann::json identifier() const override;
  std::string title() const override { return title_; }

 private:
  const std::string title_;
};
