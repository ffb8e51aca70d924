// The library's one MQTT connection to the scoreboard cloud's broker (MQTT 3.1.1 over a
// WebSocket whose address is signed with the temporary credentials) and its subscriptions,
// kept in step with the topic list. Creating a subscriber destroys the previous one; the
// application never deletes one itself. Operations: one at a time, from a thread that is
// not the UI thread (they wait for the broker). Callback setters: any thread. Callbacks run
// one at a time, in arrival order, on the subscriber's delivery thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "krtavrel/KRTavrelExport.h"

namespace KRN::Tavrel {

class KRDeliveryWorker;

class KRSubscriber {
 public:
  using MessageCallback = std::function<void(std::string topic, std::string json)>;
  using DisconnectCallback = std::function<void()>;
  using CodeCallback = std::function<void(int code)>;

  KRTAVREL_EXPORT KRSubscriber();
  KRTAVREL_EXPORT ~KRSubscriber();
  KRSubscriber(const KRSubscriber&) = delete;
  KRSubscriber& operator=(const KRSubscriber&) = delete;

  // Connection settings of the next setupMqtt, shared by all subscribers.
  KRTAVREL_EXPORT static void setNewEndpoint(std::string endpoint);
  KRTAVREL_EXPORT static void setNewRegion(std::string region);
  KRTAVREL_EXPORT static void setNewCAPath(std::string caPath);
  KRTAVREL_EXPORT static void setNewPort(std::uint16_t port);
  KRTAVREL_EXPORT static void setNewTimeout(int timeoutMs);

  // True once the broker accepted the connection.
  KRTAVREL_EXPORT bool setupMqtt(const char* accessKeyId, const char* secretKey, const char* sessionToken);
  KRTAVREL_EXPORT bool isMqttConnected();
  // The client's result code (0 done); -1 without a client.
  KRTAVREL_EXPORT int disconnect();
  KRTAVREL_EXPORT int Subscribe(std::string topic);
  KRTAVREL_EXPORT int Unsubscribe(std::string topic);
  // True only when the topic was subscribed and listed.
  KRTAVREL_EXPORT bool setupNewSubscription(std::string topic);
  // True only when the topic was unsubscribed and removed from the list.
  KRTAVREL_EXPORT bool removeSubscription(std::string topic);
  // False (reported) when the text is not a JSON object.
  KRTAVREL_EXPORT bool updateTopicSettings(std::string settings);

  // The MQTT library's protocol trace on standard output, with signed addresses cut short.
  KRTAVREL_EXPORT static void setupLogging();
  KRTAVREL_EXPORT static void shutdownLogging();

  KRTAVREL_EXPORT void setSubscriberCallback(MessageCallback callback);
  KRTAVREL_EXPORT void setSubscriberDisconnectCallback(DisconnectCallback callback);
  KRTAVREL_EXPORT void setSubscriberReconnectCallback(CodeCallback callback);
  KRTAVREL_EXPORT void setSubscriberResubscribeCallback(CodeCallback callback);
  KRTAVREL_EXPORT MessageCallback getSubscriberCallback() const;
  KRTAVREL_EXPORT DisconnectCallback getSubscriberDisconnectCallback() const;
  KRTAVREL_EXPORT CodeCallback getSubscriberReconnectCallback() const;
  KRTAVREL_EXPORT CodeCallback getSubscriberResubscribeCallback() const;

  // The client id of the latest set-up ("krMqttSubscriber" and digits).
  static std::string clientIdentity();
  KRDeliveryWorker& deliveries() { return *deliveries_; }
  // Runs `use` on the live subscriber while it cannot be replaced; false when there is none.
  static bool withLive(const std::function<void(KRSubscriber&)>& use);
  // Destroys the live subscriber, if any (before the process ends).
  static void destroyLive();
  // Disconnects and drops the MQTT client (before the process ends).
  static void releaseClient();

 private:
  std::unique_ptr<KRDeliveryWorker> deliveries_;
};

}  // namespace KRN::Tavrel
