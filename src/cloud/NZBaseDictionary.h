// Base of the typed records of the cloud platform's JSON answers: keeps the object it
// was built from and fills the record's declared fields from the keys of the same name
// (the generic filling). Any thread: fields are read and replaced one at a time under
// the record's lock, so a reader never sees a half-replaced value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Mutex.h"

// Declares the getter of a generically filled field: the JSON value as it came, null
// when unset.
#define NZ_FIELD(name) \
  nlohmann::json name() const { return field(#name); }

class NZBaseDictionary {
 public:
  virtual ~NZBaseDictionary() = default;

  // The names of the fields that the concrete class fills generically, in declaration
  // order (records and lists it builds itself are not among them).
  virtual const std::vector<std::string>& allPropertyNames() const = 0;

  // Generic filling from `dictionary`; a non-object changes nothing and answers false.
  virtual bool updateWithDictionary(const nlohmann::json& dictionary);

  // Copy of the object the record was built from or last updated with (null if none).
  nlohmann::json myDictionary() const;
  // The source object with its secret values masked, as text; safe for logs.
  std::string FilteredDebugString() const;

  // A field's value (null when unset or never declared).
  nlohmann::json field(std::string_view name) const;

  // Conversions at the point of use; a number or numeric text both convert, anything
  // else gives 0 / false / none.
  static int64_t integerValue(const nlohmann::json& value);
  static double doubleValue(const nlohmann::json& value);
  static bool boolValue(const nlohmann::json& value);
  // Text of a text or number; none otherwise.
  static std::optional<std::string> stringValue(const nlohmann::json& value);
  // Log form: texts as they are, numbers in their shortest form, null as "(null)",
  // objects and lists as JSON.
  static std::string describe(const nlohmann::json& value);
  // describe() for a log: an object or array shows only its kind (it may hold secrets),
  // and an address loses its user information (and with `hideKey`, its stream key).
  static std::string describeForLog(const nlohmann::json& value, bool hideKey = false);

  // Builds a record of type T from `dictionary`; null unless it is an object.
  template <class T>
  static std::shared_ptr<T> createRecord(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return nullptr;
    auto record = std::make_shared<T>();
    record->updateWithDictionary(dictionary);
    return record;
  }

 protected:
  NZBaseDictionary() = default;
  void setField(const std::string& name, nlohmann::json value);

 private:
  mutable Mutex mutex_;
  nlohmann::json myDictionary_ GUARDED_BY(mutex_);
  std::map<std::string, nlohmann::json, std::less<>> fields_ GUARDED_BY(mutex_);
};
