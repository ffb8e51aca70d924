/*
 * Runs KRSubscriber against a local MQTT broker reached through a WebSocket front started by
 * MqttBrokerPeer, which records connect, subscribe, unsubscribe, refusal and close events as JSON.
 * SetUp points the static endpoint, port, region and CA file at the peer and creates a subscriber.
 * TearDown destroys the live one and then releases the shared client. The tests cover connection
 * settings and printed output, ordered converted delivery, refusal of a bad signature, recovery
 * after a broker restart, calls with no client, and replacement of the live subscriber.
 */
#include <gtest/gtest.h>

#include <mqtt/async_client.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "MqttBrokerPeer.h"
#include "krtavrel/KRSubscriber.h"
#include "krtavrel/KRSigV4Presigner.h"
#include "krtavrel/KRUtilities.h"
#include "support/TempDir.h"

using KRN::Tavrel::KRSigV4Presigner;
using KRN::Tavrel::KRSubscriber;
using KRN::Tavrel::KRUtilities;
using nlohmann::json;

namespace {

// The session token holds '/', '+' and '=', so its URI-encoded form differs from the raw one. The
// printed-output check looks for both forms.
const MqttBrokerPeer::Credentials kCredentials = {"ASIATESTACCESSKEY", "test/secret+key", "FQoG/session+token=42",
                                                  "us-east-1"};

// What reaches the application, in delivery order; the test waits for it.
class Received {
 public:
  // Called from the subscriber's callbacks, so the entry is appended under the lock and the waiter
  // is woken.
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Returns false if fewer than count entries arrive within 90 seconds, so callers can ASSERT on
  // the result.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(90), [&] { return entries_.size() >= count; });
  }
  // Returns a copy taken under the lock, which stays stable while deliveries continue.
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

class KRSubscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRUtilities::setLogPath(logDir_.file("KR_TavrelLog.log"));
    // The peer is started by its member initializer, so a failed start is reported here before any
    // setting is applied.
    ASSERT_TRUE(peer_.ready()) << "mosquitto or the WebSocket front did not start";
    KRSubscriber::setNewEndpoint("localhost");
    KRSubscriber::setNewPort(static_cast<std::uint16_t>(peer_.frontPort()));
    KRSubscriber::setNewRegion(kCredentials.region);
    KRSubscriber::setNewCAPath(peer_.caFile());
    subscriber_ = new KRSubscriber();  // the library deletes it when the next one comes
  }
  void TearDown() override {
    // The live subscriber is destroyed before the shared client is released.
    KRSubscriber::destroyLive();
    KRSubscriber::releaseClient();
  }

  // The secret can be replaced to test a refused signature; the other credentials stay correct.
  bool connect(const std::string& secret = kCredentials.secretKey) {
    return subscriber_->setupMqtt(kCredentials.accessKeyId.c_str(), secret.c_str(), kCredentials.sessionToken.c_str());
  }
  void publish(const std::string& topic, const std::vector<std::string>& payloads) {
    // The publisher connects straight to the broker's plain TCP port, not through the front.
    // Waiting on each QoS 1 publish keeps the payloads in sending order.
    mqtt::async_client publisher("tcp://127.0.0.1:" + std::to_string(peer_.brokerPort()), "testPublisher", nullptr);
    publisher.connect()->wait();
    for (const auto& payload : payloads) publisher.publish(topic, payload, 1, false)->wait();
    // Kept past the wait: the MQTT library may still signal it (see retire() in the library).
    disconnects_.push_back(publisher.disconnect());
    disconnects_.back()->wait();
  }

  TempDir logDir_;
  MqttBrokerPeer peer_{kCredentials};
  KRSubscriber* subscriber_ = nullptr;
  // These tokens live as long as the fixture, outlasting the publisher objects.
  std::vector<mqtt::token_ptr> disconnects_;
};

