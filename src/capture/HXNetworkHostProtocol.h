// A device reached at a network address (network stream devices): the registry gives a
// listed device the new address when the same device is added again. Any thread.
#pragma once

#include <string>

class HXNetworkHostProtocol {
 public:
  virtual ~HXNetworkHostProtocol() = default;
  virtual std::string hostString() const = 0;
  virtual void setHostString(std::string host) = 0;
};
