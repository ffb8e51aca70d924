// The social media queries of a form page ("specialRequest"): "is_supported", "is_valid",
// "validate" and "search" against the services the social media subsystem offers. The
// reply is one pretty-printed JSON object for the page's callback. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXSocialMediaServiceProtocol;

class FormPageSpecialRequest {
 public:
  using Services = std::function<std::vector<std::shared_ptr<HXSocialMediaServiceProtocol>>()>;
  // Runs on the main thread with the reply text.
  using Reply = std::function<void(const std::string& replyJson)>;
  // Runs `work` on the main thread (the application's main queue).
  using Post = std::function<void(std::function<void()> work)>;

  static constexpr const char* kOperationName = "specialRequest:info:params:callback:";

  // `services` empty: no service is offered (none answers). `post` empty: the main queue.
  FormPageSpecialRequest(Services services, Post post = {});

  // Arguments as the page gave them; no reply for unknown requests or services.
  void handle(const std::optional<std::string>& request, const std::optional<std::string>& info,
              const std::optional<std::string>& params, Reply reply);

 private:
  std::shared_ptr<HXSocialMediaServiceProtocol> serviceNamed(const std::string& name) const;
  void waitForValidity(std::shared_ptr<HXSocialMediaServiceProtocol> service, Reply reply);

  Services services_;
  Post post_;
};
