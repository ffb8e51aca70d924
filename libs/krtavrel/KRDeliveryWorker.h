// Hands a subscriber's events (messages and connection events) to the application's
// callbacks one at a time, in the order they arrived, on one thread of its own, so that an
// older score never overtakes a newer one. post() and the callback setters: any thread.
// The worker may be stopped from inside one of its own callbacks (the application rebuilds
// its subscriber there); it then finishes on its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace KRN::Tavrel {

class KRDeliveryWorker {
 public:
  using MessageCallback = std::function<void(std::string topic, std::string json)>;
  using EventCallback = std::function<void()>;
  using CodeCallback = std::function<void(int code)>;

  struct Event {
    enum class Kind { Message, Disconnect, Reconnect, Resubscribe };
    Kind kind = Kind::Message;
    std::string topic;
    std::string json;
    int code = 0;
  };

  // Events waiting beyond this are dropped oldest first (a newer score supersedes them).
  static constexpr std::size_t kCapacity = 256;
  // The overflow rule: how many of the oldest events go before one more is queued.
  static std::size_t eventsToDrop(std::size_t queued, std::size_t capacity) {
    return queued >= capacity ? queued - capacity + 1 : 0;
  }

  KRDeliveryWorker();
  ~KRDeliveryWorker();
  KRDeliveryWorker(const KRDeliveryWorker&) = delete;
  KRDeliveryWorker& operator=(const KRDeliveryWorker&) = delete;

  void post(Event event);
  std::size_t droppedCount() const;

  void setMessageCallback(MessageCallback callback);
  void setDisconnectCallback(EventCallback callback);
  void setReconnectCallback(CodeCallback callback);
  void setResubscribeCallback(CodeCallback callback);
  MessageCallback messageCallback() const;
  EventCallback disconnectCallback() const;
  CodeCallback reconnectCallback() const;
  CodeCallback resubscribeCallback() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace KRN::Tavrel
