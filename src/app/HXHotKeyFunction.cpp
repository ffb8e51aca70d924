/*
 * Builds catalogue entries and the one shared Empty entry, which has no action.
 */
#include "app/HXHotKeyFunction.h"

HXHotKeyFunction::HXHotKeyFunction(std::string key, std::string descript, std::string actionName, Action action)
    : key_(std::move(key)), descript_(std::move(descript)), actionName_(std::move(actionName)),
      action_(std::move(action)) {}

const std::shared_ptr<const HXHotKeyFunction>& HXHotKeyFunction::emptyFunction() {
  static const std::shared_ptr<const HXHotKeyFunction> empty =
      std::make_shared<const HXHotKeyFunction>(kEmptyKey, kEmptyKey, std::string(), Action());
  return empty;
}

void HXHotKeyFunction::perform(HXHotKeyManager& manager) const {
  // An entry without an action, such as Empty, does nothing when performed.
  if (action_) action_(manager);
}
