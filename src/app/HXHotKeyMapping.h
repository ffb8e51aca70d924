// One assignment of catalogue functions to the keys F1 to F12, with its dictionary form
// ({"identifier", "title", "custom", "mapping": {"F1".."F12": function key}}) used for
// the built-in mappings, the per-user store and editing copies. A plain value: not shared.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <functional>
#include <string>

#include "app/HXHotKeyFunction.h"

class HXHotKeyMapping {
 public:
  static constexpr int kKeyCount = 12;
  // The catalogue entry for a stored function key (a text, null or anything else).
  using Lookup = std::function<HXHotKeyFunctionPtr(const nlohmann::json& key)>;

  // A new custom-less mapping: new UUID identifier, empty title, Empty on every key.
  HXHotKeyMapping();
  // Missing "identifier": a new UUID; missing "title": empty; "custom" false unless true
  // (or a non-zero number); each "F1".."F12" through `lookup`, Empty when missing.
  static HXHotKeyMapping initWithDict(const nlohmann::json& dict, const Lookup& lookup);
  nlohmann::json toDict() const;

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  bool custom() const { return custom_; }
  void setCustom(bool custom) { custom_ = custom; }
  // Key F(index + 1), index 0 to 11; never null.
  const HXHotKeyFunctionPtr& function(int index) const { return keys_.at(static_cast<std::size_t>(index)); }
  // Null stands for Empty.
  void setFunction(int index, HXHotKeyFunctionPtr function);
  // "F1".."F12".
  static std::string keyName(int index);

 private:
  std::string identifier_;
  std::string title_;
  bool custom_ = false;
  std::array<HXHotKeyFunctionPtr, kKeyCount> keys_;
};
