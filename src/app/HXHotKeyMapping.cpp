/*
 * Holds one assignment of catalogue functions to F1 to F12 and converts it to and from the
 * dictionary form used by the built-ins and the stored JSON. Every slot holds a function, Empty
 * included, because setFunction replaces null with Empty and the constructor fills all twelve.
 * initWithDict starts from a fresh mapping and overrides only well-formed fields, and toDict
 * writes each key's function key back.
 */
#include "app/HXHotKeyMapping.h"

#include <nlohmann/json.hpp>

#include "foundation/HXSettings.h"

HXHotKeyMapping::HXHotKeyMapping() : identifier_(HXSettings::UUIDString()) {
  keys_.fill(HXHotKeyFunction::emptyFunction());
}

std::string HXHotKeyMapping::keyName(int index) { return "F" + std::to_string(index + 1); }

void HXHotKeyMapping::setFunction(int index, HXHotKeyFunctionPtr function) {
  // at throws for an index outside 0 to 11 rather than writing past the array.
  keys_.at(static_cast<std::size_t>(index)) = function ? std::move(function) : HXHotKeyFunction::emptyFunction();
}

HXHotKeyMapping HXHotKeyMapping::initWithDict(const nlohmann::json& dict, const Lookup& lookup) {
  HXHotKeyMapping m;
  // A non-object dictionary yields the fresh mapping: new UUID, empty title, not custom, all
  // Empty.
  if (!dict.is_object()) return m;
  // An empty identifier text is ignored, so the UUID stays.
  if (auto it = dict.find("identifier"); it != dict.end() && it->is_string() && !it->get<std::string>().empty())
    m.identifier_ = it->get<std::string>();
  if (auto it = dict.find("title"); it != dict.end() && it->is_string()) m.title_ = it->get<std::string>();
  if (auto it = dict.find("custom"); it != dict.end()) {
    if (it->is_boolean()) m.custom_ = it->get<bool>();
    else if (it->is_number()) m.custom_ = it->get<double>() != 0;
  }
  const auto mapping = dict.find("mapping");
  for (int i = 0; i < kKeyCount; ++i) {
    // A missing key stays JSON null, which the lookup answers with Empty.
    nlohmann::json key;
    if (mapping != dict.end() && mapping->is_object()) {
      if (auto k = mapping->find(keyName(i)); k != mapping->end()) key = *k;
    }
    // An empty lookup leaves every key Empty.
    m.setFunction(i, lookup ? lookup(key) : nullptr);
  }
  return m;
}

nlohmann::json HXHotKeyMapping::toDict() const {
  nlohmann::json keys = nlohmann::json::object();
  for (int i = 0; i < kKeyCount; ++i) keys[keyName(i)] = function(i)->key();
  return {{"identifier", identifier_}, {"title", title_}, {"custom", custom_}, {"mapping", std::move(keys)}};
}
