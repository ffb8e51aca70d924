/*
 * Owns one process-wide MQTT client, reached over a presigned WebSocket address, and one live
 * KRSubscriber whose delivery worker receives the client's events. The setters store the settings,
 * and setupMqtt reads them once; it replaces any previous client before connecting the new one.
 * Subscribe, Unsubscribe and disconnect act on whichever client is current. Constructing a
 * subscriber deletes the previous live one and makes itself live; the handlers reach it only
 * through withLive.
 */
#include "krtavrel/KRSubscriber.h"

#include <MQTTAsync.h>
#include <mqtt/async_client.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <mutex>
#include <random>

#include "krtavrel/Callbacks.h"
#include "krtavrel/KRConsole.h"
#include "krtavrel/KRDeliveryWorker.h"
#include "krtavrel/KRSigV4Presigner.h"
#include "krtavrel/KRUtilities.h"

namespace KRN::Tavrel {

namespace {

constexpr std::chrono::seconds MIN_RECONNECT{5};
constexpr std::chrono::seconds MAX_RECONNECT{10};
constexpr std::chrono::seconds kKeepAlive{60};
// Used as the connection failure code when the library's exception carries no code of its own.
constexpr int kFailedConnection = -701;

// Shared by all subscribers; they outlive a replaced subscriber. Lock order: liveMutex
// before globalsMutex (handlers take liveMutex alone).
std::mutex globalsMutex;
std::string ENDPOINT;          // guarded by globalsMutex
std::string REGION;            // guarded by globalsMutex
std::string CA_FILE_LOCATION;  // guarded by globalsMutex
std::uint16_t PORT = 443;      // guarded by globalsMutex
std::chrono::milliseconds timeout{5000};         // guarded by globalsMutex
std::string client_identity;                     // guarded by globalsMutex
std::shared_ptr<mqtt::async_client> p_client;    // guarded by globalsMutex

std::mutex liveMutex;
// The live subscriber. It is null between removing one subscriber and installing the next, and
// handlers drop their events during that gap.
KRSubscriber* subscriber = nullptr;  // guarded by liveMutex

// The MQTT library may still signal a finished disconnect token after its waiter has
// returned; the last few are kept so that the waiter's release is never the final one.
void retire(const mqtt::token_ptr& token) {
  static std::mutex mutex;
  static std::deque<mqtt::token_ptr> retired;
  std::lock_guard lock(mutex);
  retired.push_back(token);
  // At most 8 tokens are kept; the ninth push drops the oldest.
  if (retired.size() > 8) retired.pop_front();
}

// Disconnects and waits up to `waitFor`; false when that did not finish in time.
bool disconnectAndWait(mqtt::async_client& client, std::chrono::milliseconds waitFor) {
  // Uses waitFor both as the disconnect's timeout and as the wait. The token is retired before
  // waiting, so it is kept even when the wait throws.
  const auto token = client.disconnect(static_cast<int>(waitFor.count()));
  retire(token);
  return token->wait_for(waitFor);
}

std::shared_ptr<mqtt::async_client> currentClient() {
  std::lock_guard lock(globalsMutex);
  // Each caller gets its own reference, so the client stays alive for that call even if setupMqtt
  // or releaseClient swaps it out meanwhile.
  return p_client;
}
std::chrono::milliseconds currentTimeout() {
  std::lock_guard lock(globalsMutex);
  return timeout;
}

// Two stations connecting in the same second must not share an id: the broker would drop
// one of them each time the other connects.
std::string newClientIdentity() {
  std::random_device source;
  // The suffix is a random number from 0 to INT_MAX, drawn fresh for each setupMqtt.
  std::uniform_int_distribution<int> number(0, INT_MAX);
  return "krMqttSubscriber" + std::to_string(number(source));
}

// Reports the resubscription after an automatic reconnect.
class ResubscribeListener : public mqtt::iaction_listener {
 public:
  void on_success(const mqtt::token&) override { Callbacks::ResubscribeCallback(0); }
  void on_failure(const mqtt::token& token) override {
    const int code = token.get_return_code();
    // A failure never reports 0, which would read as success; a token without a code reports -1.
    Callbacks::ResubscribeCallback(code != 0 ? code : -1);
  }
};
ResubscribeListener resubscribeListener;

void resubscribe(mqtt::async_client& client) {
  const auto listed = KRUtilities::getSubscriptions();
  // With nothing listed there is nothing to restore, so success is reported at once.
  if (listed.empty()) {
    Callbacks::ResubscribeCallback(0);
    return;
  }
  auto topics = std::make_shared<mqtt::string_collection>();
  mqtt::iasync_client::qos_collection qos;
  for (const auto& entry : listed) {
    topics->push_back(entry.topic);
    qos.push_back(0);
  }
  try {
    // The shared listener reports the outcome later, on the library's thread; only an immediate
    // throw is reported here.
    client.subscribe(topics, qos, nullptr, resubscribeListener);
  } catch (const mqtt::exception& e) {
    Callbacks::ResubscribeCallback(e.get_return_code());
  }
}

// Everything from the "?" before a signed query to the next blank is cut.
std::string withoutSignedQueries(std::string line) {
  for (size_t at = line.find("X-Amz-"); at != std::string::npos; at = line.find("X-Amz-", at)) {
    size_t start = line.rfind('?', at);
    if (start == std::string::npos) start = at;
    const size_t end = line.find_first_of(" \t\r\n\"'", at);
    line.replace(start, end == std::string::npos ? std::string::npos : end - start, "?<signed>");
    at = start + 9;
  }
  return line;
}

void traceLine(enum MQTTASYNC_TRACE_LEVELS, char* message) {
  if (message) printLine(withoutSignedQueries(message));
}

}  // namespace

KRSubscriber::KRSubscriber() : deliveries_(std::make_unique<KRDeliveryWorker>()) {
  // The previous subscriber is taken out under the lock and deleted outside it, because its
  // destructor takes liveMutex itself. While it is gone, handlers find no live subscriber.
  KRSubscriber* previous = nullptr;
  {
    std::lock_guard lock(liveMutex);
    previous = subscriber;
    subscriber = nullptr;
  }
  delete previous;
  {
    std::lock_guard lock(liveMutex);
    subscriber = this;
  }
  KRUtilities::resetSubscriptions();
}

KRSubscriber::~KRSubscriber() {
  {
    std::lock_guard lock(liveMutex);
    if (subscriber == this) subscriber = nullptr;
  }
  // Tracing is turned off first; then each listed topic is unsubscribed on the broker and the
  // current client is disconnected. The client itself stays in p_client.
  shutdownLogging();
  for (const auto& entry : KRUtilities::getSubscriptions()) Unsubscribe(entry.topic);
  if (auto client = currentClient()) {
    try {
      disconnectAndWait(*client, currentTimeout());
    } catch (const mqtt::exception&) {
    }
  }
  // deliveries_ is destroyed after this body, which stops the worker and discards its waiting
  // events.
  KRUtilities::resetSubscriptions();
}

bool KRSubscriber::withLive(const std::function<void(KRSubscriber&)>& use) {
  // use runs with liveMutex held, so the subscriber cannot be deleted meanwhile; use must not take
  // liveMutex or delete a subscriber.
  std::lock_guard lock(liveMutex);
  if (!subscriber) return false;
  use(*subscriber);
  return true;
}

void KRSubscriber::destroyLive() {
  KRSubscriber* live = nullptr;
  {
    std::lock_guard lock(liveMutex);
    live = subscriber;
  }
  // The subscriber is deleted outside the lock, since its destructor takes liveMutex and clears
  // the pointer itself.
  delete live;
}

void KRSubscriber::releaseClient() {
  std::shared_ptr<mqtt::async_client> client;
  {
    std::lock_guard lock(globalsMutex);
    // Moving the pointer out leaves no client, so later calls such as Subscribe and disconnect
    // return -1 until setupMqtt runs again.
    client = std::move(p_client);
  }
  if (!client) return;
  try {
    // Only a connected client is disconnected, waiting at most 5 seconds whatever the timeout
    // setting.
    if (client->is_connected()) disconnectAndWait(*client, std::chrono::seconds(5));
  } catch (const mqtt::exception&) {
  }
}

void KRSubscriber::setNewEndpoint(std::string endpoint) {
  std::lock_guard lock(globalsMutex);
  ENDPOINT = std::move(endpoint);
}
void KRSubscriber::setNewRegion(std::string region) {
  std::lock_guard lock(globalsMutex);
  REGION = std::move(region);
}
void KRSubscriber::setNewCAPath(std::string caPath) {
  std::lock_guard lock(globalsMutex);
  CA_FILE_LOCATION = std::move(caPath);
}
void KRSubscriber::setNewPort(std::uint16_t port) {
  std::lock_guard lock(globalsMutex);
  PORT = port;
}
void KRSubscriber::setNewTimeout(int timeoutMs) {
  std::lock_guard lock(globalsMutex);
  timeout = std::chrono::milliseconds(timeoutMs);
}

std::string KRSubscriber::clientIdentity() {
  std::lock_guard lock(globalsMutex);
  return client_identity;
}

bool KRSubscriber::setupMqtt(const char* accessKeyId, const char* secretKey, const char* sessionToken) {
  // All settings are copied under one lock, so a setter running meanwhile cannot mix values from
  // two configurations.
  std::string endpoint, region, caFile, identity = newClientIdentity();
  std::uint16_t port = 443;
  std::chrono::milliseconds waitFor{};
  std::shared_ptr<mqtt::async_client> previous;
  {
    std::lock_guard lock(globalsMutex);
    endpoint = ENDPOINT;
    region = REGION;
    caFile = CA_FILE_LOCATION;
    port = PORT;
    waitFor = timeout;
    // The new identity is stored before connecting, so clientIdentity reports it even when the
    // connection fails.
    client_identity = identity;
    previous = std::move(p_client);
  }
  if (previous) {
    // Its automatic reconnect must not bring it back beside the new one.
    try {
      if (previous->is_connected()) disconnectAndWait(*previous, waitFor);
    } catch (const mqtt::exception&) {
    }
    previous.reset();
  }

  // The address carries the session token: it goes to the MQTT library and nowhere else.
  const std::string address =
      KRSigV4Presigner::webSocketAddress(endpoint, port, region, accessKeyId ? accessKeyId : "",
                                         secretKey ? secretKey : "", sessionToken ? sessionToken : "",
                                         std::chrono::system_clock::now());
  std::shared_ptr<mqtt::async_client> client;
  try {
    client = std::make_shared<mqtt::async_client>(address, identity, nullptr);
  } catch (const mqtt::exception& e) {
    printLine("MQTT ERROR" + e.get_error_str());
    return false;
  }
  // Shared with the connected handler. Its first call flips the flag and returns; each later call
  // is an automatic reconnect, which reports ReconnectCallback and restores the listed topics.
  auto connectedBefore = std::make_shared<std::atomic<bool>>(false);
  // A raw pointer, because a shared_ptr captured in a handler the client stores would make the
  // client keep itself alive.
  mqtt::async_client* raw = client.get();
  client->set_message_callback([](mqtt::const_message_ptr message) {
    if (message) Callbacks::SubscribeCallback(message->get_topic(), message->to_string());
  });
  client->set_connection_lost_handler([](const std::string&) { Callbacks::DisconnectCallback(); });
  client->set_connected_handler([raw, connectedBefore](const std::string&) {
    if (!connectedBefore->exchange(true)) return;  // the first connection is setupMqtt's own
    Callbacks::ReconnectCallback(0);
    resubscribe(*raw);
  });
  {
    std::lock_guard lock(globalsMutex);
    // Published before connecting, so a disconnect or Subscribe from another thread during the
    // connect finds this client.
    p_client = client;
  }

  mqtt::ssl_options ssl;
  // Without a CA path no trust store is set; checking of the server certificate stays on either
  // way.
  if (!caFile.empty()) ssl.set_trust_store(caFile);
  ssl.set_enable_server_cert_auth(true);
  ssl.set_verify(true);
  mqtt::connect_options options;
  options.set_mqtt_version(MQTTVERSION_3_1_1);
  options.set_clean_session(false);
  options.set_keep_alive_interval(kKeepAlive);
  options.set_automatic_reconnect(MIN_RECONNECT, MAX_RECONNECT);
  // duration_cast truncates, so adding 999 ms rounds up to whole seconds: 5000 ms gives 5 s and
  // 5500 ms gives 6 s.
  options.set_connect_timeout(std::chrono::duration_cast<std::chrono::seconds>(waitFor + std::chrono::milliseconds(999)));
  options.set_ssl(std::move(ssl));

  printLine("Client Identity: " + identity);
  std::string reason = "the broker did not answer in time";
  try {
    // Success needs the wait to finish within waitFor and the client to report connected; a
    // timed-out wait keeps the default reason.
    if (client->connect(options)->wait_for(waitFor) && client->is_connected()) return true;
  } catch (const mqtt::exception& e) {
    printLine("MQTT ERROR" + std::string(e.what()));
    reason = mqtt::exception::error_str(e.get_return_code() != 0 ? e.get_return_code() : kFailedConnection);
  }
  // On failure the client stays published in p_client, so isMqttConnected and disconnect still see
  // it.
  printLine("MQTT ERROR" + reason);
  return false;
}

bool KRSubscriber::isMqttConnected() {
  const auto client = currentClient();
  return client && client->is_connected();
}

int KRSubscriber::disconnect() {
  const auto client = currentClient();
  // -1 means there is no client; MQTTASYNC_FAILURE means the disconnect did not finish within the
  // timeout.
  if (!client) return -1;
  try {
    return disconnectAndWait(*client, currentTimeout()) ? 0 : MQTTASYNC_FAILURE;
  } catch (const mqtt::exception& e) {
    return e.get_return_code() != 0 ? e.get_return_code() : MQTTASYNC_FAILURE;
  }
}

int KRSubscriber::Subscribe(std::string topic) {
  const auto client = currentClient();
  if (!client) return -1;
  try {
    const auto token = client->subscribe(topic, 0);
    // A subscription not confirmed within the timeout counts as failed.
    if (!token->wait_for(currentTimeout())) return MQTTASYNC_FAILURE;
    // A broker that refuses the topic still answers, with a failure code instead of a QoS.
    const auto response = token->get_subscribe_response();
    for (const auto code : response.get_reason_codes())
      if (static_cast<int>(code) >= 0x80) return MQTTASYNC_FAILURE;
    return 0;
  } catch (const mqtt::exception& e) {
    return e.get_return_code() != 0 ? e.get_return_code() : MQTTASYNC_FAILURE;
  }
}

int KRSubscriber::Unsubscribe(std::string topic) {
  const auto client = currentClient();
  if (!client) return -1;
  try {
    return client->unsubscribe(topic)->wait_for(currentTimeout()) ? 0 : MQTTASYNC_FAILURE;
  } catch (const mqtt::exception& e) {
    return e.get_return_code() != 0 ? e.get_return_code() : MQTTASYNC_FAILURE;
  }
}

bool KRSubscriber::setupNewSubscription(std::string topic) {
  int index = 0;
  // A topic already listed is refused without contacting the broker.
  if (KRUtilities::findTopic(topic, index)) {
    printLine("Already subscribed to topic: " + topic);
    return false;
  }
  if (Subscribe(topic) != 0) return false;
  // The topic is listed only after the broker accepted it, so a refused topic does not enter the
  // list here.
  KRUtilities::createNewTopic(topic);
  printLine("Subscribed to topic: " + topic);
  return true;
}

bool KRSubscriber::removeSubscription(std::string topic) {
  if (KRUtilities::getSubscriptions().empty()) {
    printLine("Failed to unsubscribe from topic: " + topic + " Not subscribed.");
    return false;
  }
  MqttTopic listed;
  if (!KRUtilities::lookupTopic(topic, listed)) {
    printLine("Failed to unsubscribe from topic: " + topic);
    return false;
  }
  // The broker holds the listed topic; a serial alone would leave that subscription behind.
  if (Unsubscribe(listed.topic) != 0) {
    printLine("Failed to unsubscribe from topic: " + topic);
    return false;
  }
  // The topic leaves the list only after the broker confirmed the unsubscribe.
  KRUtilities::removeTopic(listed.topic);
  printLine("Unsubscribed from topic: " + topic);
  return true;
}

bool KRSubscriber::updateTopicSettings(std::string settings) { return KRUtilities::updateTopicSettings(settings); }

void KRSubscriber::setupLogging() {
  // Every trace line of the library, at the most detailed level, passes through traceLine, which
  // cuts signed queries before printing.
  MQTTAsync_setTraceCallback(&traceLine);
  MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_MAXIMUM);
}

