// A tree view of property-list data (a JSON value): one node per value with its
// key, kind and display text. A plain value once built; not shared while built.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

class HXPlistNode {
 public:
  // The tree of `object` under `key`.
  static std::shared_ptr<HXPlistNode> plistNodeFromObject(const nlohmann::json& object,
                                                          const std::string& key);

  bool collection = false;
  std::string key;
  // "Array", "Dictionary", "String", "Data", "Boolean", "Number", "Null" or "Unknown".
  std::string type;
  std::string value;
  std::vector<std::shared_ptr<HXPlistNode>> children;

  bool isCollection() const { return type == "Array" || type == "Dictionary"; }
  // "<type> node with key <key>".
  std::string description() const;
};
