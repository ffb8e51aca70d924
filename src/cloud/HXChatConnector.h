// What the login hand-over needs of the chat client: connect with the chat
// credentials of the login answer. The chat client implements it; called on the main
// thread. Invalid parameters leave the chat unconnected.
#pragma once

#include <cstdint>
#include <string>

class HXChatConnector {
 public:
  virtual ~HXChatConnector() = default;
  virtual void connectToXmppServer(int32_t userId, const std::string& userJID, const std::string& chatServer,
                                   const std::string& chatToken) = 0;
};
