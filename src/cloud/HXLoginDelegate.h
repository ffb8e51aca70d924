// What the login window hands over to when a sign-in is accepted: the streaming
// services are initialised for the session, then the application takes over. The
// application implements it; called on the main thread.
#pragma once

#include <string>

class HXLoginDelegate {
 public:
  virtual ~HXLoginDelegate() = default;
  // The streaming service registry's initializeServices for an online or offline session.
  virtual void initializeServices(bool offline) = 0;
  // The application's hand-over after an accepted online or offline login; it closes
  // the login window.
  virtual void loginSuccessful() = 0;
  // Opens the address in the default browser; the title is not used.
  virtual void showAccountHelperWindow(const std::string& destination, const std::string& title) = 0;
};
