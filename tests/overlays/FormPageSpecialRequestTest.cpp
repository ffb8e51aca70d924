/*
 * Tests the form page's special request handler against a fake social media service. The handler
 * is given a provider of services and a poster for work; the fixture queues the posted work, and
 * run() drains it in order after handle returns, collecting each reply text parsed as JSON. The
 * requests checked are is_supported, is_valid, validate and search, each keyed by a JSON info
 * naming a type and subtype. Malformed input answers a fixed error object, while an unsupported
 * service or an unknown request answers nothing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>

#include "overlays/FormPageSpecialRequest.h"
#include "overlays/HXSocialMediaServiceProtocol.h"

namespace {

class FakeService : public HXSocialMediaServiceProtocol {
 public:
  // kTwitter names its subtype in lower case while this service answers "Twitter", and both
  // spellings reach this service in the tests below.
  std::string serviceName() const override { return "Twitter"; }
  bool isValid() const override { return valid; }
  bool hasCheckedValidity() const override { return true; }
  // Counts sign-ins and makes the service valid only when loginSucceeds is set, then calls done at
  // once.
  void login(std::function<void()> done) override {
    ++logins;
    valid = loginSucceeds;
    done();
  }
  // Keeps the parameters it was given, so a test can check which keys were passed on, and answers
  // result, which is empty for a failed search.
  void search(const nlohmann::json& params, std::function<void(std::optional<nlohmann::json>)> done) override {
    searched = params;
    done(result);
  }
  bool valid = false;
  bool loginSucceeds = true;
  int logins = 0;
  nlohmann::json searched;
  std::optional<nlohmann::json> result;
};

// Replies go through the posted work, run here in order.
class SpecialRequest : public ::testing::Test {
 protected:
  // The provider returns the one fake service on each call, and the poster only queues work, so no
  // reply arrives until run drains the queue.
  SpecialRequest()
      : request_([this] { return std::vector<std::shared_ptr<HXSocialMediaServiceProtocol>>{service_}; },
                 [this](std::function<void()> work) { posted_.push_back(std::move(work)); }) {}

  std::vector<nlohmann::json> run(std::optional<std::string> req, std::optional<std::string> info,
                                  std::optional<std::string> params = std::nullopt) {
    std::vector<nlohmann::json> replies;
    // All posted work runs before run returns, so replies is still alive whenever this callback is
    // called.
    request_.handle(req, info, params, [&](const std::string& text) { replies.push_back(nlohmann::json::parse(text)); });
    // Work posted while the queue drains goes behind the rest and also runs, because the loop
    // checks the queue again on each pass.
    while (!posted_.empty()) {
      auto work = std::move(posted_.front());
      posted_.pop_front();
      work();
    }
    return replies;
  }

  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  std::deque<std::function<void()>> posted_;
  FormPageSpecialRequest request_;
};

const char* kTwitter = R"({"type":"social_media","subtype":"twitter"})";

}  // namespace

TEST_F(SpecialRequest, RepliesByRequest) {
  using Replies = std::vector<nlohmann::json>;
  // is_supported answers 1 only for the social_media type with a known subtype; any other info
  // gets no reply at all.
  EXPECT_EQ(run("is_supported", kTwitter), (Replies{{{"is_supported", 1}}}));
  EXPECT_EQ(run("is_supported", R"({"type":"social_media","subtype":"myspace"})"), Replies{});
  EXPECT_EQ(run("is_supported", R"({"type":"other","subtype":"twitter"})"), Replies{});
  EXPECT_EQ(run("unknown", kTwitter), Replies{});
  const nlohmann::json error = {{"error", "specialRequest:info:params:callback: could not be evaluated"}};
  // A missing request, info that is not JSON, or a search without parameters each answer the same
  // error object.
  EXPECT_EQ(run(std::nullopt, kTwitter), Replies{error});
  EXPECT_EQ(run("is_supported", "not json"), Replies{error});
  EXPECT_EQ(run("search", kTwitter), Replies{error});
}

TEST_F(SpecialRequest, ValidityAndSignIn) {
  using Replies = std::vector<nlohmann::json>;
  // Without prompt_login no sign-in takes place, and validity answers false.
  EXPECT_EQ(run("is_valid", kTwitter), (Replies{{{"is_valid", false}}}));
  EXPECT_EQ(service_->logins, 0);
  // Setting prompt_login makes the handler sign in first, and the reply gives the validity after
  // that sign-in.
  EXPECT_EQ(run("is_valid", R"({"type":"social_media","subtype":"Twitter","prompt_login":1})"),
            (Replies{{{"is_valid", true}}}));
  EXPECT_EQ(service_->logins, 1);
  EXPECT_EQ(run("validate", kTwitter), (Replies{{{"validate", 1}}}));
  service_->valid = false;
  service_->loginSucceeds = false;
  // With the service invalid and sign-in failing, validate answers false instead of 1.
  EXPECT_EQ(run("validate", kTwitter), (Replies{{{"validate", false}}}));
}

TEST_F(SpecialRequest, SearchPassesItsParametersAndAnswersCompactJson) {
  using Replies = std::vector<nlohmann::json>;
  service_->result = nlohmann::json{{"statuses", {1, 2}}};
  // Only q and count reach the service, and the result comes back as a compact JSON string under
  // response.
  EXPECT_EQ(run("search", kTwitter, R"({"q":"#game","count":5,"other":1})"),
            (Replies{{{"response", R"({"statuses":[1,2]})"}}}));
  EXPECT_EQ(service_->searched, (nlohmann::json{{"q", "#game"}, {"count", 5}}));
  service_->result.reset();
  // An empty result answers the text search_failed in place of JSON.
  EXPECT_EQ(run("search", kTwitter, R"({"q":"x"})"), (Replies{{{"response", "search_failed"}}}));
}