TEST_F(KRSubscriberTest, ConnectsAsTheBrokerExpectsAndSubscribesAtQos0) {
  // Capture spans setupLogging to shutdownLogging, so the library's trace lines are checked as
  // well.
  testing::internal::CaptureStdout();
  KRSubscriber::setupLogging();
  ASSERT_TRUE(connect());
  EXPECT_TRUE(subscriber_->isMqttConnected());
  EXPECT_TRUE(subscriber_->setupNewSubscription("scores/X7/game"));
  // "X7" is the serial of the subscribed topic, so subscribing by it is refused as already
  // subscribed.
  EXPECT_FALSE(subscriber_->setupNewSubscription("X7"));
  EXPECT_TRUE(subscriber_->removeSubscription("X7"));
  KRSubscriber::shutdownLogging();
  const std::string printed = testing::internal::GetCapturedStdout();

  const auto connectEvent = peer_.waitForEvent([](const json& e) { return e.contains("connect"); });
  ASSERT_TRUE(connectEvent);
  const json& c = (*connectEvent)["connect"];
  // Protocol level 4 is MQTT 3.1.1. The session is not clean and the keep-alive is 60 seconds.
  EXPECT_EQ(c["level"], 4);
  EXPECT_EQ(c["cleanSession"], 0);
  EXPECT_EQ(c["keepAlive"], 60);
  // The client id is "krMqttSubscriber" followed by digits, and it is the value clientIdentity()
  // reports.
  EXPECT_TRUE(std::regex_match(c["clientId"].get<std::string>(), std::regex("^krMqttSubscriber[0-9]+$")))
      << c["clientId"];
  EXPECT_EQ(c["clientId"], KRSubscriber::clientIdentity());
  const auto subscribeEvent = peer_.waitForEvent([](const json& e) { return e.contains("subscribe"); });
  ASSERT_TRUE(subscribeEvent);
  // The topic is subscribed at QoS 0.
  EXPECT_EQ((*subscribeEvent)["subscribe"], json::parse(R"([{"topic":"scores/X7/game","qos":0}])"));
  // Removing by serial unsubscribes the listed topic itself.
  const auto unsubscribeEvent = peer_.waitForEvent([](const json& e) { return e.contains("unsubscribe"); });
  ASSERT_TRUE(unsubscribeEvent);
  EXPECT_EQ((*unsubscribeEvent)["unsubscribe"], json::parse(R"(["scores/X7/game"])"));
  // After the removal, the subscription list is empty.
  EXPECT_TRUE(KRUtilities::getSubscriptions().empty());

  EXPECT_NE(printed.find("Client Identity: " + KRSubscriber::clientIdentity() + "\n"), std::string::npos);
  EXPECT_NE(printed.find("Subscribed to topic: scores/X7/game\n"), std::string::npos);
  EXPECT_NE(printed.find("Already subscribed to topic: X7\n"), std::string::npos);
  EXPECT_NE(printed.find("Unsubscribed from topic: X7\n"), std::string::npos);
  // The signed address carries the session token: no line may show it, trace included.
  for (const auto& secret : {kCredentials.sessionToken, KRSigV4Presigner::uriEncode(kCredentials.sessionToken),
                                   kCredentials.secretKey, std::string("X-Amz-Signature=")})
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
}

TEST_F(KRSubscriberTest, ScoresArriveConvertedAndInOrder) {
  Received received;
  subscriber_->setSubscriberCallback(
      [&](std::string topic, std::string text) { received.add(topic + " " + text); });
  ASSERT_TRUE(connect());
  ASSERT_TRUE(subscriber_->setupNewSubscription("scores/X7/game"));
  std::vector<std::string> payloads;
  // Each payload sets Home to its index, so delivery i must carry team2-score equal to i, proving
  // both conversion and order.
  for (int i = 0; i < 40; ++i) payloads.push_back(R"({"Home":)" + std::to_string(i) + "}");
  publish("scores/X7/game", payloads);
  ASSERT_TRUE(received.waitFor(payloads.size()));
  const auto entries = received.entries();
  for (size_t i = 0; i < payloads.size(); ++i) {
    const std::string prefix = "scores/X7/game ";
    // rfind at position 0 checks that the entry starts with the topic and a space.
    ASSERT_EQ(entries[i].rfind(prefix, 0), 0u);
    const json converted = json::parse(entries[i].substr(prefix.size()));
    EXPECT_EQ(converted["containsGlobals"], "true");
    EXPECT_EQ(converted["team2-score"]["value"], std::to_string(i)) << "delivery " << i;
  }
}

