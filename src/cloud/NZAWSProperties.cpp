/*
 * Builds a credentials record by copying six keys of a JSON object as they are, with null for any
 * that is absent. description() prints them through HXUtils::filterDictionary as one line of JSON
 * text.
 */
#include "cloud/NZAWSProperties.h"

#include "foundation/HXUtils.h"

std::shared_ptr<NZAWSProperties> NZAWSProperties::create(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  auto record = std::make_shared<NZAWSProperties>();
  const auto take = [&](const char* key) { return dictionary.value(key, nlohmann::json()); };
  record->bucket_ = take("bucket");
  record->key_ = take("key");
  record->path_ = take("path");
  record->protocol_ = take("protocol");
  record->secret_ = take("secret");
  record->region_ = take("region");
  return record;
}

std::string NZAWSProperties::description() const {
  return HXUtils::filterDictionary(nlohmann::json{{"bucket", bucket_},
                                                  {"key", key_},
                                                  {"path", path_},
                                                  {"protocol", protocol_},
                                                  {"secret", secret_},
                                                  {"region", region_}})
      .dump();
}
