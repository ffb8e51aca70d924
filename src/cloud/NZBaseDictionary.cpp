/*
 * Implements the record base. updateWithDictionary stores the whole source object and copies the
 * scalar values of the declared fields, while the static converters turn loose JSON values into
 * numbers, booleans and text. Every access to the stored object or the fields takes the record's
 * mutex; the converters keep no state.
 */
#include "cloud/NZBaseDictionary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"

bool NZBaseDictionary::updateWithDictionary(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return false;
  MutexLock lock(mutex_);
  myDictionary_ = dictionary;
  for (const std::string& name : allPropertyNames()) {
    if (name == "description") continue;
    // Only "description" is skipped; "identifier" reads key "id" and "descriptor" reads key
    // "description". A name with underscores is tried again with slashes, so "a_b" finds "a/b".
    std::string key = name == "identifier" ? "id" : name == "descriptor" ? "description" : name;
    auto it = dictionary.find(key);
    if (it == dictionary.end() && key.find('_') != std::string::npos) {
      std::replace(key.begin(), key.end(), '_', '/');
      it = dictionary.find(key);
    }
    if (it == dictionary.end()) continue;          // keeps what it held
    if (it->is_object() || it->is_array()) continue;  // the record builds those itself
    fields_[name] = *it;
  }
  return true;
}

nlohmann::json NZBaseDictionary::myDictionary() const {
  MutexLock lock(mutex_);
  return myDictionary_;
}

std::string NZBaseDictionary::FilteredDebugString() const {
  return HXUtils::filterDictionary(myDictionary()).dump(2);
}

nlohmann::json NZBaseDictionary::field(std::string_view name) const {
  MutexLock lock(mutex_);
  const auto it = fields_.find(name);
  return it == fields_.end() ? nlohmann::json() : it->second;
}

void NZBaseDictionary::setField(const std::string& name, nlohmann::json value) {
  MutexLock lock(mutex_);
  fields_[name] = std::move(value);
}

int64_t NZBaseDictionary::integerValue(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  const double d = doubleValue(value);
  // Non-finite values and doubles beyond about ±9.2e18, outside int64_t's range, give 0. Others
  // truncate toward zero, so "3.9" gives 3.
  if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return 0;
  return static_cast<int64_t>(d);
}

double NZBaseDictionary::doubleValue(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    try {
      size_t used = 0;
      // stod takes a leading number and ignores what follows, so "12abc" gives 12. Text with no
      // number throws and gives 0.
      const double d = std::stod(s, &used);
      return std::isfinite(d) ? d : 0;
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

bool NZBaseDictionary::boolValue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    // Text starting with y or t, in either case, is true. Other text goes through its number, so
    // "0" and "no" are false and "2" is true.
    if (!s.empty() && (s[0] == 'Y' || s[0] == 'y' || s[0] == 'T' || s[0] == 't')) return true;
    return integerValue(value) != 0;
  }
  return doubleValue(value) != 0;
}

std::optional<std::string> NZBaseDictionary::stringValue(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return describe(value);
  return std::nullopt;
}

std::string NZBaseDictionary::describeForLog(const nlohmann::json& value, bool hideKey) {
  if (value.is_object() || value.is_array()) return std::string("(") + value.type_name() + ")";
  if (!value.is_string()) return describe(value);
  // Only a string can hold an address, so only strings go through the masking.
  return HXUrl::maskedForLog(value.get_ref<const std::string&>(),
                             hideKey ? HXUrl::LogMask::UserInfoAndKey : HXUrl::LogMask::UserInfo);
}

std::string NZBaseDictionary::describe(const nlohmann::json& value) {
  if (value.is_null()) return "(null)";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Whole floats below 1e15 print without a fraction, so 3.0 gives "3" and 2.5 gives "2.5".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return fmt::format("{}", static_cast<int64_t>(d));
    return fmt::format("{}", d);
  }
  if (value.is_number()) return value.dump();
  return value.dump();
}
