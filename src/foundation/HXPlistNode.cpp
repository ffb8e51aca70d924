/*
 * Turns a JSON value into a tree of display nodes, recursing through arrays and objects. Each node
 * gets a kind name and a short text to show. Collections show their item count as text, and their
 * children hold the members.
 */
#include "foundation/HXPlistNode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace {

// For example, 0 gives "0 items", 1 gives "1 item" and 3 gives "3 items".
std::string countText(size_t n) { return n == 1 ? "1 item" : std::to_string(n) + " items"; }

// Compares byte by byte after lowering ASCII letters; the cast to unsigned char keeps bytes above
// 127 valid for tolower.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::shared_ptr<HXPlistNode> HXPlistNode::plistNodeFromObject(const nlohmann::json& object,
                                                              const std::string& key) {
  auto node = std::make_shared<HXPlistNode>();
  node->key = key;
  if (object.is_array()) {
    node->type = "Array";
    for (size_t i = 0; i < object.size(); ++i)
      node->children.push_back(plistNodeFromObject(object[i], "Item " + std::to_string(i)));
    node->value = countText(object.size());
  } else if (object.is_object()) {
    node->type = "Dictionary";
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    // nlohmann::json iterates keys in byte order, and the stable sort keeps that order among keys
    // equal but for case. For example, "b", "B" and "a" come out as "a", "B", "b".
    std::stable_sort(keys.begin(), keys.end(), lessIgnoringCase);
    for (const auto& k : keys) node->children.push_back(plistNodeFromObject(object[k], k));
    node->value = countText(object.size());
  } else if (object.is_string()) {
    node->type = "String";
    node->value = object.get<std::string>();
  } else if (object.is_binary()) {
    node->type = "Data";
    node->value = "<" + std::to_string(object.get_binary().size()) + " bytes>";
  } else if (object.is_boolean()) {
    node->type = "Boolean";
    node->value = object.get<bool>() ? "true" : "false";
  } else if (object.is_number()) {
    node->type = "Number";
    // dump gives the number's JSON text, for example "3.5" or "-2".
    node->value = object.dump();
  } else if (object.is_null()) {
    node->type = "Null";
    node->value = "null";
  } else {
    node->type = "Unknown";
    node->value = object.dump();
  }
  // Set from the kind last, so the flag and isCollection always agree.
  node->collection = node->isCollection();
  return node;
}

std::string HXPlistNode::description() const { return type + " node with key " + key; }
