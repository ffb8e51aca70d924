// Small additions to the basic types many subsystems share: MD5 digests as text, a
// safe text lookup in dictionaries and moving a list element. Class operations only;
// any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HXAdditions {
 public:
  HXAdditions() = delete;

  // 32 lower-case hexadecimal digits of the MD5 of the text's bytes up to its first
  // zero byte.
  static std::string md5(std::string_view text);
  static std::string md5(const std::vector<uint8_t>& bytes);

  // The stored value under `key`, or the empty text when it is absent or null.
  static nlohmann::json safeStringForKey(const nlohmann::json& dictionary, std::string_view key);

  // Takes the element at `from` out and inserts it at `to` when `to` is below the new
  // count, else appends it. Nothing when they are equal or `from` is out of range.
  template <typename T>
  static void moveObjectFromIndex(std::vector<T>& list, size_t from, size_t to) {
    if (from == to || from >= list.size()) return;
    T element = std::move(list[from]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    if (to < list.size())
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(element));
    else
      list.push_back(std::move(element));
  }
  static void moveObjectFromIndex(nlohmann::json& array, size_t from, size_t to);
};
