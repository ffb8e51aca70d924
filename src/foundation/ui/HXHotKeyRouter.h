// Where the key presses of every window and view go: the hot key manager installs
// itself here when the application starts; until then key presses are dropped.
// Function keys arrive as the codes 0xF704 (F1) onwards, other keys as their first
// character. GUI thread only.
#pragma once

#include <functional>

class QKeyEvent;

class HXHotKeyRouter {
 public:
  using Handler = std::function<void(char16_t key)>;
  static constexpr char16_t kF1FunctionKey = 0xF704;

  HXHotKeyRouter() = delete;

  static void setHandler(Handler handler);
  // The 16-bit code of a key event: F1..F35 as kF1FunctionKey + n, else the first
  // character of its text; 0 for an event without either (a dead key).
  static char16_t keyCode(const QKeyEvent* event);
  // Hands the event's code to the handler; false (nothing handed) for code 0.
  static bool keyPressed(const QKeyEvent* event);
};
