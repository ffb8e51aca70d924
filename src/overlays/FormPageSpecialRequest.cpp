/*
 * Answers a form page's social media requests. handle parses `info` as a JSON object and picks the
 * service whose name matches its "subtype", ignoring case; unknown types or services get no reply.
 * Each answer is pretty-printed JSON delivered through post_, which is the main queue by default.
 * "is_valid" may prompt a login, or poll the service through waitForValidity, which alternates
 * background sleeps with checks on the posted thread.
 */
#include "overlays/FormPageSpecialRequest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "overlays/HXSocialMediaServiceProtocol.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

// Compares lengths first, then bytes under std::tolower, so only ASCII letters are folded.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isOne(const nlohmann::json& value) {
  // Accepts true or any number equal to 1, such as 1 or 1.0, but not the string "1".
  return (value.is_boolean() && value.get<bool>()) || (value.is_number() && value.get<double>() == 1.0);
}

}  // namespace

FormPageSpecialRequest::FormPageSpecialRequest(Services services, Post post)
    : services_(std::move(services)), post_(std::move(post)) {
  if (!post_) {
    post_ = [](std::function<void()> work) { DispatchQueue::main()->async(std::move(work)); };
  }
}

std::shared_ptr<HXSocialMediaServiceProtocol> FormPageSpecialRequest::serviceNamed(const std::string& name) const {
  if (!services_) {
    return nullptr;
  }
  // The service list is fetched anew on each lookup, and the first matching non-null service wins.
  for (auto& service : services_()) {
    if (service && sameIgnoringCase(service->serviceName(), name)) {
      return service;
    }
  }
  return nullptr;
}

void FormPageSpecialRequest::handle(const std::optional<std::string>& request, const std::optional<std::string>& info,
                                    const std::optional<std::string>& params, Reply reply) {
  // Every reply goes through post_, so even an answer known at once reaches the callback later, on
  // the posted thread.
  const auto send = [this, reply](const nlohmann::json& value) {
    if (reply) {
      post_([reply, text = pretty(value)] { reply(text); });
    }
  };
  // An absent info gives a null value, which fails the is_object check below, as unparsable text
  // does.
  const auto infoObject = info ? nlohmann::json::parse(*info, nullptr, false) : nlohmann::json();
  const std::string couldNotEvaluate = std::string(kOperationName) + " could not be evaluated";
  if (!request || infoObject.is_discarded() || !infoObject.is_object()) {
    HXLogError("{}", couldNotEvaluate);
    send({{"error", couldNotEvaluate}});
    return;
  }
  // Only "social_media" requests are served; any other type ends without a reply.
  if (infoObject.value("type", nlohmann::json()) != "social_media") {
    return;
  }
  const auto subtype = infoObject.value("subtype", nlohmann::json());
  const auto service = subtype.is_string() ? serviceNamed(subtype.get<std::string>()) : nullptr;
  if (!service) {
    return;
  }
  // A request other than the four below ends without a reply.
  if (*request == "is_supported") {
    send({{"is_supported", 1}});
  } else if (*request == "is_valid") {
    // A login starts only when the service is not valid and the page set prompt_login to true or
    // 1; the reply then carries the validity after the login.
    if (!service->isValid() && isOne(infoObject.value("prompt_login", nlohmann::json()))) {
      service->login([service, send] { send({{"is_valid", service->isValid()}}); });
    } else {
      // Otherwise the answer waits until the service has checked its validity, or about 30 s have
      // passed.
      waitForValidity(service, reply);
    }
  } else if (*request == "validate") {
    if (service->isValid()) {
      send({{"validate", 1}});
    } else {
      service->login([service, send] { send({{"validate", service->isValid()}}); });
    }
  } else if (*request == "search") {
    const auto paramsObject = params ? nlohmann::json::parse(*params, nullptr, false) : nlohmann::json();
    if (paramsObject.is_discarded() || !paramsObject.is_object()) {
      HXLogError("{}", couldNotEvaluate);
      send({{"error", couldNotEvaluate}});
      return;
    }
    nlohmann::json query = nlohmann::json::object();
    // Only these four keys are passed to the service; any other keys in params are dropped.
    for (const char* key : {"q", "count", "since_id", "maxID"}) {
      if (paramsObject.contains(key)) {
        query[key] = paramsObject[key];
      }
    }
    service->search(query, [send](std::optional<nlohmann::json> result) {
      // A failed search replies "search_failed" in place of the result's JSON text.
      send({{"response", result ? result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                : std::string("search_failed")}});
    });
  }
}

void FormPageSpecialRequest::waitForValidity(std::shared_ptr<HXSocialMediaServiceProtocol> service, Reply reply) {
  // The service's state is read on the main thread only; the wait between looks is a
  // background timer, so the page's thread never blocks.
  struct Wait {
    std::shared_ptr<HXSocialMediaServiceProtocol> service;
    Reply reply;
    Post post;
    int looksLeft = 60;  // every 0.5 s, 30 s at most
  };
  auto wait = std::make_shared<Wait>(Wait{std::move(service), std::move(reply), post_});
  // The function holds only a weak pointer to itself. The strong references are the one posted at
  // the end and the one each background sleep carries, so it is freed once the loop stops posting.
  auto look = std::make_shared<std::function<void()>>();
  *look = [wait, weakLook = std::weak_ptr<std::function<void()>>(look)] {
    // The first check counts too, so 60 checks mean 59 sleeps of 500 ms; after that the current
    // validity is replied even if it was never checked.
    if (wait->service->hasCheckedValidity() || --wait->looksLeft <= 0) {
      if (wait->reply) {
        wait->reply(pretty({{"is_valid", wait->service->isValid()}}));
      }
      return;
    }
    auto again = weakLook.lock();
    if (!again) {
      return;
    }
    // Sleeping on the background queue keeps the posted thread free, and the next check is posted
    // back so the service is read there.
    DispatchQueue::global(DispatchQueue::QoS::Background)->async([wait, again] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      wait->post([again] { (*again)(); });
    });
  };
  post_([look] { (*look)(); });
}
