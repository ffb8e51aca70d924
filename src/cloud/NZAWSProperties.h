// Cloud-storage (S3) credentials of a chunk or index uploader. Built once, then read
// from any thread. The key pair is secret: description() masks it.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class NZAWSProperties {
 public:
  // Null unless an object.
  static std::shared_ptr<NZAWSProperties> create(const nlohmann::json& dictionary);

  const nlohmann::json& bucket() const { return bucket_; }
  const nlohmann::json& key() const { return key_; }
  const nlohmann::json& path() const { return path_; }
  const nlohmann::json& protocol() const { return protocol_; }
  const nlohmann::json& secret() const { return secret_; }
  const nlohmann::json& region() const { return region_; }
  // The fields as text, key and secret masked.
  std::string description() const;

 private:
  nlohmann::json bucket_, key_, path_, protocol_, secret_, region_;
};