TEST_F(KRSubscriberTest, WrongSignatureIsRefused) {
  testing::internal::CaptureStdout();
  // The wrong secret yields a signature the front refuses. connect returns false and prints an
  // MQTT error without the token.
  EXPECT_FALSE(connect("not the secret"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(peer_.waitForEvent([](const json& e) { return e.value("refused", "") == "signature"; }));
  EXPECT_NE(printed.find("MQTT ERROR"), std::string::npos);
  EXPECT_EQ(printed.find(kCredentials.sessionToken), std::string::npos);
  EXPECT_FALSE(subscriber_->isMqttConnected());
}

TEST_F(KRSubscriberTest, ComesBackAfterABrokerRestartAndResubscribes) {
  Received events;
  subscriber_->setSubscriberCallback([&](std::string, std::string text) { events.add("message " + text); });
  subscriber_->setSubscriberDisconnectCallback([&] { events.add("disconnect"); });
  subscriber_->setSubscriberReconnectCallback([&](int code) { events.add("reconnect " + std::to_string(code)); });
  subscriber_->setSubscriberResubscribeCallback([&](int code) { events.add("resubscribe " + std::to_string(code)); });
  ASSERT_TRUE(connect());
  ASSERT_TRUE(subscriber_->setupNewSubscription("scores/X7/game"));
  ASSERT_TRUE(peer_.waitForEvent([](const json& e) { return e.contains("subscribe"); }));

  // The event count is taken before the stop, so the later subscribe search skips the first
  // subscription.
  const size_t before = peer_.eventCount();
  peer_.stopBroker();
  // Stopping the broker must produce the disconnect callback first.
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_EQ(events.entries()[0], "disconnect");
  ASSERT_TRUE(peer_.startBroker());
  ASSERT_TRUE(events.waitFor(3));
  // Both reconnect and resubscribe report code 0 once the broker is back.
  EXPECT_EQ(events.entries()[1], "reconnect 0");
  EXPECT_EQ(events.entries()[2], "resubscribe 0");
  const auto again = peer_.waitForEvent([](const json& e) { return e.contains("subscribe"); }, before);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["subscribe"], json::parse(R"([{"topic":"scores/X7/game","qos":0}])"));

  // A message after resubscribing is converted as usual, with Away becoming team1-score.
  publish("scores/X7/game", {R"({"Away":5})"});
  ASSERT_TRUE(events.waitFor(4));
  EXPECT_NE(events.entries()[3].find(R"("team1-score")"), std::string::npos);
}

TEST_F(KRSubscriberTest, WithoutAClientNothingIsSubscribed) {
  // With the shared client released, Subscribe, Unsubscribe and disconnect each return -1.
  KRSubscriber::releaseClient();
  EXPECT_EQ(subscriber_->Subscribe("a/b"), -1);
  EXPECT_EQ(subscriber_->Unsubscribe("a/b"), -1);
  EXPECT_EQ(subscriber_->disconnect(), -1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(subscriber_->setupNewSubscription("a/b"));
  EXPECT_FALSE(subscriber_->removeSubscription("a/b"));
  // Of the two calls, only the failed removal prints; the failed subscription prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to unsubscribe from topic: a/b Not subscribed.\n");
  EXPECT_TRUE(KRUtilities::getSubscriptions().empty());
}

TEST_F(KRSubscriberTest, ANewSubscriberReplacesTheLiveOneAndEmptiesTheList) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(subscriber_->setupNewSubscription("scores/A1/game"));
  ASSERT_TRUE(subscriber_->setupNewSubscription("scores/B2/game"));
  const std::string firstIdentity = KRSubscriber::clientIdentity();
  subscriber_ = new KRSubscriber();  // unsubscribes both through the old one, then disconnects
  EXPECT_TRUE(KRUtilities::getSubscriptions().empty());
  // The test waits for the peer to record the close before reading events, so both unsubscribes
  // are already recorded.
  ASSERT_TRUE(peer_.waitForEvent([](const json& e) { return e.contains("closed"); }));
  std::vector<json> unsubscribed;
  for (const auto& e : peer_.events())
    if (e.contains("unsubscribe")) unsubscribed.push_back(e["unsubscribe"]);
  EXPECT_EQ(unsubscribed, (std::vector<json>{json::parse(R"(["scores/A1/game"])"), json::parse(R"(["scores/B2/game"])")}));
  // The new subscriber is not connected until connect is called, and it then gets a different
  // client identity.
  EXPECT_FALSE(subscriber_->isMqttConnected());
  ASSERT_TRUE(connect());
  EXPECT_NE(KRSubscriber::clientIdentity(), firstIdentity);
  EXPECT_TRUE(subscriber_->setupNewSubscription("scores/A1/game"));
}

}  // namespace
