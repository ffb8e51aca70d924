// What a form page's social media requests need of one social media service: its name,
// whether its sign-in is valid, an interactive sign-in, and a search. The social media
// subsystem implements it; the overlays reach it only through this interface. Main thread.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

class HXSocialMediaServiceProtocol {
 public:
  virtual ~HXSocialMediaServiceProtocol() = default;
  virtual std::string serviceName() const = 0;
  virtual bool isValid() const = 0;
  // The service has finished checking its validity since start.
  virtual bool hasCheckedValidity() const = 0;
  // Interactive sign-in; `done` runs on the main thread after it ended.
  virtual void login(std::function<void()> done) = 0;
  // Search with "q", "count", "since_id" and "maxID"; `done` gets the result or none.
  virtual void search(const nlohmann::json& params, std::function<void(std::optional<nlohmann::json>)> done) = 0;
};