void KRSubscriber::shutdownLogging() { MQTTAsync_setTraceCallback(nullptr); }

// Each setter and getter forwards to the delivery worker, which holds the callbacks and calls them
// on its own thread.
void KRSubscriber::setSubscriberCallback(MessageCallback callback) {
  deliveries_->setMessageCallback(std::move(callback));
}
void KRSubscriber::setSubscriberDisconnectCallback(DisconnectCallback callback) {
  deliveries_->setDisconnectCallback(std::move(callback));
}
void KRSubscriber::setSubscriberReconnectCallback(CodeCallback callback) {
  deliveries_->setReconnectCallback(std::move(callback));
}
void KRSubscriber::setSubscriberResubscribeCallback(CodeCallback callback) {
  deliveries_->setResubscribeCallback(std::move(callback));
}
KRSubscriber::MessageCallback KRSubscriber::getSubscriberCallback() const { return deliveries_->messageCallback(); }
KRSubscriber::DisconnectCallback KRSubscriber::getSubscriberDisconnectCallback() const {
  return deliveries_->disconnectCallback();
}
KRSubscriber::CodeCallback KRSubscriber::getSubscriberReconnectCallback() const {
  return deliveries_->reconnectCallback();
}
KRSubscriber::CodeCallback KRSubscriber::getSubscriberResubscribeCallback() const {
  return deliveries_->resubscribeCallback();
}

}  // namespace KRN::Tavrel
