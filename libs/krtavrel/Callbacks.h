// The MQTT client's handlers: each finds the live subscriber and queues the event on its
// delivery worker; the client's thread never waits for the application. Called on the
// MQTT library's threads.
#pragma once

#include <string>

namespace KRN::Tavrel {

class Callbacks {
 public:
  Callbacks() = delete;

  // Converts the game state to overlay field JSON first; a payload that does not convert
  // is reported and dropped, never handed on as the cloud's own text.
  static int SubscribeCallback(std::string topic, std::string payload);
  static int DisconnectCallback();
  static int ReconnectCallback(int code);
  static int ResubscribeCallback(int code);
};

}  // namespace KRN::Tavrel
