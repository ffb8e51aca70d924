// One entry of the hot key catalogue: the key stored in mappings, the text shown to the
// operator and the manager's operation that performs it (none for Empty). Immutable once
// made, so any thread may read it.
#pragma once

#include <functional>
#include <memory>
#include <string>

class HXHotKeyManager;

class HXHotKeyFunction {
 public:
  using Action = std::function<void(HXHotKeyManager&)>;
  static constexpr const char* kEmptyKey = "Empty";

  // `actionName` names the operation in logs ("camera1Cut").
  HXHotKeyFunction(std::string key, std::string descript, std::string actionName, Action action);

  // The shared Empty function: key and description "Empty", no action.
  static const std::shared_ptr<const HXHotKeyFunction>& emptyFunction();

  const std::string& key() const { return key_; }
  const std::string& descript() const { return descript_; }
  const std::string& actionName() const { return actionName_; }
  bool hasAction() const { return static_cast<bool>(action_); }
  void perform(HXHotKeyManager& manager) const;

 private:
  std::string key_;
  std::string descript_;
  std::string actionName_;
  Action action_;
};

using HXHotKeyFunctionPtr = std::shared_ptr<const HXHotKeyFunction>;
