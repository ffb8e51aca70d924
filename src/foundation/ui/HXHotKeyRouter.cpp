/*
 * Keeps one handler in a function-local static, replaced by each setHandler; keyPressed translates
 * the event and calls it, returning true even when no handler is set.
 */
#include "foundation/ui/HXHotKeyRouter.h"

#include <QKeyEvent>

namespace {
HXHotKeyRouter::Handler& handlerSlot() {
  static HXHotKeyRouter::Handler handler;
  return handler;
}
}  // namespace

void HXHotKeyRouter::setHandler(Handler handler) { handlerSlot() = std::move(handler); }

char16_t HXHotKeyRouter::keyCode(const QKeyEvent* event) {
  if (!event) return 0;
  const int key = event->key();
  // Example: F3 gives 0xF704 + 2 = 0xF706.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return static_cast<char16_t>(kF1FunctionKey + (key - Qt::Key_F1));
  const QString text = event->text();
  return text.isEmpty() ? char16_t{0} : static_cast<char16_t>(text.at(0).unicode());
}

bool HXHotKeyRouter::keyPressed(const QKeyEvent* event) {
  const char16_t code = keyCode(event);
  if (code == 0) return false;
  if (auto& handler = handlerSlot()) handler(code);
  return true;
}
